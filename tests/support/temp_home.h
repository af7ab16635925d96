#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME at fresh empty
// folders for as long as it lives, so a test never touches the user's files.
// Make one before anything reads QStandardPaths.
class TempHome
{
public:
    TempHome();
    ~TempHome();

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    // The application's data folder inside it.
    QString appDataDir() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_old[3];
    bool m_had[3] = {false, false, false};
};
