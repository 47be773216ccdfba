#pragma once

#include <QString>

// The application's modal warning: warning icon, one Ok button, the dark message-box look.
// title and text are shown as given (callers translate them). Returns when it is closed.
void showWarningBox(const QString& title, const QString& text);
