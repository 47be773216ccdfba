#pragma once

#include <QString>
#include <QUrl>

// The user guide the program installs (share/doc/ztvo360/user-guide.html beside the
// program's folder), or the one of the source tree for a program run from its build folder.
// Empty when neither exists.
QString userGuidePath();

// The guide as a local url, at the given section ("" for its top).
QUrl userGuideUrl(const QString& section = QString());

// Opens the guide at the section in the desktop's program for it; a warning box when the
// guide is missing or nothing can show it (the box names the file).
void openUserGuide(const QString& section = QString());

// The address shown as the project's contact in "About Us".
QString projectAddress();
