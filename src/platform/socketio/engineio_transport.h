#pragma once

#include <QObject>
#include <QUrl>

#include "platform/socketio/engineio_handshake.h"
#include "platform/socketio/engineio_packet.h"

// One way of carrying Engine.IO packets (WebSocket or HTTP long-polling).
// A transport talks to its owner only through its signals, so the owner may go
// away inside any of them. shutdown() hands the transport over to itself: it
// finishes what it was told to and deletes itself. A graceful close still
// hands on the messages the server sends until the close (packetReceived,
// Message packets only) and then signals closed(), once, from the event loop;
// nothing else is signalled after shutdown().
class EngineIoTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString name() const = 0;
    virtual void open() = 0;
    // Engine.IO-encoded text packets, sent in order.
    virtual void send(const QList<QByteArray> &packets) = 0;
    // graceful: deliver what is queued and close as the protocol asks;
    // otherwise drop everything at once, signalling nothing.
    virtual void shutdown(bool graceful) = 0;

Q_SIGNALS:
    void opened(const EngineIoHandshake &handshake);
    void packetReceived(const EngineIoPacket &packet);
    // reason: "transport close", "transport error" or "parse error"; detail is a
    // short fixed text for a connect error. Neither ever holds the URL.
    void failed(const QString &reason, const QString &detail);
    // The end of a graceful shutdown: nothing more will arrive.
    void closed();
};
