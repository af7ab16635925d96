/*
 * Finds the user's home and folders even without HOME, falling back on the user database and then
 * on the temporary folder.
 */
#include "platform/user_folders.h"

#include <QDir>
#include <pwd.h>
#include <unistd.h>

namespace UserFolders {

bool hasHome()
{
    return !qEnvironmentVariableIsEmpty("HOME");
}

QString home()
{
    if (hasHome())
        return QDir::cleanPath(qEnvironmentVariable("HOME"));
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir));
    return QDir::tempPath();
}

QString location(QStandardPaths::StandardLocation which)
{
    const QString path = QStandardPaths::writableLocation(which);
    // Without HOME, Qt takes "/" for the home and answers "//Documents".
    if (!hasHome() && path.startsWith(QLatin1String("//")))
        return home() + path.mid(1);
    return path;
}

} // namespace UserFolders
