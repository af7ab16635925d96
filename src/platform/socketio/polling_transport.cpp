#include "platform/socketio/polling_transport.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrlQuery>
#include <functional>

namespace {
constexpr int kSettleMs = 500;
constexpr int kCloseGraceMs = 1000;

QString replyProblem(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0)
        return QStringLiteral("HTTP ") + QString::number(status);
    // The reply's own error text names the URL, which holds the credentials.
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(reply->error()));
}

void dropReply(QPointer<QNetworkReply> &reply)
{
    if (!reply)
        return;
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
    reply = nullptr;
}
} // namespace

PollingTransport::PollingTransport(QUrl url, qint64 maxIncomingBytes, QObject *parent)
    : EngineIoTransport(parent), m_url(std::move(url)), m_maxIncoming(maxIncomingBytes)
{
}

PollingTransport::~PollingTransport()
{
    dropReply(m_get);
    dropReply(m_post);
}

QNetworkRequest PollingTransport::request() const
{
    QUrl url = m_url;
    if (!m_sid.isEmpty()) {
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("sid"), m_sid);
        url.setQuery(query);
    }
    QNetworkRequest request(url);
    // Never follow a redirect: the query carries the credentials.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

void PollingTransport::open()
{
    m_network = new QNetworkAccessManager(this);
    m_network->setCookieJar(nullptr);
    poll();
}

void PollingTransport::poll()
{
    if ((m_done && !m_closing) || m_get)
        return;
    m_get = m_network->get(request());
    ++m_polls;
    limitSize(m_get, [this] {
        if (m_closing)
            dropReply(m_get);
        else
            fail(QStringLiteral("transport error"), QStringLiteral("xhr poll error: payload too large"));
    });
    QObject::connect(m_get, &QNetworkReply::finished, this, &PollingTransport::onPollFinished);
}

void PollingTransport::limitSize(QNetworkReply *reply, std::function<void()> tooLarge)
{
    // A reply is held whole until it ends: past the limit it is dropped (its
    // announced length tells early). Its progress signal comes at most every
    // 100 ms, by when a fast link has brought tens of megabytes, so what it
    // holds is looked at on every arrival.
    const auto check = [this, reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply->bytesAvailable() > m_maxIncoming || (length.isValid() && length.toLongLong() > m_maxIncoming))
            tooLarge();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, check);
    QObject::connect(reply, &QNetworkReply::readyRead, this, check);
}

void PollingTransport::onPollFinished()
{
    QNetworkReply *reply = m_get;
    m_get = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    if (m_done && !m_closing)
        return;
    const quint64 number = m_polls; // one GET at a time: this one
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // A 400 means the server no longer knows the session: it is over.
        if (m_closing)
            return;
        fail(QStringLiteral("transport error"), QStringLiteral("xhr poll error: ") + replyProblem(reply));
        return;
    }
    const QByteArray body = reply->readAll();
    auto packets = EngineIoPacket::decodePayload(body);
    if (!packets && !m_closing) {
        fail(QStringLiteral("parse error"), QStringLiteral("parse error"));
        return;
    }
    QPointer<PollingTransport> self(this);
    for (const EngineIoPacket &packet : packets.value_or(QList<EngineIoPacket>())) {
        if (m_closing) {
            // A shutdown, maybe from inside this loop: the server sent these
            // before it saw our last packets.
            if (packet.type == EngineIoPacket::Message)
                Q_EMIT packetReceived(packet);
        } else if (packet.type == EngineIoPacket::Open) {
            if (!m_sid.isEmpty())
                continue;
            auto handshake = EngineIoHandshake::parse(packet.data);
            if (!handshake) {
                fail(QStringLiteral("parse error"), QStringLiteral("parse error"));
                return;
            }
            m_sid = handshake->sid;
            m_maxPayload = handshake->maxPayload;
            Q_EMIT opened(*handshake);
        } else if (m_sid.isEmpty()) {
            fail(QStringLiteral("parse error"), QStringLiteral("parse error"));
            return;
        } else {
            Q_EMIT packetReceived(packet);
        }
        if (!self || (m_done && !m_closing))
            return;
    }
    if (m_closing) {
        // Polled until the close, so that nothing the server still writes
        // stays behind.
        if (m_closeAfterPoll && number >= m_closeAfterPoll)
            sendClose();
        else
            poll();
        return;
    }
    if (m_sid.isEmpty()) {
        fail(QStringLiteral("parse error"), QStringLiteral("parse error"));
        return;
    }
    poll();
    flush();
}

void PollingTransport::send(const QList<QByteArray> &packets)
{
    if (m_done && !m_closing)
        return;
    m_outbox.append(packets);
    flush();
}

void PollingTransport::flush()
{
    if (m_post || m_outbox.isEmpty() || m_sid.isEmpty() || !m_network)
        return;
    // Batch up to the server's limit, counted as the reference client does
    // (bytes, plus one per separator); a single oversized packet goes alone.
    QList<QByteArray> batch;
    qint64 size = 0;
    while (!m_outbox.isEmpty()) {
        const qint64 next = m_outbox.first().size() + (batch.isEmpty() ? 0 : 1);
        if (!batch.isEmpty() && size + next > m_maxPayload)
            break;
        size += next;
        batch.append(m_outbox.takeFirst());
    }
    QNetworkRequest req = request();
    req.setRawHeader("Content-Type", "text/plain;charset=UTF-8");
    m_post = m_network->post(req, EngineIoPacket::encodePayload(batch));
    limitSize(m_post, [this] {
        dropReply(m_post);
        if (m_closing)
            finishShutdown();
        else
            fail(QStringLiteral("transport error"), QStringLiteral("xhr post error: payload too large"));
    });
    QObject::connect(m_post, &QNetworkReply::finished, this, &PollingTransport::onPostFinished);
}

void PollingTransport::onPostFinished()
{
    QNetworkReply *reply = m_post;
    m_post = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && status == 200;
    if (m_closing) {
        if (!ok || m_closeSent)
            finishShutdown();
        else
            flushClosing();
        return;
    }
    if (m_done)
        return;
    if (!ok) {
        fail(QStringLiteral("transport error"), QStringLiteral("xhr post error: ") + replyProblem(reply));
        return;
    }
    flush();
}

void PollingTransport::flushClosing()
{
    if (m_post)
        return;
    if (!m_outbox.isEmpty()) {
        flush();
        return;
    }
    // The close goes in a POST of its own once everything else has been taken:
    // the server handles a namespace's leave a tick after the packet, so a
    // close in the same payload would overtake it. And it waits for a poll
    // made after that (or a moment, as the poll finds nothing): what the
    // server wrote on our last packets waits for a poll, and a close would
    // throw it away.
    if (m_closeAfterPoll)
        return;
    m_closeAfterPoll = m_polls + 1;
    if (!m_get)
        poll();
    QTimer::singleShot(kSettleMs, this, &PollingTransport::sendClose);
}

void PollingTransport::sendClose()
{
    if (m_closeSent || !m_closing)
        return;
    m_closeSent = true;
    m_outbox.append(EngineIoPacket::encode(EngineIoPacket::Close));
    flush();
}

void PollingTransport::fail(const QString &reason, const QString &detail)
{
    if (m_done)
        return;
    m_done = true;
    dropReply(m_get);
    Q_EMIT failed(reason, detail);
}

void PollingTransport::shutdown(bool graceful)
{
    const bool wasDone = m_done;
    m_done = true;
    if (!graceful) {
        QObject::disconnect(this, nullptr, nullptr, nullptr);
        finishShutdown();
        return;
    }
    QObject::disconnect(this, &EngineIoTransport::opened, nullptr, nullptr);
    QObject::disconnect(this, &EngineIoTransport::failed, nullptr, nullptr);
    if (wasDone || m_sid.isEmpty() || !m_network) {
        QMetaObject::invokeMethod(this, &PollingTransport::finishShutdown, Qt::QueuedConnection);
        return;
    }
    // Tell the server the session is over ("1"), after whatever is queued. The
    // pending GET stays until then: a GET that vanishes first would end the
    // session on the server before our last packets arrive.
    m_closing = true;
    QTimer::singleShot(kSettleMs + kCloseGraceMs, this, &PollingTransport::finishShutdown);
    flushClosing();
}

void PollingTransport::finishShutdown()
{
    if (m_finished)
        return;
    m_finished = true;
    m_closing = false;
    m_outbox.clear();
    dropReply(m_get);
    dropReply(m_post);
    Q_EMIT closed();
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    deleteLater();
}
