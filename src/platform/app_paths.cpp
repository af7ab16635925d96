#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include "platform/user_folders.h"

namespace AppPaths {

namespace {

// Why the folder cannot serve, or nothing when it can.
QString unusable(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no application-support location");
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return path + QStringLiteral(" is not a folder");
    if (!makePrivateDir(path))
        return QStringLiteral("cannot create ") + path;
    if (!QFileInfo(path).isWritable())
        return path + QStringLiteral(" is not writable");
    return QString();
}

constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// A data folder that was there before (a home made by hand, an older
// version) has whatever mode it was given: once a run, it and the folders
// directly in it (all the application's) become private as the ones it
// makes. Links in it are not followed.
void makeOwnFoldersPrivate(const QString &path)
{
    static QMutex mutex;
    static QSet<QString> done;
    {
        QMutexLocker lock(&mutex);
        if (done.contains(path))
            return;
        done.insert(path);
    }
    QFile::setPermissions(path, kPrivate);
    const QDir dir(path);
    for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
        QFile::setPermissions(dir.filePath(sub), kPrivate);
}

} // namespace

bool makePrivateDir(const QString &path)
{
    QDir dir(path);
    if (dir.exists())
        return true;
    if (!QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, kPrivate);
    return true;
}

QString dataDir(const Note &note)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString reason = unusable(path);
    if (reason.isEmpty()) {
        makeOwnFoldersPrivate(path);
        return path;
    }
    // The documents folder is shared with the user's own files: the application keeps to a folder of its own there.
    const QString fallback = UserFolders::location(QStandardPaths::DocumentsLocation) + QLatin1Char('/')
                             + QCoreApplication::applicationName();
    if (note)
        note(QStringLiteral("获取Application Support目录失败，使用Documents目录: ") + reason);
    if (makePrivateDir(fallback))
        makeOwnFoldersPrivate(fallback);
    return fallback;
}

QString subDir(const QString &name)
{
    const QString path = dataDir() + QLatin1Char('/') + name;
    makePrivateDir(path);
    return path;
}

} // namespace AppPaths
