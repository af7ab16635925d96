/*
 * Redirects the XDG variables, and HOME on request, to folders inside one QTemporaryDir, and puts
 * the earlier environment back in the destructor.
 */
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
const char *const kVars[3] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
const char *const kDirs[3] = {"data", "config", "cache"};
} // namespace

TempHome::TempHome(Home home)
{
    for (int i = 0; i < 3; ++i) {
        // qgetenv returns an empty array for an unset variable and for an empty one alike. The
        // flag keeps them apart, so the destructor unsets the first and restores the second.
        m_had[i] = qEnvironmentVariableIsSet(kVars[i]);
        m_old[i] = qgetenv(kVars[i]);
        const QString dir = m_dir.path() + QLatin1Char('/') + QLatin1String(kDirs[i]);
        QDir().mkpath(dir);
        qputenv(kVars[i], dir.toUtf8());
    }
    if (home == Home::temporary) {
        m_setHome = true;
        m_hadHome = qEnvironmentVariableIsSet("HOME");
        m_oldHome = qgetenv("HOME");
        QDir().mkpath(this->home());
        qputenv("HOME", this->home().toUtf8());
    }
}

TempHome::~TempHome()
{
    if (m_setHome) {
        if (m_hadHome)
            qputenv("HOME", m_oldHome);
        else
            qunsetenv("HOME");
    }
    for (int i = 0; i < 3; ++i) {
        if (m_had[i])
            qputenv(kVars[i], m_old[i]);
        else
            qunsetenv(kVars[i]);
    }
}

QString TempHome::appDataDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void TempHome::setUserDir(const QString &key, const QString &folder)
{
    // Append mode lets calls for several keys add up. Key DOWNLOAD with folder /tmp/d adds the
    // line XDG_DOWNLOAD_DIR="/tmp/d".
    QFile file(m_dir.path() + QStringLiteral("/config/user-dirs.dirs"));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(QStringLiteral("XDG_%1_DIR=\"%2\"\n").arg(key, folder).toUtf8());
}
