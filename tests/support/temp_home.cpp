#include "support/temp_home.h"

#include <QDir>
#include <QStandardPaths>

namespace {
const char *const kVars[3] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
const char *const kDirs[3] = {"data", "config", "cache"};
} // namespace

TempHome::TempHome()
{
    for (int i = 0; i < 3; ++i) {
        m_had[i] = qEnvironmentVariableIsSet(kVars[i]);
        m_old[i] = qgetenv(kVars[i]);
        const QString dir = m_dir.path() + QLatin1Char('/') + QLatin1String(kDirs[i]);
        QDir().mkpath(dir);
        qputenv(kVars[i], dir.toUtf8());
    }
}

TempHome::~TempHome()
{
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
