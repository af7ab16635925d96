#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/launch_request.h"

class QLocalServer;
class QLocalSocket;

struct InstanceGateLimits {
    // A forwarded message must arrive whole within this.
    std::chrono::milliseconds message{2000};
    // How long a start waits for a busy primary to end.
    std::chrono::milliseconds busyWait{60000};
    // How long a start keeps trying to reach a primary that holds the lock.
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds reply{5000};
    std::chrono::milliseconds poll{200};
};

// One running instance per data folder. The start that holds the lock file in
// the data folder is the primary; it listens on a local socket in the runtime
// folder (else in "run" of the data folder: never a folder others may write
// to), named from a hash of the data folder, for later starts, which hand it
// their links, files and text as one JSON line and end. While the primary
// is busy with a share of its own, later starts wait until it is gone and then
// start as usual.
class InstanceGate : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString &line)>;

    using Limits = InstanceGateLimits;

    InstanceGate(QString dataDir, QString runtimeDir, Log log = {}, Limits limits = {}, QObject *parent = nullptr);
    ~InstanceGate() override;

    enum class Role { Primary, Forwarded, Failed };
    // Becomes the primary, or hands request to the running one. Never raises.
    QCoro::Task<Role> acquire(LaunchRequest request);

    // While busy, forwarded starts are told to wait.
    void setBusy(bool busy) { m_busy = busy; }
    bool isPrimary() const { return m_primary; }

    QString socketPath() const { return m_socketPath; }
    static QString socketPathFor(const QString &dataDir, const QString &runtimeDir);
    // The runtime folder when it is absolute and missing or private, else "run" in the data folder.
    static QString socketDirFor(const QString &dataDir, const QString &runtimeDir);

    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;

Q_SIGNALS:
    // A later start's request, its files reduced to existing regular files.
    void requestReceived(const LaunchRequest &request);

private:
    QString lockPath() const;
    bool becomePrimary();
    // After a failed lock: whether a live instance holds it; and, when none
    // does and the lock cannot be written, the console line that says why.
    bool lockHeldByAnother() const;
    std::optional<QString> lockUnwritable() const;
    // Whether the socket's folder is this user's alone (made when create; a
    // missing one passes when not); logs a refusal otherwise.
    bool socketDirIsPrivate(bool create) const;
    void onConnection();
    void serve(QLocalSocket *socket);
    enum class Reply { Accepted, Busy, Refused, None };
    QCoro::Task<Reply> forward(const QByteArray &message);
    void log(const QString &line) const;

    QString m_dataDir;
    QString m_socketPath;
    Log m_log;
    Limits m_limits;
    std::unique_ptr<QLockFile> m_lock;
    QPointer<QLocalServer> m_server;
    bool m_primary = false;
    bool m_busy = false;
};
