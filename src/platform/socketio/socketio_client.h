#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <utility>

#include "platform/socketio/engineio_handshake.h"
#include "platform/socketio/engineio_packet.h"
#include "platform/socketio/socketio_packet.h"

class EngineIoTransport;
class QTimer;

struct SocketIoOptions
{
    QUrl url;                                  // http(s)://host[:port]; ws(s):// is derived from it
    QString path = QStringLiteral("/socket.io");
    QList<std::pair<QString, QString>> query;  // added to every request of the session
    QStringList transports{QStringLiteral("websocket"), QStringLiteral("polling")};
    int timeoutMs = 20000;                     // until the namespace is connected; 0: none
    // The most one WebSocket message or one polling reply may hold; more ends
    // the transport with "transport error". The server's largest answers (a
    // sync of hundreds of messages) are a few MiB.
    qint64 maxIncomingBytes = qint64(64) << 20;
};

// A Socket.IO client for one connection to the main namespace of a server of
// Socket.IO 3 or 4 (Engine.IO 4). It connects as soon as it is built, tries
// the transports in order (a transport that cannot be opened gives way to the
// next), never reconnects and never queues: an event emitted while not
// connected is dropped. Acknowledgements and binary events are not supported;
// such packets are ignored.
//
// Listeners are called on the owning thread, always from the event loop and
// never from inside a call on this object, in the order things happened:
// "connect" (no arguments), "disconnect" [reason], "connect_error"
// [{message, data?}] and the server's named events with their arguments.
// Disconnect reasons: "io server disconnect", "io client disconnect",
// "transport close", "transport error" (also for a message beyond
// maxIncomingBytes), "ping timeout", "parse error".
// The object may be destroyed at any time, also from inside a listener.
class SocketIoClient : public QObject
{
    Q_OBJECT
public:
    using Listener = std::function<void(const QJsonArray &args)>;

    explicit SocketIoClient(SocketIoOptions options, QObject *parent = nullptr);
    ~SocketIoClient() override;

    bool isConnected() const { return m_phase == Phase::Connected; }
    // Disconnected, failed to connect, or left: it will not connect again.
    bool isClosed() const { return m_phase == Phase::Closed || m_phase == Phase::Retiring; }
    // The Socket.IO session id while connected, else empty.
    QString id() const { return isConnected() ? m_id : QString(); }
    // "websocket" or "polling" once a transport carries the session, else empty.
    QString transportName() const;

    quint64 on(const QString &event, Listener listener);
    void off(const QString &event);
    void off(const QString &event, quint64 listenerId);
    void offAll();
    int listenerCount(const QString &event) const;
    QStringList eventNames() const;

    // Sends an event with its arguments; false when it was dropped.
    bool emitEvent(const QString &event, const QJsonArray &args = {});
    // Leaves the namespace and closes the connection; "disconnect" with
    // "io client disconnect" follows when it was connected.
    void disconnect();
    // Leaves and closes like disconnect(), but hands on what the server has
    // sent: its events already queued and those that arrive while the
    // connection closes (sent before the server saw the leave) still reach
    // their listeners, in order. "connect", "disconnect" and "connect_error"
    // are not reported any more. retired() follows the last of them.
    void retire();

Q_SIGNALS:
    void retired();

private:
    enum class Phase { Idle, Opening, Handshaken, Connected, Closed, Retiring };

    void start();
    void openTransport(int index);
    QUrl transportUrl(const QString &transport) const;
    void onOpened(const EngineIoHandshake &handshake);
    void onPacket(const EngineIoPacket &packet);
    void onSocketPacket(const SocketIoPacket &packet);
    void onTransportFailed(const QString &reason, const QString &detail);
    void resetPingDeadline();
    bool pingExpired() const;
    void closeWith(const QString &reason);
    void finishConnected(const QString &reason);
    void finishConnectError(const QJsonObject &error);
    void finish(const QString &event, const QJsonArray &args);
    void retireTransport(bool graceful, const QList<QByteArray> &lastPackets = {});
    void post(const QString &event, const QJsonArray &args);
    void drain();
    void finishRetiring();

    SocketIoOptions m_options;
    Phase m_phase = Phase::Idle;
    int m_transportIndex = -1;
    QPointer<EngineIoTransport> m_transport;
    EngineIoHandshake m_handshake;
    QString m_id;
    QTimer *m_connectTimer = nullptr;
    QTimer *m_pingTimer = nullptr;
    qint64 m_pingDeadline = 0;

    struct Entry
    {
        quint64 id;
        Listener fn;
    };
    QHash<QString, QList<Entry>> m_listeners;
    QStringList m_eventOrder;
    quint64 m_nextListenerId = 1;

    QList<std::pair<QString, QJsonArray>> m_pending;
    bool m_drainScheduled = false;
};
