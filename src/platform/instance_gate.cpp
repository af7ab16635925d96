/*
 * Decides by a lock file whether this start becomes the primary or passes its request to the one
 * that is. acquire tries becomePrimary first and otherwise calls forward, which writes one JSON
 * line to the primary's local socket and waits for a status line. In the primary, onConnection and
 * serve read that line and answer accepted, busy or refused. The lock is the authority and the
 * socket just a channel, so a socket file is replaced only with the lock held. lockUnwritable
 * reads the error of the latest tryLock and therefore belongs after a failed one.
 */
#include "platform/instance_gate.h"

#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QTimer>

#include <unistd.h>

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/process_alive.h"

using namespace std::chrono_literals;

namespace {

// Suspends the calling coroutine without blocking the event loop; the timer lives in the
// coroutine's frame until it fires.
QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// Owned by this user, and nobody else may enter it.
bool isPrivateDir(const QString &path)
{
    const QFileInfo info(path);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    // One group or other bit is enough to fail: mode 0700 passes, 0750 does not.
    return info.isDir() && info.ownerId() == ::getuid() && !(info.permissions() & others);
}

QByteArray replyLine(const char *status)
{
    // Compact JSON holds no raw newline, so the one added here marks the end of the reply:
    // {"status":"busy"} and a newline.
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), QString::fromLatin1(status)}})
               .toJson(QJsonDocument::Compact)
           + '\n';
}

} // namespace

// The socket path is computed from m_dataDir, since dataDir has been moved from by then; this
// relies on m_dataDir being declared before m_socketPath.
InstanceGate::InstanceGate(QString dataDir, QString runtimeDir, Log log, Limits limits, QObject *parent)
    : QObject(parent), m_dataDir(std::move(dataDir)), m_socketPath(socketPathFor(m_dataDir, runtimeDir)),
      m_log(std::move(log)), m_limits(limits)
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Held for as long as the process runs; only a dead holder's lock is stale.
    m_lock->setStaleLockTime(0);
}

InstanceGate::~InstanceGate()
{
    // Closing removes the socket file, so it comes before the lock is released. The other way
    // round, a new primary could already be listening there and lose its file.
    if (m_server)
        m_server->close();
    m_lock.reset();
}

QString InstanceGate::socketDirFor(const QString &dataDir, const QString &runtimeDir)
{
    // A name in a folder others can write to could be taken before us.
    if (QDir::isAbsolutePath(runtimeDir) && (!QFileInfo::exists(runtimeDir) || isPrivateDir(runtimeDir)))
        return QDir::cleanPath(runtimeDir);
    return QDir(dataDir).absoluteFilePath(QStringLiteral("run"));
}

QString InstanceGate::socketPathFor(const QString &dataDir, const QString &runtimeDir)
{
    // canonicalPath resolves symbolic links, so two routes to one data folder give one socket. It
    // is empty for a folder that does not exist, hence the cleaned absolute path.
    const QString canonical = QDir(dataDir).canonicalPath().isEmpty() ? QDir::cleanPath(QDir(dataDir).absolutePath())
                                                                      : QDir(dataDir).canonicalPath();
    // 16 hex digits keep 64 bits of the hash and make a file name of 8 + 16 + 5 = 29 characters,
    // which helps with the short length limit on local socket paths.
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(socketDirFor(dataDir, runtimeDir))
        .filePath(QStringLiteral("parvela-") + QString::fromLatin1(hash) + QStringLiteral(".sock"));
}

bool InstanceGate::socketDirIsPrivate(bool create) const
{
    const QString dir = QFileInfo(m_socketPath).absolutePath();
    if (create)
        AppPaths::makePrivateDir(dir);
    // A folder that is not there holds no socket to reach.
    if (isPrivateDir(dir) || (!create && !QFileInfo::exists(dir)))
        return true;
    log(QStringLiteral("❌ 实例通道所在的文件夹不是本用户私有的，不转交内容: ") + dir);
    return false;
}

void InstanceGate::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

QString InstanceGate::lockPath() const
{
    return m_dataDir + QStringLiteral("/instance.lock");
}

bool InstanceGate::lockHeldByAnother() const
{
    // Another error, such as a missing permission, says nothing about a holder.
    if (m_lock->error() != QLockFile::LockFailedError)
        return false;
    // A dead holder's lock is replaced only through a write of QLockFile's
    // own, which a full disk refuses as well.
    qint64 pid = 0;
    QString host;
    QString application;
    // Unreadable lock details count as held, and so does another machine's lock, because its
    // process id cannot be looked up here.
    if (!m_lock->getLockInfo(&pid, &host, &application) || host != QSysInfo::machineHostName())
        return true;
    return processAlive(pid);
}

std::optional<QString> InstanceGate::lockUnwritable() const
{
    if (lockHeldByAnother())
        return std::nullopt;
    // QLockFile names no cause (a full disk, a read-only or missing folder);
    // a small write beside the lock does. One that goes through leaves the
    // failure to what follows (another start replacing a dead one's lock).
    const QString probe = m_dataDir + QStringLiteral("/.instance-probe");
    const AtomicFile::Outcome written = AtomicFile::writeWhole(probe, QByteArray::number(::getpid()));
    QFile::remove(probe);
    if (written.ok())
        return std::nullopt;
    const QString what = written.lackedSpace() ? QStringLiteral("❌ 磁盘空间不足，无法写入实例锁文件: ")
                                               : QStringLiteral("❌ 无法写入实例锁文件: ");
    return what + lockPath() + QStringLiteral(" (") + qt_error_string(written.code) + QStringLiteral(")");
}

bool InstanceGate::becomePrimary()
{
    // A timeout of 0 returns at once instead of blocking the thread.
    if (!m_lock->tryLock(0))
        return false;
    m_primary = true;
    // From here on the result is true even without a channel: the lock alone makes the primary,
    // and later starts then cannot hand anything over.
    if (!socketDirIsPrivate(true))
        return true;
    // We hold the lock, so a socket file left there is a dead instance's.
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    // Has to come before listen, which creates the socket with these access rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        log(QStringLiteral("❌ 无法监听实例通道: ") + server->errorString());
        delete server;
        return true;
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, &InstanceGate::onConnection);
    return true;
}

QCoro::Task<InstanceGate::Role> InstanceGate::acquire(LaunchRequest request)
{
    if (becomePrimary())
        co_return Role::Primary;
    // Nobody holds the lock and it cannot be written: nobody to hand over to.
    if (const std::optional<QString> why = lockUnwritable()) {
        log(*why);
        co_return Role::Failed;
    }
    const QByteArray message = request.toMessage();
    // message stays in this coroutine's frame during the await, which forward needs because it
    // takes it by reference.
    const Reply reply = co_await forward(message);
    switch (reply) {
    case Reply::Accepted:
        log(QStringLiteral("📤 Parvela已在运行，内容已转交给它"));
        co_return Role::Forwarded;
    case Reply::Refused:
        log(QStringLiteral("❌ 正在运行的Parvela拒绝了转交的内容"));
        co_return Role::Failed;
    case Reply::None:
        // No answer: perhaps it just ended.
        if (becomePrimary())
            co_return Role::Primary;
        log(lockUnwritable().value_or(QStringLiteral("❌ 无法连接正在运行的Parvela")));
        co_return Role::Failed;
    case Reply::Busy:
        break;
    }
    log(QStringLiteral("⏳ 正在运行的Parvela正在处理分享，等待它结束..."));
    QElapsedTimer waited;
    waited.start();
    // The request is not sent again; the wait ends when the lock comes free. With the defaults of
    // 60000 ms and 200 ms that is about 300 tries.
    while (waited.elapsed() < m_limits.busyWait.count()) {
        co_await pause(m_limits.poll);
        if (becomePrimary())
            co_return Role::Primary;
        if (const std::optional<QString> why = lockUnwritable()) {
            log(*why);
            co_return Role::Failed;
        }
    }
    log(QStringLiteral("❌ 等待正在运行的Parvela结束超时"));
    co_return Role::Failed;
}

QCoro::Task<InstanceGate::Reply> InstanceGate::forward(const QByteArray &message)
{
    if (!socketDirIsPrivate(false))
        co_return Reply::None;
    QLocalSocket socket;
    QElapsedTimer window;
    window.start();
    bool connected = false;
    while (!connected && window.elapsed() < m_limits.connect.count()) {
        socket.connectToServer(m_socketPath);
        // One try lasts at most 1000 ms, so the lock is looked at between tries. The window is
        // checked just before a try: one begun at 2900 ms of 3000 may run to about 3900.
        connected = co_await qCoro(socket).waitForConnected(std::min(m_limits.connect, std::chrono::milliseconds(1000)));
        if (!connected) {
            socket.abort();
            // The holder may be starting up, or gone.
            if (m_lock->tryLock(0)) {
                // This was just a test for a holder. acquire takes the lock again through
                // becomePrimary, which also sets up the socket.
                m_lock->unlock();
                co_return Reply::None;
            }
            if (lockUnwritable())
                co_return Reply::None;
            co_await pause(m_limits.poll / 2);
        }
    }
    if (!connected)
        co_return Reply::None;
    socket.write(message);
    QByteArray incoming;
    QElapsedTimer replyClock;
    replyClock.start();
    while (!incoming.contains('\n') && replyClock.elapsed() < m_limits.reply.count()) {
        if (socket.bytesAvailable() == 0) {
            const bool ready = co_await qCoro(socket).waitForReadyRead(m_limits.reply);
            // A wait that ends without data on an open connection goes back to the loop, where the
            // clock decides; a closed connection can bring no more.
            if (!ready && socket.state() != QLocalSocket::ConnectedState)
                break;
        }
        incoming += socket.readAll();
    }
    // A cut-off or malformed reply parses to an empty object, matches no status below and ends as
    // None.
    const QJsonObject reply = QJsonDocument::fromJson(incoming.trimmed()).object();
    const QString status = reply.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("accepted"))
        co_return Reply::Accepted;
    if (status == QLatin1String("busy"))
        co_return Reply::Busy;
    if (status == QLatin1String("refused"))
        co_return Reply::Refused;
    co_return Reply::None;
}

void InstanceGate::onConnection()
{
    // Takes what has queued up by now, as several connections may be pending when the signal is
    // handled.
    while (m_server && m_server->hasPendingConnections())
        serve(m_server->nextPendingConnection());
}

void InstanceGate::serve(QLocalSocket *socket)
{
    // The socket owns its buffer and its clock; both go when it does.
    auto *buffer = new QByteArray();
    auto *clock = new QTimer(socket);
    clock->setSingleShot(true);
    connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Cutting readyRead first keeps late bytes from being handled between abort and the deferred
    // deletion.
    const auto drop = [socket, clock] {
        clock->stop();
        QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    };
    connect(clock, &QTimer::timeout, socket, [this, drop] {
        log(QStringLiteral("❌ 转交的内容未在2秒内完整到达，已丢弃"));
        drop();
    });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, clock, drop] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf('\n');
        // Covers a line still without its end as well as one whose end comes too late. Exactly
        // 1048576 bytes before the newline pass; 1048577 do not.
        if ((end < 0 && buffer->size() > kMaxMessageBytes) || end > kMaxMessageBytes) {
            log(QStringLiteral("❌ 转交的内容超过1 MiB，已丢弃"));
            drop();
            return;
        }
        if (end < 0)
            return;
        // One connection carries one request: the time limit is over and bytes after the first
        // newline are ignored.
        clock->stop();
        QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
        // Tested before parsing, so while busy even a malformed message is answered with busy and
        // no signal goes out.
        if (m_busy) {
            socket->write(replyLine("busy"));
        } else {
            QString error;
            const std::optional<LaunchRequest> request = LaunchRequest::fromMessage(buffer->left(end), &error);
            if (!request) {
                log(QStringLiteral("❌ 转交的内容格式错误，已丢弃: ") + error);
                socket->write(replyLine("refused"));
            } else {
                log(QStringLiteral("📥 收到另一个启动转交的内容"));
                // Accepted means that the message parsed; its files may all have been dropped as
                // not existing.
                socket->write(replyLine("accepted"));
                Q_EMIT requestReceived(*request);
            }
        }
        socket->flush();
        // Closes after pending bytes are written; the disconnected signal then deletes the socket
        // and, with it, buffer and clock.
        socket->disconnectFromServer();
    });
    // Started before the handler can run by hand below; started afterwards, it would keep running
    // for a request already answered and log a false timeout.
    clock->start(m_limits.message);
    // Bytes that came before the handler was connected raise no new signal by themselves, so it is
    // run once for them.
    if (socket->bytesAvailable() > 0)
        Q_EMIT socket->readyRead();
}
