/*
 * Builds the application's folder paths from the platform's standard locations. Each path ends
 * with the native separator, so callers can append file names directly.
 */
#include "app/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString programFolder()
{
    const QString sep = QDir::separator();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + sep + "Orbicast" + sep;
}

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QDir::separator();
}

bool makeFolder(const QString& path)
{
    QDir dir(path);
    return dir.exists() || dir.mkpath(".");
}

QString executableFolder()
{
    const QFileInfo exe(QFile::symLinkTarget("/proc/self/exe"));
    return exe.fileName().isEmpty() ? QString() : exe.absolutePath();
}
