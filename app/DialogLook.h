#pragma once

#include <QString>

class QComboBox;
class QWizard;

// The dark message-box look: every box of the application is drawn with it.
extern const char* const messageBoxStyle;

// The application's modal warning: warning icon, one Ok button, the dark message-box look.
// title, text and the smaller detail below it are shown as given (callers translate them).
// Returns when it is closed.
void showWarningBox(const QString& title, const QString& text, const QString& detail = QString());

// The wizards' Back, Next, Finish and Cancel buttons: 80 x 25, icons instead of texts.
void styleWizardButtons(QWizard* wizard, const char* styleSheet);

// At least minimumWidth wide, and wide enough that every entry shows whole at the combo's
// font and style; call it once the entries are in.
void fitComboToEntries(QComboBox* combo, int minimumWidth);
