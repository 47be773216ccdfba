/*
 * Locates the user guide and opens it. userGuidePath tries the installed copy and then the
 * build-time source path. userGuideUrl turns the first existing file into a file url with an
 * optional fragment, and openUserGuide warns when the guide is missing or cannot be opened.
 */
#include "app/UserGuide.h"

#include "app/AppPaths.h"
#include "app/DialogLook.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>

QString userGuidePath()
{
    QStringList candidates;
    const QString exe = executableFolder();
    if (!exe.isEmpty())
        candidates << exe + "/../share/doc/ztvo360/user-guide.html";
#ifdef ZTVO_USER_GUIDE_SOURCE
    candidates << QStringLiteral(ZTVO_USER_GUIDE_SOURCE);
#endif
    for (const QString& c : candidates)
    {
        // The first candidate that is a regular file wins; canonicalFilePath resolves the ".." of
        // the installed path.
        if (QFileInfo(c).isFile())
            return QFileInfo(c).canonicalFilePath();
    }
    return QString();
}

QUrl userGuideUrl(const QString& section)
{
    const QString path = userGuidePath();
    if (path.isEmpty())
        return QUrl();
    QUrl url = QUrl::fromLocalFile(path);
    if (!section.isEmpty())
        url.setFragment(section);
    return url;
}

void openUserGuide(const QString& section)
{
    const QUrl url = userGuideUrl(section);
    const char* context = "UserGuide";
    if (!url.isValid())
    {
        showWarningBox(QCoreApplication::translate(context, "Warning"),
            QCoreApplication::translate(context, "The user guide is not installed."));
        return;
    }
    // False when the desktop has no program that opens the file.
    if (!QDesktopServices::openUrl(url))
        showWarningBox(QCoreApplication::translate(context, "Warning"),
            QCoreApplication::translate(context, "No program was found to show the user guide. Open it yourself:\n%1")
                .arg(url.toLocalFile()));
}

QString projectAddress()
{
#ifdef ZTVO_PROJECT_ADDRESS
    return QStringLiteral(ZTVO_PROJECT_ADDRESS);
#else
    return QString();
#endif
}
