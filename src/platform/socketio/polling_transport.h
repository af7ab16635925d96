#pragma once

#include <QNetworkReply>
#include <QPointer>
#include <functional>

#include "platform/socketio/engineio_transport.h"

class QNetworkAccessManager;

// HTTP long-polling: one long GET receives, one short POST sends; never more
// than one of each in flight for the session.
class PollingTransport : public EngineIoTransport
{
    Q_OBJECT
public:
    // url: http:// or https://, with the Engine.IO query but without sid. A
    // poll's or a send's reply beyond maxIncomingBytes ends the transport.
    PollingTransport(QUrl url, qint64 maxIncomingBytes, QObject *parent = nullptr);
    ~PollingTransport() override;

    QString name() const override { return QStringLiteral("polling"); }
    void open() override;
    void send(const QList<QByteArray> &packets) override;
    void shutdown(bool graceful) override;

private:
    QNetworkRequest request() const;
    void poll();
    // Calls tooLarge once the reply holds or announces more than maxIncomingBytes.
    void limitSize(QNetworkReply *reply, std::function<void()> tooLarge);
    void onPollFinished();
    void flush();
    void onPostFinished();
    void flushClosing();
    void sendClose();
    void fail(const QString &reason, const QString &detail);
    void finishShutdown();

    QUrl m_url;
    qint64 m_maxIncoming;
    QString m_sid;
    qint64 m_maxPayload = 1000000;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_get;
    QPointer<QNetworkReply> m_post;
    QList<QByteArray> m_outbox;
    bool m_done = false;        // failed or shutting down: no more signals but those of a graceful close
    bool m_closing = false;     // graceful shutdown in progress: messages still go on
    bool m_finished = false;
    bool m_closeSent = false;
    quint64 m_polls = 0;          // GETs sent
    quint64 m_closeAfterPoll = 0; // the close waits for this GET's answer
};
