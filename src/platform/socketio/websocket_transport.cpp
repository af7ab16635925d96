#include "platform/socketio/websocket_transport.h"

#include <QMetaEnum>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace {
constexpr int kSettleMs = 500;
constexpr int kCloseGraceMs = 1000;

QString errorName(QAbstractSocket::SocketError error)
{
    const char *key = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(error));
}
} // namespace

WebSocketTransport::WebSocketTransport(QUrl url, qint64 maxIncomingBytes, QObject *parent)
    : EngineIoTransport(parent), m_url(std::move(url)), m_maxIncoming(maxIncomingBytes)
{
}

WebSocketTransport::~WebSocketTransport()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void WebSocketTransport::open()
{
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Qt's own limits are about 2 GiB; a larger frame is refused by its header.
    m_socket->setMaxAllowedIncomingMessageSize(quint64(m_maxIncoming));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(m_maxIncoming));
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, &WebSocketTransport::onText);
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WebSocketTransport::onError);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &WebSocketTransport::onDisconnected);
    // Binary frames are attachments of binary events, which are not supported: ignored.
    QNetworkRequest request(m_url);
    m_socket->open(request);
}

void WebSocketTransport::send(const QList<QByteArray> &packets)
{
    if (m_done || !m_socket)
        return;
    for (const QByteArray &p : packets)
        m_socket->sendTextMessage(QString::fromUtf8(p));
    // Hand the frames to the kernel now rather than on the next loop turn.
    m_socket->flush();
}

void WebSocketTransport::onText(const QString &text)
{
    if (m_done && !m_closing)
        return;
    const QByteArray utf8 = text.toUtf8();
    auto packet = EngineIoPacket::decode(utf8);
    if (m_closing) {
        if (packet && packet->type == EngineIoPacket::Message)
            Q_EMIT packetReceived(*packet);
        return;
    }
    if (!packet) {
        fail(QStringLiteral("parse error"), QStringLiteral("parse error"));
        return;
    }
    if (packet->type == EngineIoPacket::Open) {
        if (m_handshaken)
            return;
        auto handshake = EngineIoHandshake::parse(packet->data);
        if (!handshake) {
            fail(QStringLiteral("parse error"), QStringLiteral("parse error"));
            return;
        }
        m_handshaken = true;
        Q_EMIT opened(*handshake);
        return;
    }
    if (!m_handshaken)
        return;
    Q_EMIT packetReceived(*packet);
}

void WebSocketTransport::onError(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    // A link the peer ends is a close, as the reference client reports it;
    // anything else, and any failure before the handshake, is a transport error.
    const bool closedByPeer = error == QAbstractSocket::RemoteHostClosedError; // a reset too
    fail(m_handshaken && closedByPeer ? QStringLiteral("transport close") : QStringLiteral("transport error"),
         QStringLiteral("websocket error: ") + errorName(error));
}

void WebSocketTransport::onDisconnected()
{
    if (m_done)
        return;
    if (m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        fail(QStringLiteral("transport error"), QStringLiteral("websocket message too large"));
        return;
    }
    fail(QStringLiteral("transport close"), QStringLiteral("websocket closed"));
}

void WebSocketTransport::fail(const QString &reason, const QString &detail)
{
    if (m_done)
        return;
    m_done = true;
    Q_EMIT failed(reason, detail);
}

void WebSocketTransport::shutdown(bool graceful)
{
    m_done = true;
    if (!graceful) {
        QObject::disconnect(this, nullptr, nullptr, nullptr);
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
        deleteLater();
        return;
    }
    QObject::disconnect(this, &EngineIoTransport::opened, nullptr, nullptr);
    QObject::disconnect(this, &EngineIoTransport::failed, nullptr, nullptr);
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
        QMetaObject::invokeMethod(this, &WebSocketTransport::finishClose, Qt::QueuedConnection);
        return;
    }
    m_closing = true;
    m_socket->disconnect(this);
    // The socket ends the TCP link as soon as its close frame is out. Frames
    // the server still sends would then reset the link, and a busy server
    // could lose the last packets before reading them; until the close they
    // are read, and the messages among them handed on: the server sent them
    // before it saw ours.
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, &WebSocketTransport::onText);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &WebSocketTransport::finishClose);
    QPointer<QWebSocket> socket = m_socket;
    QTimer::singleShot(kSettleMs, this, [socket] {
        if (socket)
            socket->close(QWebSocketProtocol::CloseCodeNormal);
    });
    QTimer::singleShot(kSettleMs + kCloseGraceMs, this, &WebSocketTransport::finishClose);
}

void WebSocketTransport::finishClose()
{
    if (m_closed)
        return;
    m_closed = true;
    m_closing = false;
    if (m_socket)
        m_socket->disconnect(this);
    Q_EMIT closed();
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    deleteLater();
}
