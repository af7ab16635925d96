#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME at fresh empty
// folders for as long as it lives, so a test never touches the user's files.
// Make one before anything reads QStandardPaths. With Home::temporary it
// points HOME at an empty folder too, so the user folders that follow HOME
// (Downloads, Documents, Pictures, Videos) lie inside it.
class TempHome
{
public:
    enum class Home { keep, temporary };

    explicit TempHome(Home home = Home::keep);
    ~TempHome();

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    // The application's data folder inside it.
    QString appDataDir() const;
    // HOME while it lives, with Home::temporary.
    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    // Names folder for an XDG user folder (DOCUMENTS, DOWNLOAD, PICTURES,
    // VIDEOS, ...) in the temporary config folder's user-dirs.dirs.
    void setUserDir(const QString &key, const QString &folder);

private:
    QTemporaryDir m_dir;
    QByteArray m_old[3];
    bool m_had[3] = {false, false, false};
    bool m_setHome = false;
    bool m_hadHome = false;
    QByteArray m_oldHome;
};
