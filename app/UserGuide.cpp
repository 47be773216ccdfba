#include "app/UserGuide.h"

#include "app/AppPaths.h"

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

QString projectAddress()
{
#ifdef ZTVO_PROJECT_ADDRESS
    return QStringLiteral(ZTVO_PROJECT_ADDRESS);
#else
    return QString();
#endif
}
