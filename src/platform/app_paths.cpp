#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace AppPaths {

bool makePrivateDir(const QString &path)
{
    QDir dir(path);
    if (dir.exists())
        return true;
    if (!QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

QString dataDir()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        path = QDir::homePath() + QStringLiteral("/.local/share/Parvela");
    makePrivateDir(path);
    return path;
}

QString subDir(const QString &name)
{
    const QString path = dataDir() + QLatin1Char('/') + name;
    makePrivateDir(path);
    return path;
}

} // namespace AppPaths
