/*
 * Runs a Socket.IO connection as a small state machine. initialize() checks the network, builds a
 * socket and waits for the state to become connected or failed; socket events come back through
 * handleEvent(), which moves the state, starts the timers and feeds the outgoing signals. After a
 * loss, scheduleReconnect() and attemptReconnect() repeat the checks before another socket is
 * built. Coroutines that touch members after an await hold a QPointer to the manager, and those a
 * logout must stop compare m_manualDisconnects with a copy taken before the await.
 */
#include "realtime/websocket_manager.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <array>
#include <utility>

#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "platform/socketio/socketio_client.h"
#include "realtime/socket_events.h"
#include "utils/app_error.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace websocket_manager_detail {

// Something to await that fires at most once; it dies with the coroutine that
// awaits it, taking any late callback's target with it.
class Rendezvous : public QObject
{
    Q_OBJECT
public:
    // A signal is not stored: a fire() before anyone awaits is lost, so a caller whose callback
    // may come early has to test its own flag before it awaits.
    void fire() { Q_EMIT fired(); }
Q_SIGNALS:
    void fired();
};

} // namespace websocket_manager_detail

namespace {

using websocket_manager_detail::Rendezvous;

// Indexed by the number of attempts already made since the last success: the first retry waits 3
// s, the eighth 600 s. The length matches maxReconnectAttempts, so each permitted attempt has its
// own delay.
constexpr std::array<std::chrono::seconds, 8> kReconnectDelays{3s, 6s, 12s, 25s, 50s, 120s, 300s, 600s};
constexpr auto kConnectTimeout = 8000ms;
// Longer than kConnectTimeout, which leaves room for one connect to reach its own limit before the
// caller of initialize() is told false.
constexpr auto kConnectionWait = 13s;
constexpr auto kNetworkCheckLimit = 3s;
constexpr auto kServerCheckLimit = 5s;
constexpr auto kReconnectPause = 500ms;
constexpr auto kReceiveTestInterval = 120s;
constexpr auto kReceiveTestWindow = 3s;
constexpr auto kActiveSyncInterval = 300s;
constexpr auto kEnhancedBurstDelay = 2s;
constexpr auto kRestoredBurstDelay = 1s;
constexpr auto kResumeDelay = 1s;
constexpr quint16 kDefaultProbePort = 443;

// Named server events wrapped onto the message stream, and the type they get.
struct Wrapped
{
    QLatin1String event;
    QLatin1String type;
};
// The type differs from the event where several events mean the same to subscribers: newMessage
// and fileMessageReceived both go out as newPrivateMessage, newGroupMessage and groupFileMessage
// both as newGroupMessage. The first entry with a matching event wins, so an event belongs here
// once.
constexpr std::array<Wrapped, 15> kWrapped{{
    {SocketEvent::groupDevicesStatus, SocketEvent::groupDevicesStatus},
    {SocketEvent::onlineDevices, SocketEvent::onlineDevices},
    {SocketEvent::deviceStatusUpdate, SocketEvent::deviceStatusUpdate},
    {SocketEvent::newMessage, SocketEvent::newPrivateMessage},
    {SocketEvent::newGroupMessage, SocketEvent::newGroupMessage},
    {SocketEvent::fileMessageReceived, SocketEvent::newPrivateMessage},
    {SocketEvent::groupFileMessage, SocketEvent::newGroupMessage},
    {SocketEvent::deviceJoinedGroup, SocketEvent::deviceJoinedGroup},
    {SocketEvent::deviceLeftGroup, SocketEvent::deviceLeftGroup},
    {SocketEvent::messageSent, SocketEvent::messageSentConfirmation},
    {SocketEvent::messageStatusUpdated, SocketEvent::messageStatusUpdated},
    {SocketEvent::recentMessages, SocketEvent::recentMessages},
    {SocketEvent::offlineMessages, SocketEvent::offlineMessages},
    {SocketEvent::groupMessagesSynced, SocketEvent::groupMessagesSynced},
    {SocketEvent::privateMessagesSynced, SocketEvent::privateMessagesSynced},
}};

// Re-registered after a receive test that got no answer.
constexpr std::array kReboundEvents{SocketEvent::newGroupMessage,     SocketEvent::newMessage,
                                    SocketEvent::fileMessageReceived, SocketEvent::groupFileMessage,
                                    SocketEvent::deviceJoinedGroup,   SocketEvent::deviceLeftGroup,
                                    SocketEvent::pong,                SocketEvent::serverPing,
                                    SocketEvent::connectionTestResponse};

QString now()
{
    return TimeUtils::nowLocalIso();
}

// An unset time becomes JSON null rather than an empty string.
QJsonValue timeOrNull(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(TimeUtils::toLocalIso(time)) : QJsonValue();
}

struct Lookup
{
    bool answered = false; // false: timed out
    // Stays false on a timeout too, so it means something only when answered is true.
    bool error = false;
    QList<QHostAddress> addresses;

    bool firstAddressUsable() const { return !addresses.isEmpty() && !addresses.first().isNull(); }
};

// A look-up with a time limit. An address literal is its own answer.
QCoro::Task<Lookup> lookupHost(QString host, std::chrono::milliseconds limit)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return Lookup{true, false, {literal}};
    // Passed to the look-up as its context object. When the coroutine frame goes away, Qt drops
    // the pending callback, and with it the references to result and done that it captured.
    Rendezvous done;
    Lookup result;
    QHostInfo::lookupHost(host, &done, [&result, &done](const QHostInfo &info) {
        result.answered = true;
        result.error = info.error() != QHostInfo::NoError;
        result.addresses = info.addresses();
        done.fire();
    });
    // If the callback has already run, fired() has gone by and awaiting it would sit out the whole
    // limit.
    if (!result.answered)
        co_await qCoro(&done, &Rendezvous::fired, limit);
    co_return result;
}

// A TCP connect with a time limit: proof of a route, which a literal's
// "look-up" is not.
QCoro::Task<bool> tcpReachable(QHostAddress address, quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    Rendezvous done;
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, &done, [&] {
        connected = true;
        done.fire();
    });
    // A refused or unroutable connect ends the wait early with connected still false, instead of
    // using up the limit.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &done, [&] { done.fire(); });
    socket.connectToHost(address, port);
    co_await qCoro(&done, &Rendezvous::fired, limit);
    // The handshake was all that was wanted. After a timeout this also ends the attempt that is
    // still under way.
    socket.abort();
    co_return connected;
}

// "1.1.1.1", "1.1.1.1:53", "[2606:4700::1111]:443", "::1" or a host name (a
// port after a name is ignored: names are looked up).
struct CheckTarget
{
    QString host;
    // Set only when host parses as an address literal. It decides the kind of check: a TCP connect
    // when set, a name look-up when not.
    std::optional<QHostAddress> address;
    quint16 port = kDefaultProbePort;
};

CheckTarget parseTarget(const QString &raw)
{
    CheckTarget t;
    QString text = raw.trimmed();
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            // The port has to be cut out before text is overwritten, because close is an index
            // into the bracketed form. For "[::1]:80", close is 4 and mid(6) is "80".
            portText = text.mid(close + 1).startsWith(QLatin1Char(':')) ? text.mid(close + 2) : QString();
            text = text.mid(1, close - 1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Again the port first, since the next line shortens text to the part before the colon.
        portText = text.section(QLatin1Char(':'), 1);
        text = text.section(QLatin1Char(':'), 0, 0);
    }
    t.host = text;
    QHostAddress address;
    if (address.setAddress(text))
        t.address = address;
    bool ok = false;
    // An empty or non-numeric port leaves ok false, and 0 or 70000 fails the range test; in these
    // cases kDefaultProbePort stays.
    const uint port = portText.toUInt(&ok);
    if (ok && port > 0 && port < 65536)
        t.port = quint16(port);
    return t;
}

// Takes the most readable form there is: a plain string as it is, then the "message" text of an
// object, and otherwise the whole value as JSON text, so that {"code":5} still shows up in the
// report.
QString errorText(const QJsonValue &error)
{
    if (error.isString())
        return error.toString();
    if (error.isObject() && error.toObject().value(QLatin1String("message")).isString())
        return error.toObject().value(QLatin1String("message")).toString();
    return JsonText::textForm(error);
}

} // namespace

WebSocketManager::WebSocketManager(Settings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

WebSocketManager::~WebSocketManager()
{
    // Set first, so that whatever the teardown below sets off finds deliver() closed and queues
    // nothing on an object that is going away.
    m_disposed = true;
    stopAllTimers();
    cleanupSocket();
}

QStringList WebSocketManager::listenedEvents()
{
    QStringList events{SocketEvent::connect,
                       SocketEvent::disconnect,
                       SocketEvent::connectError,
                       SocketEvent::error,
                       SocketEvent::pong,
                       SocketEvent::connectionTestResponse,
                       SocketEvent::serverPing,
                       SocketEvent::messageReceiveTestResponse,
                       SocketEvent::message};
    // Taken from the table, so a new entry in kWrapped gets its listener without a change here.
    for (const Wrapped &w : kWrapped)
        events.append(w.event);
    return events;
}

// --- state and streams ---------------------------------------------------------

void WebSocketManager::deliver(std::function<void()> emitter)
{
    // Closed streams take nothing new; what was added before still arrives.
    if (m_disposed)
        return;
    // Queued, so subscribers run outside the manager's own call stack and may call back into it.
    // Calls keep their order, and Qt discards them if the manager is destroyed first. Because they
    // run later, emitters must capture values and not references to locals.
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

// The member changes at once and the signal follows in a later turn, so connectionState() can be
// ahead of announcedState(). Setting the present state again announces nothing, which is why a
// waiter must look at the state before it waits for a change.
void WebSocketManager::setConnectionState(ConnectionState state)
{
    if (m_connectionState == state)
        return;
    m_connectionState = state;
    deliver([this, state] {
        // Updated before the signal goes out, so that a slot which reads announcedState() or
        // announcedConnects() finds the change it is being told about already counted.
        m_announcedState = state;
        if (state == ConnectionState::connected)
            ++m_announcedConnects;
        Q_EMIT onConnectionStateChanged(state);
    });
}

void WebSocketManager::setNetworkStatus(NetworkStatus status)
{
    if (m_networkStatus == status)
        return;
    m_networkStatus = status;
    deliver([this, status] { Q_EMIT onNetworkStatusChanged(status); });
}

void WebSocketManager::report(const QString &text)
{
    deliver([this, text] { Q_EMIT onError(text); });
}

// --- initialize, reconnect, disconnect --------------------------------------------

QCoro::Task<bool> WebSocketManager::initialize(QString deviceId, QString token)
{
    QPointer<WebSocketManager> self(this);
    // Stored before any check, so that a failed initialize still leaves reconnect() something to
    // work with.
    m_deviceId = deviceId;
    m_token = token;
    // Lifts the block that a manual disconnect put on automatic reconnects.
    m_manualDisconnect = false;
    // Several parts open the connection at start; the first socket serves
    // them all, and a new one would only cost a session.
    if (socketInPlace())
        co_return co_await awaitSocketInPlace();
    // Taken before the first await. The comparison afterwards shows a disconnect during the check
    // even if another initialize has cleared the flag again.
    const quint64 disconnects = m_manualDisconnects;
    setConnectionState(ConnectionState::connecting);

    const bool network = co_await checkNetworkConnectivity();
    if (!self)
        co_return false;
    // Disconnected (a logout) while the check ran: no socket behind the user's back.
    if (m_manualDisconnects != disconnects)
        co_return false;
    if (!network) {
        report(QStringLiteral("初始化失败: ") + AppError(QStringLiteral("网络连接不可用")).text());
        // This path books no retry: the state stays failed until someone calls initialize() or
        // reconnect() again, or a reconnect that was already scheduled gets through.
        setConnectionState(ConnectionState::failed);
        co_return false;
    }
    // Another call built it while this one checked the network.
    if (socketInPlace())
        co_return co_await awaitSocketInPlace();
    // Throws when the device id or the token is empty, since nothing tests them earlier in this
    // method.
    try {
        createSocketConnection();
    } catch (const AppError &error) {
        report(QStringLiteral("初始化失败: ") + error.text());
        setConnectionState(ConnectionState::failed);
        co_return false;
    }
    // Building the socket does not wait for the connection; the outcome arrives as a state change.
    co_return co_await waitForConnection();
}

QCoro::Task<bool> WebSocketManager::waitForConnection()
{
    QPointer<WebSocketManager> self(this);
    Rendezvous done;
    bool connected = false;
    // The connection has done as its context, so it ends with this coroutine and the captured
    // references cannot be used after that. Connecting and reconnecting are passed over: a first
    // attempt that fails may still be followed by a successful retry within the wait.
    QObject::connect(this, &WebSocketManager::onConnectionStateChanged, &done, [&](ConnectionState state) {
        if (state == ConnectionState::connected || state == ConnectionState::failed) {
            connected = state == ConnectionState::connected;
            done.fire();
        }
    });
    co_await qCoro(&done, &Rendezvous::fired, TimeScale::scaled(kConnectionWait));
    // Reached after a timeout as well, with connected still false and the socket left in place.
    co_return self && connected;
}

// A socket that is connected or connecting with the stored credentials.
bool WebSocketManager::socketInPlace() const
{
    // hasCredentials() has to come before the comparisons, which dereference the optionals. A
    // login with another device id or token makes this false, and a new socket then replaces the
    // old one.
    return m_socket && !m_socket->isClosed() && hasCredentials() && m_socketDeviceId == *m_deviceId
        && m_socketToken == *m_token;
}

QCoro::Task<bool> WebSocketManager::awaitSocketInPlace()
{
    // When the connection is already up no further change to connected will come, and waiting for
    // one would use up the full limit.
    if (m_connectionState == ConnectionState::connected)
        co_return true;
    co_return co_await waitForConnection();
}

QCoro::Task<bool> WebSocketManager::reconnect()
{
    QPointer<WebSocketManager> self(this);
    if (!hasCredentials()) {
        report(QStringLiteral("缺少认证信息，无法重连"));
        co_return false;
    }
    // Replaced from scratch, yet what the socket has received still goes on.
    retireSocket();
    // Must follow retireSocket(). That call has emptied m_socket, so the cleanup in here finds
    // nothing to delete and the retired socket can finish handing on its events.
    stopConnection();
    // Copied after stopConnection(), which raises the counter itself. If it goes from 4 to 5
    // there, the copy is 5, and only a further disconnect during the pause makes it 6 and ends
    // this reconnect.
    const quint64 disconnects = m_manualDisconnects;
    co_await TimeScale::sleep(kReconnectPause);
    // A logout in the pause disconnects again and may forget the credentials:
    // then this reconnect has nothing to bring back.
    if (!self || m_manualDisconnects != disconnects || !hasCredentials())
        co_return false;
    m_manualDisconnect = false;
    m_reconnectInProgress = false;
    // An explicit reconnect gets the full schedule again, starting at the 3 s delay.
    m_reconnectAttempts = 0;
    const QString deviceId = *m_deviceId;
    const QString token = *m_token;
    co_return co_await initialize(deviceId, token);
}

bool WebSocketManager::hasCredentials() const
{
    // A stored but empty string counts as missing, the same rule by which createSocketConnection()
    // throws.
    return m_deviceId && m_token && !m_deviceId->isEmpty() && !m_token->isEmpty();
}

void WebSocketManager::forgetCredentials()
{
    m_deviceId.reset();
    m_token.reset();
}

void WebSocketManager::disconnect()
{
    stopConnection();
    // Nothing a replaced socket still brings is wanted after a logout.
    for (const QPointer<SocketIoClient> &socket : std::exchange(m_retiring, {}))
        delete socket.data();
}

// The part of a disconnect that reconnect() shares. It leaves m_retiring alone, because a
// reconnect still wants those events; disconnect() deletes them itself afterwards.
void WebSocketManager::stopConnection()
{
    m_manualDisconnect = true;
    ++m_manualDisconnects;
    m_reconnectInProgress = false;
    stopAllTimers();
    cleanupSocket();
    // Set by hand because cleanupSocket() removes the listeners first, so no "disconnect" event
    // arrives to do it.
    setConnectionState(ConnectionState::disconnected);
}

void WebSocketManager::dispose()
{
    // Before the flag, so that deliver() still accepts the change to disconnected and subscribers
    // get it.
    disconnect();
    m_disposed = true;
}

// --- checks ---------------------------------------------------------------------------

QCoro::Task<bool> WebSocketManager::checkNetworkConnectivity()
{
    QPointer<WebSocketManager> self(this);
    // A copy in the coroutine frame: the loop goes on across awaits, during which the manager and
    // its settings may be destroyed.
    const QStringList targets = m_settings.connectionCheckTargets;
    const auto limit = TimeScale::scaled(kNetworkCheckLimit);
    for (const QString &raw : targets) {
        // Targets are tried one after another and the first that answers ends the check. With
        // three silent targets the caller waits three times the limit, 9 s before scaling.
        const CheckTarget target = parseTarget(raw);
        bool reachable = false;
        if (target.address) {
            reachable = co_await tcpReachable(*target.address, target.port, limit);
        } else {
            const Lookup lookup = co_await lookupHost(target.host, limit);
            reachable = lookup.answered && !lookup.error && lookup.firstAddressUsable();
        }
        // Has to come before setNetworkStatus(), which would touch a destroyed manager.
        if (!self)
            co_return false;
        if (reachable) {
            setNetworkStatus(NetworkStatus::available);
            co_return true;
        }
    }
    // An empty target list ends here too and counts as no network.
    setNetworkStatus(NetworkStatus::unavailable);
    co_return false;
}

QCoro::Task<bool> WebSocketManager::checkServerConnectivity()
{
    QPointer<WebSocketManager> self(this);
    const QString host = QUrl(m_settings.serverBaseUrl).host();
    const Lookup lookup = co_await lookupHost(host, TimeScale::scaled(kServerCheckLimit));
    if (!self)
        co_return false;
    // A resolver that is slow or fails does not decide by itself; the last network result does. In
    // attemptReconnect() the check just before has normally set that to available, so the attempt
    // goes on. Only an answer without a usable first address says no.
    if (!lookup.answered || lookup.error)
        co_return m_networkStatus == NetworkStatus::available;
    co_return lookup.firstAddressUsable();
}

// --- the socket -----------------------------------------------------------------------

void WebSocketManager::createSocketConnection()
{
    // The old socket goes before the credentials are tested, so when this method throws there is
    // no current socket left.
    retireSocket();
    if (!m_deviceId || !m_token || m_deviceId->isEmpty() || m_token->isEmpty())
        throw AppError(QStringLiteral("缺少设备ID或认证令牌"));
    SocketIoOptions options;
    options.url = QUrl(m_settings.serverBaseUrl);
    options.path = QStringLiteral("/ws");
    options.query = {{QStringLiteral("deviceId"), *m_deviceId}, {QStringLiteral("token"), *m_token}};
    options.transports = {QStringLiteral("websocket"), QStringLiteral("polling")};
    options.timeoutMs = TimeScale::scaledMs(kConnectTimeout.count());
    // Counts the sockets built, so a caller can tell a replaced socket from one that stayed in
    // place.
    ++m_generation;
    m_socket = new SocketIoClient(std::move(options), this);
    // Kept apart from m_deviceId and m_token, which the next initialize() overwrites before
    // socketInPlace() compares the two pairs.
    m_socketDeviceId = *m_deviceId;
    m_socketToken = *m_token;
    setupEventHandlers();
}

void WebSocketManager::cleanupSocket()
{
    SocketIoClient *socket = m_socket;
    // Cleared before the socket is touched, so that any code reached during its shutdown sees no
    // current socket.
    m_socket = nullptr;
    if (!socket)
        return;
    // Listeners first, so that this socket's own "disconnect" is never seen.
    socket->offAll();
    socket->disconnect();
    delete socket;
}

// A socket that is replaced leaves without its own connection life being
// seen (its "disconnect" is never reported), but what it has received, or
// still receives before the server sees it leave, goes on like any other
// event: a deletion pushed at that moment comes back through no sync.
void WebSocketManager::retireSocket()
{
    SocketIoClient *socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    m_retiring.append(socket);
    // Connected before retire() is called, so the signal is not missed if it comes at once. The
    // lambda runs inside the socket's own signal, which is why it uses deleteLater() and not
    // delete.
    QObject::connect(socket, &SocketIoClient::retired, this, [this, socket] {
        m_retiring.removeAll(socket);
        socket->deleteLater();
    });
    socket->retire();
}

void WebSocketManager::setupEventHandlers()
{
    for (const QString &event : listenedEvents())
        addListener(event, false);
}

// rebound marks a listener put back by refreshEventHandlers() after an unanswered receive test;
// handleEvent() treats one reply differently for it.
void WebSocketManager::addListener(const QString &event, bool rebound)
{
    if (!m_socket)
        return;
    // By the socket itself: a reconnect retires the old socket a pause before
    // it builds the next one.
    const SocketIoClient *socket = m_socket;
    // The captured pointer serves for comparison only and is not dereferenced, so it does no harm
    // if the socket is gone. Once a socket is retired, m_socket is null or the next one, and the
    // events of the old one arrive with current false. Only the first argument is passed on; an
    // event without arguments gives null.
    m_socket->on(event, [this, event, socket, rebound](const QJsonArray &args) {
        handleEvent(event, args.isEmpty() ? QJsonValue() : args.at(0), rebound, socket == m_socket);
    });
}

// current: the event came on the socket in use, not on one being replaced
// (which reports no connection life of its own).
void WebSocketManager::handleEvent(const QString &event, const QJsonValue &payload, bool rebound, bool current)
{
    // The four connection events return before stamp(), so m_lastMessageReceived moves with data
    // and replies, not with the connection's own ups and downs.
    if (event == SocketEvent::connect) {
        onConnectionEstablished();
        return;
    }
    if (event == SocketEvent::disconnect) {
        // A payload that is no string gives an empty reason, which matches no logout text and so
        // leads to a reconnect.
        onConnectionLost(payload.toString());
        return;
    }
    if (event == SocketEvent::connectError) {
        handleConnectionError();
        return;
    }
    if (event == SocketEvent::error) {
        handleSocketError(payload);
        return;
    }
    // What a replaced socket still hands on says nothing of whether the one
    // in use is alive.
    if (current)
        stamp();
    if (event == SocketEvent::connectionTestResponse) {
        // With the listeners from the first set-up this reply only stamps the time; after a rebind
        // it also settles the pending test it names.
        if (rebound)
            removePendingTest(payload);
    } else if (event == SocketEvent::serverPing) {
        // emitEvent() sends on the socket in use, so answering a ping that came on a replaced
        // socket would put the pong on the wrong connection.
        if (current)
            emitEvent(SocketEvent::pong, {{"timestamp", now()}});
    } else if (event == SocketEvent::messageReceiveTestResponse) {
        removePendingTest(payload);
    } else if (event == SocketEvent::message) {
        // These go out unchanged, without an envelope; a payload that is no object is dropped.
        if (payload.isObject()) {
            const QJsonObject record = payload.toObject();
            deliver([this, record] { Q_EMIT onMessageReceived(record); });
        }
    } else {
        // An event that is not in the table, such as pong, has done its work with the stamp above
        // and goes no further.
        for (const Wrapped &w : kWrapped) {
            if (event == w.event) {
                const QJsonObject record = RealtimeEvent::envelope(w.type, payload, now());
                deliver([this, record] { Q_EMIT onMessageReceived(record); });
                break;
            }
        }
    }
}

void WebSocketManager::stamp()
{
    m_lastMessageReceived = QDateTime::currentDateTime();
}

bool WebSocketManager::socketConnected() const
{
    return m_socket && m_socket->isConnected();
}

void WebSocketManager::emitEvent(const QString &event, const QJsonObject &payload)
{
    if (!socketConnected())
        return;
    m_socket->emitEvent(event, QJsonArray{payload});
}

// --- connection life ---------------------------------------------------------------

void WebSocketManager::onConnectionEstablished()
{
    m_lastSuccessfulConnection = QDateTime::currentDateTime();
    // The next loss starts again at the first delay with all attempts available.
    m_reconnectAttempts = 0;
    m_reconnectInProgress = false;
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    // Read before it is cleared, because it chooses the burst at the end of this method.
    const bool wasLost = m_connectionLost;
    m_connectionLost = false;
    setConnectionState(ConnectionState::connected);
    startMessageReceiveTest();
    startActiveSync();
    // Runs directly, before the queued change to connected reaches any subscriber.
    if (m_connectedNotifier)
        m_connectedNotifier();
    // After a loss the restored sync follows in 1 s, otherwise the enhanced one in 2 s. Both test
    // the connection again when they run, so a drop during the delay makes them do nothing.
    if (wasLost)
        TimeScale::singleShot(kRestoredBurstDelay, this, [this] { performConnectionRestoredSync(); });
    else
        TimeScale::singleShot(kEnhancedBurstDelay, this, [this] { performEnhancedSync(); });
}

void WebSocketManager::onConnectionLost(const QString &reason)
{
    m_connectionLost = true;
    // The periodic timers belong to a live connection; the next connect builds them anew. The
    // reconnect timer is left alone.
    delete m_receiveTestTimer;
    m_receiveTestTimer = nullptr;
    delete m_activeSyncTimer;
    m_activeSyncTimer = nullptr;
    if (m_manualDisconnect) {
        setConnectionState(ConnectionState::disconnected);
        return;
    }
    // A reason such as "io server disconnect" means the server ended the session, and a retry with
    // the same token would work against that, so none is scheduled. Other reasons, "transport
    // close" for example, go on to the reconnect below.
    if (reason.contains(QLatin1String("server disconnect")) || reason.contains(QLatin1String("logged_out"))) {
        setConnectionState(ConnectionState::disconnected);
        report(QStringLiteral("您已从其他设备登出，连接已断开"));
        return;
    }
    setConnectionState(ConnectionState::reconnecting);
    scheduleReconnect();
}

void WebSocketManager::handleConnectionError()
{
    if (m_manualDisconnect)
        return;
    setConnectionState(ConnectionState::reconnecting);
    scheduleReconnect();
}

void WebSocketManager::handleSocketError(const QJsonValue &error)
{
    report(QStringLiteral("Socket错误: ") + errorText(error));
}

void WebSocketManager::scheduleReconnect()
{
    // A loss and a connect error may both report the same failure. The first books the attempt and
    // the flag turns the others away, so the counter goes up once.
    if (m_reconnectInProgress)
        return;
    // Eight attempts are counted; the ninth request without a success in between ends in failed.
    if (m_reconnectAttempts >= maxReconnectAttempts) {
        setConnectionState(ConnectionState::failed);
        report(QStringLiteral("连接失败，已达到最大重连次数"));
        return;
    }
    // Attempt count 0 picks 3 s and 7 picks 600 s. The min keeps the index inside the table should
    // maxReconnectAttempts ever exceed its length.
    const auto delay = kReconnectDelays[std::min<size_t>(m_reconnectAttempts, kReconnectDelays.size() - 1)];
    m_reconnectAttempts += 1;
    m_reconnectInProgress = true;
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    else
        m_reconnectTimer = TimeScale::makeTimer(delay, this, [this] { attemptReconnect(); });
    // The timer is kept between attempts, so it still has the previous delay and needs the new one
    // before it starts.
    m_reconnectTimer->setInterval(TimeScale::scaled(delay));
    m_reconnectTimer->start();
    // Emitted directly, not through deliver(), and with the count already raised: the first retry
    // reports 1 and 3000.
    Q_EMIT reconnectScheduled(m_reconnectAttempts, std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
}

QCoro::Task<> WebSocketManager::attemptReconnect()
{
    QPointer<WebSocketManager> self(this);
    if (m_manualDisconnect) {
        m_reconnectInProgress = false;
        co_return;
    }
    // Counted, not flagged: a logout and a new login while the checks run
    // leave the flag as it was, and the new login's socket must stay.
    const quint64 disconnects = m_manualDisconnects;
    Q_EMIT reconnectAttemptStarted();
    // The signal above runs its slots at once, and one of them may disconnect or delete the
    // manager.
    if (!self || m_manualDisconnects != disconnects)
        co_return;
    bool ok = co_await checkNetworkConnectivity();
    // Leaves m_reconnectInProgress as it is: stopConnection() has already cleared it, and a newer
    // login may have set it again for its own attempt.
    if (!self || m_manualDisconnects != disconnects)
        co_return;
    if (ok) {
        ok = co_await checkServerConnectivity();
        if (!self || m_manualDisconnects != disconnects)
            co_return;
    }
    // An initialize may have built one meanwhile.
    if (ok && !socketInPlace()) {
        try {
            createSocketConnection();
        } catch (const AppError &) {
            ok = false;
        }
    }
    // Cleared before scheduleReconnect(), which would otherwise return at once and end the
    // retries. After a successful build it lets a connect error of the new socket book the next
    // attempt.
    m_reconnectInProgress = false;
    if (!ok)
        scheduleReconnect();
}

void WebSocketManager::stopAllTimers()
{
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    // Deleted and set to null because the start methods create new ones; the reconnect timer is
    // only stopped, since scheduleReconnect() uses it again.
    delete m_receiveTestTimer;
    m_receiveTestTimer = nullptr;
    delete m_activeSyncTimer;
    m_activeSyncTimer = nullptr;
}

// --- receive test, active sync, bursts ------------------------------------------------

void WebSocketManager::startMessageReceiveTest()
{
    // A second connect without a loss in between would otherwise leave two timers running.
    delete m_receiveTestTimer;
    m_receiveTestTimer = TimeScale::startPeriodic(kReceiveTestInterval, this, [this] { performMessageReceiveTest(); });
}

// Sends a probe with an id and holds the id in m_pendingReceiveTests. A matching reply removes it;
// if it is still there after kReceiveTestWindow, events are taken to be no longer arriving and the
// listeners are put back.
void WebSocketManager::performMessageReceiveTest()
{
    if (!socketConnected())
        return;
    qint64 testId = QDateTime::currentMSecsSinceEpoch();
    // Two tests in the same millisecond would share an id, and one reply would settle both; the
    // later one moves on to the next free number.
    while (m_pendingReceiveTests.contains(testId))
        ++testId;
    m_pendingReceiveTests.insert(testId, QDateTime::currentDateTime());
    emitEvent(SocketEvent::messageReceiveTest, {{"test_id", testId}, {"timestamp", now()}});
    TimeScale::singleShot(kReceiveTestWindow, this, [this, testId] {
        // remove() tells whether the id was still waiting, so an answered test does nothing here.
        if (m_pendingReceiveTests.remove(testId))
            refreshEventHandlers();
    });
}

void WebSocketManager::removePendingTest(const QJsonValue &payload)
{
    const QJsonValue id = payload.toObject().value(QLatin1String("test_id"));
    // A number of the same value; the id as text does not match.
    if (id.isDouble())
        m_pendingReceiveTests.remove(id.toInteger());
}

void WebSocketManager::refreshEventHandlers()
{
    if (!socketConnected())
        return;
    for (const QLatin1String event : kReboundEvents) {
        // Without this the old listener would stay beside the new one and each event would be
        // handled twice.
        m_socket->off(event);
        addListener(event, true);
    }
    // Asks for whatever may have been missed while no events came through.
    performEnhancedSync();
}

void WebSocketManager::startActiveSync()
{
    delete m_activeSyncTimer;
    m_activeSyncTimer = TimeScale::startPeriodic(kActiveSyncInterval, this, [this] { performActiveSync(); });
}

void WebSocketManager::performActiveSync()
{
    if (!socketConnected())
        return;
    // Kept small because it repeats every 300 s: 20 messages, against 50 after a loss and 100 in
    // the enhanced sync.
    emitEvent(SocketEvent::getRecentMessages, {{"timestamp", now()}, {"reason", "active_sync"}, {"limit", 20}});
    emitEvent(SocketEvent::requestGroupDevicesStatus, {{"timestamp", now()}, {"reason", "active_sync"}});
    emitEvent(SocketEvent::getOnlineDevices, {{"timestamp", now()}, {"reason", "active_sync"}});
}

// Each request goes through emitEvent(), which tests the connection again, so a drop halfway loses
// the remaining requests without an error.
void WebSocketManager::performConnectionRestoredSync()
{
    if (!socketConnected())
        return;
    const QString reason = QStringLiteral("connection_restored");
    const QJsonValue since = timeOrNull(m_lastSuccessfulConnection);
    emitEvent(SocketEvent::requestGroupDevicesStatus, {{"timestamp", now()}, {"reason", reason}});
    emitEvent(SocketEvent::getOnlineDevices, {{"timestamp", now()}, {"reason", reason}});
    emitEvent(SocketEvent::syncMessages, {{"timestamp", now()}, {"reason", reason}});
    emitEvent(SocketEvent::forceSyncGroupHistory,
              {{"timestamp", now()}, {"reason", reason}, {"limit", 50}, {"include_all_groups", true},
               {"sync_offline", true}});
    emitEvent(SocketEvent::getRecentMessages, {{"timestamp", now()}, {"reason", reason}, {"limit", 50}});
    emitEvent(SocketEvent::getOfflineMessages, {{"timestamp", now()}, {"reason", "device_online"}, {"since", since}});
    emitEvent(SocketEvent::syncAllGroupMessages, {{"timestamp", now()}, {"reason", reason}, {"sync_offline", true}});
    emitEvent(SocketEvent::syncAllPrivateMessages,
              {{"timestamp", now()}, {"reason", reason}, {"sync_offline", true}});
    emitEvent(SocketEvent::deviceActivityUpdate,
              {{"status", "active"}, {"timestamp", now()}, {"last_active", now()}, {"reason", reason}});
    // Not sent to the server: this record goes to the manager's own subscribers on the message
    // stream, shaped like a server event, and tells them to refresh their history.
    const QJsonObject refresh{
        {EventKey::type, SocketEvent::forceRefreshHistory},
        {"reason", reason},
        {EventKey::timestamp, now()},
        {EventKey::data,
         QJsonObject{{"refresh_group_messages", true}, {"refresh_private_messages", true}, {"sync_limit", 50}}}};
    deliver([this, refresh] { Q_EMIT onMessageReceived(refresh); });
}

// The widest of the syncs, used after a connect that follows no loss, on an app resume and after
// an unanswered receive test.
void WebSocketManager::performEnhancedSync()
{
    if (!socketConnected())
        return;
    const QString reason = QStringLiteral("enhanced_sync");
    const QJsonValue since = timeOrNull(m_lastSuccessfulConnection);
    emitEvent(SocketEvent::getRecentMessages,
              {{"timestamp", now()}, {"reason", reason}, {"limit", 100}, {"include_all_conversations", true}});
    emitEvent(SocketEvent::getAllOfflineMessages,
              {{"timestamp", now()}, {"reason", reason}, {"since", since}, {"include_files", true},
               {"include_status_updates", true}});
    emitEvent(SocketEvent::syncAllGroups,
              {{"timestamp", now()}, {"reason", reason}, {"include_offline", true}, {"sync_limit", 50}});
    emitEvent(SocketEvent::syncAllPrivateChats,
              {{"timestamp", now()}, {"reason", reason}, {"include_offline", true}, {"sync_limit", 50}});
    emitEvent(SocketEvent::getMessageStatusUpdates, {{"timestamp", now()}, {"reason", reason}, {"since", since}});
}

QCoro::Task<> WebSocketManager::performAppResumeSync()
{
    if (socketConnected()) {
        performEnhancedSync();
        emitEvent(SocketEvent::appResumed,
                  {{"timestamp", now()}, {"reason", "app_foreground"}, {"last_active", timeOrNull(m_lastSuccessfulConnection)}});
        co_return;
    }
    QPointer<WebSocketManager> self(this);
    const quint64 disconnects = m_manualDisconnects;
    co_await TimeScale::sleep(kResumeDelay);
    // Besides a logout during the pause, this guards the two dereferences below, since
    // forgetCredentials() empties the optionals.
    if (!self || m_manualDisconnects != disconnects || !hasCredentials())
        co_return;
    const QString deviceId = *m_deviceId;
    const QString token = *m_token;
    const bool ok = co_await initialize(deviceId, token);
    if (self && ok)
        TimeScale::singleShot(kEnhancedBurstDelay, this, [this] { performEnhancedSync(); });
}

void WebSocketManager::requestUnreadCounts()
{
    if (!socketConnected())
        return;
    emitEvent(SocketEvent::getUnreadCounts, {{"timestamp", now()}, {"include_all_conversations", true}});
}

// A snapshot for display. isConnected follows m_connectionState and not the socket itself, so for
// a moment it can differ from socketConnected(). Unset times, a missing socket id and a missing
// device id appear as null.
QJsonObject WebSocketManager::getConnectionInfo() const
{
    const QString socketId = m_socket ? m_socket->id() : QString();
    return QJsonObject{
        {"connectionState", connectionStateText(m_connectionState)},
        {"networkStatus", networkStatusText(m_networkStatus)},
        {"isConnected", m_connectionState == ConnectionState::connected},
        {"reconnectAttempts", m_reconnectAttempts},
        {"maxReconnectAttempts", maxReconnectAttempts},
        {"lastSuccessfulConnection", timeOrNull(m_lastSuccessfulConnection)},
        {"lastMessageReceived", timeOrNull(m_lastMessageReceived)},
        {"socketId", socketId.isEmpty() ? QJsonValue() : QJsonValue(socketId)},
        {"deviceId", m_deviceId ? QJsonValue(*m_deviceId) : QJsonValue()},
    };
}

#include "websocket_manager.moc"
