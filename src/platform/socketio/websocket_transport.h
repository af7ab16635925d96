#pragma once

#include <QAbstractSocket>
#include <QPointer>

#include "platform/socketio/engineio_transport.h"

class QWebSocket;

class WebSocketTransport : public EngineIoTransport
{
    Q_OBJECT
public:
    // url: ws:// or wss://, with the full Engine.IO query. A message beyond
    // maxIncomingBytes ends the transport.
    WebSocketTransport(QUrl url, qint64 maxIncomingBytes, QObject *parent = nullptr);
    ~WebSocketTransport() override;

    QString name() const override { return QStringLiteral("websocket"); }
    void open() override;
    void send(const QList<QByteArray> &packets) override;
    void shutdown(bool graceful) override;

private:
    void onText(const QString &text);
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void fail(const QString &reason, const QString &detail);
    void finishClose();

    QUrl m_url;
    qint64 m_maxIncoming;
    QWebSocket *m_socket = nullptr;
    bool m_handshaken = false;
    bool m_done = false;    // failed or shut down: no more signals but those of a graceful close
    bool m_closing = false; // graceful shutdown: messages still go on until the close
    bool m_closed = false;
};
