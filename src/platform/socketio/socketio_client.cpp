/*
 * Runs one Socket.IO session as a phase machine over a replaceable transport. Transport signals
 * enter through onOpened, onPacket and onTransportFailed, which move m_phase on. Events for
 * listeners go through post() into m_pending and come out in drain(), a separate turn of the event
 * loop, so a listener can't run in the middle of a phase change. Endings change m_phase first,
 * then let go of the transport, then queue the final event. All of it belongs to the owning
 * thread, as there is no locking.
 */
#include "platform/socketio/socketio_client.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <time.h>

#include "platform/socketio/polling_transport.h"
#include "platform/socketio/websocket_transport.h"

// Expands inside member functions only, since it calls the object's thread(). Q_ASSERT_X
// disappears in builds without Qt's assertions, so it documents the rule there but doesn't enforce
// it.
#define SIO_ASSERT_THREAD() Q_ASSERT_X(QThread::currentThread() == thread(), Q_FUNC_INFO, "used from a foreign thread")

namespace {

// A clock that keeps running while the machine sleeps, so that a heartbeat
// deadline passed during a suspend is noticed at once after resume.
qint64 bootClockMs()
{
#ifdef CLOCK_BOOTTIME
    timespec ts{};
    // Seconds and nanoseconds are both brought to milliseconds: 12 s and 345678901 ns give 12345.
    // A failed call falls through to the steady clock below.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0)
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wraps a Socket.IO packet as Engine.IO message data by putting the digit 4 in front: 2["hi"]
// travels as 42["hi"].
QByteArray engineMessage(const QByteArray &socketIoPacket)
{
    return EngineIoPacket::encode(EngineIoPacket::Message, socketIoPacket);
}

} // namespace

SocketIoClient::SocketIoClient(SocketIoOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    // One timer covers both opening the transport and waiting for the namespace reply. The phase
    // check keeps a late timeout from ending a session that is already connected or closed.
    QObject::connect(m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Opening || m_phase == Phase::Handshaken)
            finishConnectError(QJsonObject{{QStringLiteral("message"), QStringLiteral("timeout")}});
    });
    m_pingTimer = new QTimer(this);
    m_pingTimer->setSingleShot(true);
    QObject::connect(m_pingTimer, &QTimer::timeout, this, [this] { closeWith(QStringLiteral("ping timeout")); });
    // Start from the event loop, so that nothing is reported before the
    // builder has had a chance to add its listeners.
    QMetaObject::invokeMethod(this, &SocketIoClient::start, Qt::QueuedConnection);
}

// Reports nothing to listeners. The transport has to be released here, before the QObject base
// destructor deletes the children, or it could not finish sending the leave.
SocketIoClient::~SocketIoClient()
{
    m_pending.clear();
    if (m_phase == Phase::Connected)
        retireTransport(true, {engineMessage(SocketIoPacket::encodeDisconnect())});
    else
        retireTransport(false);
}

QString SocketIoClient::transportName() const
{
    return m_transport && m_phase != Phase::Idle && m_phase != Phase::Closed ? m_transport->name() : QString();
}

// Ids start at 1 and are shared by all events, so an id is never reused and 0 is never handed out.
quint64 SocketIoClient::on(const QString &event, Listener listener)
{
    SIO_ASSERT_THREAD();
    const quint64 id = m_nextListenerId++;
    auto &list = m_listeners[event];
    // An event takes its place in the order with its first listener and keeps it while listeners
    // remain.
    if (list.isEmpty() && !m_eventOrder.contains(event))
        m_eventOrder.append(event);
    list.append(Entry{id, std::move(listener)});
    return id;
}

void SocketIoClient::off(const QString &event)
{
    SIO_ASSERT_THREAD();
    m_listeners.remove(event);
    m_eventOrder.removeAll(event);
}

void SocketIoClient::off(const QString &event, quint64 listenerId)
{
    SIO_ASSERT_THREAD();
    auto it = m_listeners.find(event);
    if (it == m_listeners.end())
        return;
    it->removeIf([listenerId](const Entry &e) { return e.id == listenerId; });
    // An event without listeners is forgotten entirely, so eventNames() doesn't list it and a
    // later on() puts it at the end.
    if (it->isEmpty()) {
        m_listeners.erase(it);
        m_eventOrder.removeAll(event);
    }
}

void SocketIoClient::offAll()
{
    SIO_ASSERT_THREAD();
    m_listeners.clear();
    m_eventOrder.clear();
}

int SocketIoClient::listenerCount(const QString &event) const
{
    const auto it = m_listeners.constFind(event);
    return it == m_listeners.constEnd() ? 0 : int(it->size());
}

QStringList SocketIoClient::eventNames() const
{
    return m_eventOrder;
}

// True means only that the packet was handed to the transport, not that the server received it.
bool SocketIoClient::emitEvent(const QString &event, const QJsonArray &args)
{
    SIO_ASSERT_THREAD();
    if (m_phase != Phase::Connected || !m_transport)
        return false;
    if (pingExpired()) {
        // The timer may have been held up (a suspended machine): the link is
        // dead even though nobody noticed yet.
        closeWith(QStringLiteral("ping timeout"));
        return false;
    }
    m_transport->send({engineMessage(SocketIoPacket::encodeEvent(event, args))});
    return true;
}

// This name hides QObject::disconnect, which is why the calls that cut signals are written with
// the QObject prefix. Called before start() has run, it also prevents the connection, as start()
// wants the Idle phase.
void SocketIoClient::disconnect()
{
    SIO_ASSERT_THREAD();
    const Phase was = m_phase;
    m_phase = Phase::Closed;
    m_connectTimer->stop();
    m_pingTimer->stop();
    if (was == Phase::Connected) {
        // Only a connected client has a namespace to leave. In the other phases the transport is
        // dropped at once and no event is posted.
        retireTransport(true, {engineMessage(SocketIoPacket::encodeDisconnect())});
        post(QStringLiteral("disconnect"), QJsonArray{QStringLiteral("io client disconnect")});
    } else {
        retireTransport(false);
    }
}

// Doesn't go through retireTransport() for a connected client, because that would cut
// packetReceived, which must keep delivering until the transport signals closed().
void SocketIoClient::retire()
{
    SIO_ASSERT_THREAD();
    if (m_phase == Phase::Retiring)
        return;
    const Phase was = m_phase;
    m_phase = Phase::Retiring;
    m_connectTimer->stop();
    m_pingTimer->stop();
    // Server events already queued stay in their order; only the connection's own events are taken
    // out.
    m_pending.removeIf([](const std::pair<QString, QJsonArray> &entry) {
        return entry.first == QLatin1String("connect") || entry.first == QLatin1String("disconnect")
            || entry.first == QLatin1String("connect_error");
    });
    EngineIoTransport *transport = m_transport;
    if (was != Phase::Connected || !transport) {
        retireTransport(false);
        finishRetiring();
        return;
    }
    // From here the transport owns itself. If this object is destroyed meanwhile, the destructor
    // finds no transport to stop, and Qt drops the remaining connections.
    m_transport = nullptr;
    QObject::disconnect(transport, &EngineIoTransport::opened, this, nullptr);
    QObject::disconnect(transport, &EngineIoTransport::failed, this, nullptr);
    QObject::connect(transport, &EngineIoTransport::closed, this, &SocketIoClient::finishRetiring);
    transport->setParent(nullptr);
    // The leave must be queued before shutdown(), which delivers what is queued and then closes.
    transport->send({engineMessage(SocketIoPacket::encodeDisconnect())});
    transport->shutdown(true);
}

void SocketIoClient::finishRetiring()
{
    // Queued behind the events still to be handed on.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT retired(); }, Qt::QueuedConnection);
}

void SocketIoClient::start()
{
    if (m_phase != Phase::Idle)
        return;
    m_phase = Phase::Opening;
    // Started once for the whole attempt: falling back to another transport doesn't restart it, so
    // all of them share the one limit.
    if (m_options.timeoutMs > 0)
        m_connectTimer->start(m_options.timeoutMs);
    openTransport(0);
}

// Takes only scheme, host and port from the configured URL; its own path and query are not used.
// With https, the websocket transport gets wss and polling gets https. A path "chat" becomes
// "/chat/".
QUrl SocketIoClient::transportUrl(const QString &transport) const
{
    const QUrl &base = m_options.url;
    QUrl url;
    const bool secure = base.scheme() == QLatin1String("https") || base.scheme() == QLatin1String("wss");
    if (transport == QLatin1String("websocket"))
        url.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    else
        url.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(base.host());
    // QUrl gives -1 when no port is written; then none is set and the scheme's default applies.
    if (base.port() > 0)
        url.setPort(base.port());
    QString path = m_options.path.isEmpty() ? QStringLiteral("/socket.io") : m_options.path;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    url.setPath(path);
    // Every value fully percent-encoded: a '+' or '&' in a token must arrive as sent.
    QByteArray query;
    // Each pair can end in '&' because the fixed parameters follow. A value "a b+c" becomes
    // "a%20b%2Bc".
    for (const auto &[key, value] : m_options.query) {
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value) + '&';
    }
    query += "EIO=4&transport=" + QUrl::toPercentEncoding(transport);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void SocketIoClient::openTransport(int index)
{
    m_transportIndex = index;
    // value() gives an empty name past the end of the list, so an empty transport list ends in the
    // connect error below.
    const QString name = m_options.transports.value(index);
    EngineIoTransport *transport = nullptr;
    if (name == QLatin1String("websocket"))
        transport = new WebSocketTransport(transportUrl(name), m_options.maxIncomingBytes, this);
    else if (name == QLatin1String("polling"))
        transport = new PollingTransport(transportUrl(name), m_options.maxIncomingBytes, this);
    if (!transport) {
        finishConnectError(QJsonObject{{QStringLiteral("message"), QStringLiteral("no usable transport")}});
        return;
    }
    // The member and the connections are in place before open(), so the handlers work whenever the
    // transport begins to signal.
    m_transport = transport;
    QObject::connect(transport, &EngineIoTransport::opened, this, &SocketIoClient::onOpened);
    QObject::connect(transport, &EngineIoTransport::packetReceived, this, &SocketIoClient::onPacket);
    QObject::connect(transport, &EngineIoTransport::failed, this, &SocketIoClient::onTransportFailed);
    transport->open();
}

// The Engine.IO session is up, but the client counts as connected only once the server answers the
// Connect packet sent here.
void SocketIoClient::onOpened(const EngineIoHandshake &handshake)
{
    if (m_phase != Phase::Opening)
        return;
    m_handshake = handshake;
    m_phase = Phase::Handshaken;
    // Set before any ping has come, so a server that never pings is noticed too.
    resetPingDeadline();
    m_transport->send({engineMessage(SocketIoPacket::encodeConnect())});
}

void SocketIoClient::onPacket(const EngineIoPacket &packet)
{
    // Pings go unanswered here and undecodable messages are skipped, since the connection is
    // already closing.
    if (m_phase == Phase::Retiring) {
        // Leaving: only the server's events are still taken.
        if (packet.type != EngineIoPacket::Message || packet.binary)
            return;
        const auto decoded = SocketIoPacket::decode(packet.data);
        if (decoded && decoded->type == SocketIoPacket::Event)
            onSocketPacket(*decoded);
        return;
    }
    if (m_phase != Phase::Handshaken && m_phase != Phase::Connected)
        return;
    switch (packet.type) {
    case EngineIoPacket::Ping:
        // The server pings, we answer at once; a ping is the only thing that
        // moves the heartbeat deadline.
        resetPingDeadline();
        // The pong carries the ping's data back unchanged.
        m_transport->send({EngineIoPacket::encode(EngineIoPacket::Pong, packet.data)});
        break;
    case EngineIoPacket::Close:
        closeWith(QStringLiteral("transport close"));
        break;
    case EngineIoPacket::Message: {
        if (packet.binary)
            break; // an attachment of a binary packet: not supported
        auto decoded = SocketIoPacket::decode(packet.data);
        if (!decoded) {
            closeWith(QStringLiteral("parse error"));
            break;
        }
        onSocketPacket(*decoded);
        break;
    }
    default:
        break;
    }
}

void SocketIoClient::onSocketPacket(const SocketIoPacket &packet)
{
    if (packet.nsp != QLatin1String("/"))
        return;
    switch (packet.type) {
    case SocketIoPacket::Connect: {
        // A repeated Connect is ignored, so the id can't change and "connect" is posted once.
        if (m_phase != Phase::Handshaken)
            break;
        const QString sid = packet.data.toObject().value(QLatin1String("sid")).toString();
        // Data that is no object, or has no string "sid", also gives an empty id and fails the
        // attempt.
        if (sid.isEmpty()) {
            finishConnectError(QJsonObject{{QStringLiteral("message"), QStringLiteral("invalid connect reply")}});
            break;
        }
        m_id = sid;
        m_phase = Phase::Connected;
        m_connectTimer->stop();
        post(QStringLiteral("connect"), {});
        break;
    }
    case SocketIoPacket::Disconnect:
        closeWith(QStringLiteral("io server disconnect"));
        break;
    case SocketIoPacket::Event: {
        if (m_phase != Phase::Connected && m_phase != Phase::Retiring)
            break;
        // The array holds the name first: ["msg", 1, 2] is posted as "msg" with [1, 2]. An empty
        // array or a first element that is no string is dropped.
        QJsonArray args = packet.data.toArray();
        const QJsonValue name = args.takeAt(0);
        if (name.isString())
            post(name.toString(), args);
        break;
    }
    case SocketIoPacket::ConnectError: {
        if (m_phase != Phase::Handshaken)
            break;
        // Listeners get an object either way: a plain string "denied" becomes {"message":
        // "denied"}.
        QJsonObject error = packet.data.isObject()
            ? packet.data.toObject()
            : QJsonObject{{QStringLiteral("message"), packet.data.toString()}};
        finishConnectError(error);
        break;
    }
    default:
        break; // acknowledgements and binary packets are not used
    }
}

void SocketIoClient::onTransportFailed(const QString &reason, const QString &detail)
{
    // With two transports, a failure at index 0 tries index 1, while a failure at index 1 is
    // reported. After the handshake there is no fallback.
    if (m_phase == Phase::Opening && m_transportIndex + 1 < m_options.transports.size()) {
        // This transport could not be opened at all: try the next one.
        retireTransport(false);
        openTransport(m_transportIndex + 1);
        return;
    }
    if (m_phase == Phase::Connected)
        finishConnected(reason);
    else if (m_phase == Phase::Opening || m_phase == Phase::Handshaken)
        finishConnectError(QJsonObject{{QStringLiteral("message"), detail}});
}

void SocketIoClient::resetPingDeadline()
{
    // With an interval of 25000 ms and a timeout of 20000 ms, the next ping must come within 45000
    // ms. The timer and the stored deadline hold the same limit; emitEvent() checks the latter in
    // case the timer is late.
    const int window = m_handshake.pingInterval + m_handshake.pingTimeout;
    m_pingDeadline = bootClockMs() + window;
    m_pingTimer->start(window);
}

bool SocketIoClient::pingExpired() const
{
    // A deadline of 0 means no handshake has happened yet, which never counts as expired.
    return m_pingDeadline > 0 && bootClockMs() > m_pingDeadline;
}

// Picks the final event by phase: "disconnect" after a connection, "connect_error" before one. In
// the remaining phases it does nothing, so a second cause can't report a second ending.
void SocketIoClient::closeWith(const QString &reason)
{
    if (m_phase == Phase::Connected)
        finishConnected(reason);
    else if (m_phase == Phase::Opening || m_phase == Phase::Handshaken)
        finishConnectError(QJsonObject{{QStringLiteral("message"), reason}});
}

void SocketIoClient::finishConnected(const QString &reason)
{
    finish(QStringLiteral("disconnect"), QJsonArray{reason});
}

void SocketIoClient::finishConnectError(const QJsonObject &error)
{
    finish(QStringLiteral("connect_error"), QJsonArray{error});
}

void SocketIoClient::finish(const QString &event, const QJsonArray &args)
{
    m_phase = Phase::Closed;
    m_pingTimer->stop();
    m_connectTimer->stop();
    retireTransport(false);
    post(event, args);
}

void SocketIoClient::retireTransport(bool graceful, const QList<QByteArray> &lastPackets)
{
    // The member is cleared first, so a nested call finds nothing left to retire.
    EngineIoTransport *transport = m_transport;
    m_transport = nullptr;
    if (!transport)
        return;
    // Cuts the signals to this object before shutting down, so nothing the closing transport
    // reports can reach a client that is finished or being destroyed.
    QObject::disconnect(transport, nullptr, this, nullptr);
    // The transport finishes its close on its own and deletes itself; it must
    // not die with us in the middle of one of its own signals.
    transport->setParent(nullptr);
    if (graceful && !lastPackets.isEmpty())
        transport->send(lastPackets);
    transport->shutdown(graceful);
}

void SocketIoClient::post(const QString &event, const QJsonArray &args)
{
    m_pending.append({event, args});
    // One scheduled drain empties the whole queue, so further posts before it runs only append.
    if (!m_drainScheduled) {
        m_drainScheduled = true;
        QMetaObject::invokeMethod(this, &SocketIoClient::drain, Qt::QueuedConnection);
    }
}

void SocketIoClient::drain()
{
    // Cleared before listeners run: if one of them spins its own event loop, events posted
    // meanwhile can still schedule a drain.
    m_drainScheduled = false;
    QPointer<SocketIoClient> self(this);
    while (!m_pending.isEmpty()) {
        const auto [event, args] = m_pending.takeFirst();
        // Listeners are looked up at delivery, not when the event was posted. An event that has
        // none by then is discarded.
        const auto it = m_listeners.constFind(event);
        if (it == m_listeners.constEnd())
            continue;
        // Iterates over a copy, as listeners may add or remove others. One added during this round
        // isn't called for this event, and a listener that removes itself keeps its function alive
        // while it runs.
        const QList<Entry> listeners = *it;
        for (const Entry &entry : listeners) {
            // A listener removed by an earlier one in this round is not called.
            const auto now = m_listeners.constFind(event);
            if (now == m_listeners.constEnd()
                || std::none_of(now->cbegin(), now->cend(), [&](const Entry &e) { return e.id == entry.id; }))
                continue;
            entry.fn(args);
            // The listener may have destroyed this object; after that no member may be touched.
            if (!self)
                return;
        }
    }
}
