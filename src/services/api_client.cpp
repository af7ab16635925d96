/*
 * Sends HTTP requests as coroutines and turns the outcome into a response or an exception. send()
 * completes the request with default headers and limits, runs the hook, then uses Qt's network
 * manager, or upload() when the request carries a form. On both ways an ExchangeClock enforces the
 * time limits and an optional HttpTransfer reports progress and allows cancelling. Clock and
 * transfer end an exchange by the same abort, so the checks afterwards work out who caused it. An
 * HTTP error status is returned as a response, not thrown.
 */
#include "services/api_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include "services/exchange_clock.h"
#include "services/json_text.h"
#include "services/multipart_body.h"
#include "services/upload_exchange.h"

using namespace std::chrono;

QString HttpError::kindName() const
{
    switch (m_kind) {
    case Kind::Timeout: return QStringLiteral("TimeoutError");
    case Kind::Connection: return QStringLiteral("ConnectionError");
    case Kind::Format: return QStringLiteral("FormatError");
    }
    return QStringLiteral("HttpError");
}

// Decodes by the charset parameter of the content type: Charset="GBK" loses its first 8 characters
// and the quotes and leaves GBK. A missing or unknown charset falls back to UTF-8.
QString HttpResponse::text() const
{
    QByteArray charset;
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.toLower().startsWith("charset="))
            charset = p.mid(8).trimmed().replace('"', "");
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

QJsonValue HttpResponse::json() const
{
    QString error;
    // The parser wants UTF-8, so a body with a declared charset is converted first. Otherwise the
    // bytes go in untouched, without a decoding that would replace malformed sequences.
    const QByteArray utf8 = contentType.toLower().contains("charset=") ? text().toUtf8() : body;
    const auto value = JsonText::parse(utf8, &error);
    if (!value)
        throw HttpError(HttpError::Kind::Format, QStringLiteral("响应不是有效的JSON: ") + error);
    return *value;
}

QJsonObject HttpResponse::jsonObject() const
{
    const QJsonValue value = json();
    if (!value.isObject())
        throw HttpError(HttpError::Kind::Format, QStringLiteral("响应不是JSON对象"));
    return value.toObject();
}

void HttpTransfer::cancel()
{
    if (m_cancelled)
        return;
    // Set before the abort, because aborting can resume the waiting coroutine at once, and that
    // reads this flag.
    m_cancelled = true;
    if (m_abort) {
        // Moved out before the call: the resumed coroutine clears m_abort, which would otherwise
        // destroy the function while it runs.
        const std::function<void()> abort = std::move(m_abort);
        m_abort = nullptr;
        abort();
    }
}

void HttpTransfer::report(qint64 written, qint64 total) const
{
    if (m_progress)
        m_progress(written, total);
}

namespace {

QNetworkAccessManager *sharedNetwork()
{
    // The application object owns the manager. The QPointer turns null when that is destroyed, so
    // a later application gets a new manager instead of a dangling one.
    static QPointer<QNetworkAccessManager> network;
    if (!network) {
        network = new QNetworkAccessManager(QCoreApplication::instance());
        network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return network;
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

ApiClient::ApiClient(Options options, QNetworkAccessManager *network)
    : m_options(std::move(options)),
      m_network(network)
{
}

ApiClient &ApiClient::instance()
{
    static ApiClient client;
    return client;
}

QUrl ApiClient::url(const QString &pathAndQuery) const
{
    // Plain joining, with no separator added and nothing encoded: the caller supplies the slash
    // and builds variable parts with segment() and query(). Strict mode makes a malformed result
    // an invalid URL rather than a repaired one.
    return QUrl(m_options.baseUrl + pathAndQuery, QUrl::StrictMode);
}

QString ApiClient::segment(const QString &id)
{
    // Percent-encoding leaves dots as they are, and as a path segment these two would mean the
    // current or parent directory. Other ids stay one segment: a/b becomes a%2Fb.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw AppError(QStringLiteral("无效的ID: ") + id);
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString ApiClient::queryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString ApiClient::query(const QList<std::pair<QString, QString>> &items)
{
    // Keeps order and duplicates and adds no question mark. The pairs (q, "a b") and (n, "1") give
    // q=a%20b&n=1; an empty list gives an empty string.
    QStringList parts;
    for (const auto &[key, value] : items)
        parts << queryValue(key) + QLatin1Char('=') + queryValue(value);
    return parts.join(QLatin1Char('&'));
}

QString ApiClient::describeHeaders(const HttpHeaders &headers)
{
    QStringList parts;
    for (const auto &[name, value] : headers) {
        // Leaves the credentials out of the description, whatever the letter case of the name.
        if (sameName(name, "Authorization"))
            continue;
        parts << QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromUtf8(value);
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void ApiClient::setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        if (sameName(header.first, name)) {
            // Replaces the value of the first match in place, keeping the spelling of its name.
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QCoro::Task<HttpResponse> ApiClient::send(HttpRequest request)
{
    for (const auto &[name, value] : m_options.defaultHeaders) {
        // A header set on the request wins over the default of the same name.
        const bool named = std::any_of(request.headers.begin(), request.headers.end(),
                                       [&](const auto &h) { return sameName(h.first, name); });
        if (!named)
            request.headers.append({name, value});
    }
    if (!request.limits)
        request.limits = m_options.defaultLimits;
    // Runs after the defaults are merged, so the hook sees the headers and limits in their
    // completed form.
    if (m_options.beforeSend)
        m_options.beforeSend(request);

    // Copied now, because the request may be moved into upload(). A transfer cancelled beforehand
    // ends here without any network traffic.
    const std::shared_ptr<HttpTransfer> transfer = request.transfer;
    if (transfer && transfer->isCancelled())
        throw HttpCancelled();
    if (request.form)
        co_return co_await upload(std::move(request));

    QNetworkRequest net(request.url);
    // Set on the request too, since a manager passed in may have another policy. A redirect
    // therefore comes back as an ordinary 3xx response.
    net.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        net.setRawHeader(name, value);

    QNetworkAccessManager *network = m_network ? m_network : sharedNetwork();
    QNetworkReply *reply = request.body ? network->sendCustomRequest(net, request.method, *request.body)
                                        : network->sendCustomRequest(net, request.method);
    auto *clock = new ExchangeClock(
        *request.limits, [reply] { reply->abort(); }, reply);
    QObject::connect(reply, &QNetworkReply::encrypted, clock, &ExchangeClock::connected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, clock, [clock, transfer](qint64 sent, qint64 total) {
        // The encrypted signal comes just with TLS; on a plain connection the first body bytes
        // sent prove that it stands.
        if (sent > 0)
            clock->connected();
        clock->progressed();
        if (transfer)
            transfer->report(sent, total);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, clock, &ExchangeClock::progressed);
    if (transfer) {
        // The transfer can outlive the reply, so its abort function holds a guarded pointer.
        QPointer<QNetworkReply> guard(reply);
        transfer->m_abort = [guard] {
            if (guard)
                guard->abort();
        };
    }
    QObject::connect(reply, &QNetworkReply::requestSent, clock, &ExchangeClock::sent);
    // Incoming headers or data also prove that the request went out, so they count as sent as
    // well.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, clock, &ExchangeClock::sent);
    QObject::connect(reply, &QNetworkReply::readyRead, clock, &ExchangeClock::sent);
    co_await reply;
    // The coroutine resumes from within the reply's finished signal, where deleting the reply
    // directly would pull it from under its own emission.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });
    if (transfer) {
        transfer->m_abort = nullptr;
        // A cancel that came too late to stop the reply is ignored and the result is still
        // delivered.
        if (transfer->isCancelled() && reply->error() == QNetworkReply::OperationCanceledError)
            throw HttpCancelled();
    }

    // Must precede the connection check, which would report the clock's abort as a failed
    // connection.
    if (clock->expired())
        throw HttpError(HttpError::Kind::Timeout, clock->expiredText());
    // A 404 has a status and error 203, above the limit of 201, and is returned. A connection lost
    // after a 200 header has a status too, but its low error code makes it throw.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 200 are the transport's (connection, TLS, proxy); the others
    // stand for an HTTP status, which is a reply like any other.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
        throw HttpError(HttpError::Kind::Connection, QStringLiteral("连接失败: ") + reply->errorString());

    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return response;
}

QCoro::Task<HttpResponse> ApiClient::upload(HttpRequest request)
{
    // The reference stays valid across the await because the request, taken by value, lives in the
    // coroutine's frame.
    const MultipartForm &form = *request.form;
    auto *body = new MultipartBody(form.fields, form.fileField, form.filePath, form.fileName, form.fileContentType);
    QString error;
    if (!body->openFile(&error)) {
        // No exchange has received the body yet, so it is deleted here.
        delete body;
        throw AppError(QStringLiteral("无法读取文件: ") + form.filePath + QStringLiteral(" (") + error
                       + QLatin1Char(')'));
    }
    auto *exchange = new UploadExchange(request.method, request.url, request.headers, body);
    // Releases the exchange on return and on each throw below, deferred because the code may be
    // running inside one of its signals.
    std::unique_ptr<UploadExchange, void (*)(UploadExchange *)> owned(exchange,
                                                                      [](UploadExchange *e) { e->deleteLater(); });
    auto *clock = new ExchangeClock(
        *request.limits, [exchange] { exchange->abort(); }, exchange);
    QObject::connect(exchange, &UploadExchange::connectedToServer, clock, &ExchangeClock::connected);
    QObject::connect(exchange, &UploadExchange::requestWritten, clock, &ExchangeClock::sent);
    const std::shared_ptr<HttpTransfer> transfer = request.transfer;
    QObject::connect(exchange, &UploadExchange::progressed, clock, [clock, transfer](qint64 written, qint64 total) {
        clock->progressed();
        if (transfer)
            transfer->report(written, total);
    });
    if (transfer) {
        QPointer<UploadExchange> guard(exchange);
        transfer->m_abort = [guard] {
            if (guard)
                guard->abort();
        };
    }
    // Started after the connections are made, so that no early signal is missed.
    exchange->start();
    // The exchange may already have finished inside start(). Waiting then for a signal that has
    // passed would never end.
    if (!exchange->isFinished())
        co_await qCoro(exchange, &UploadExchange::finished);
    if (transfer) {
        transfer->m_abort = nullptr;
        // Same order as in send(): cancelled, timed out, then failed. An upload that completed
        // despite a late cancel returns its response.
        if (transfer->isCancelled() && !exchange->failure().isEmpty())
            throw HttpCancelled();
    }

    if (clock->expired())
        throw HttpError(HttpError::Kind::Timeout, clock->expiredText());
    if (!exchange->failure().isEmpty())
        throw HttpError(HttpError::Kind::Connection, QStringLiteral("连接失败: ") + exchange->failure());
    co_return exchange->response();
}
