/*
 * Sends HTTP requests as coroutines and hands back the reply whatever its status, throwing when
 * the exchange itself fails. send completes the request with the client's defaults, then takes one
 * of two ways: a form is streamed by upload, and the rest goes through an access manager, by
 * default one living on its own thread. There the reply's signals drive a clock, and the collected
 * result is posted back to the application's thread, where it resumes the coroutine. Both ways
 * judge the outcome in the same order: cancelled, expired, too large, connection failed, reply.
 */
#include "net/api_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>
#include <coroutine>

#include "net/exchange_clock.h"
#include "net/multipart_body.h"
#include "net/upload_exchange.h"
#include "utils/json_text.h"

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

HttpError HttpError::tooLarge(qint64 limit)
{
    // Whole units, rounded down: 64 << 20 reads "64 MB", 512 << 10 reads "512 KB".
    const QString bound = limit >= (1 << 20) ? QStringLiteral("%1 MB").arg(limit >> 20)
                                             : QStringLiteral("%1 KB").arg(limit >> 10);
    return HttpError(Kind::Format, QStringLiteral("响应过大: 超过") + bound);
}

QString HttpResponse::text() const
{
    QByteArray charset;
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        // Only the comparison is lowercased; the name is cut from the original text after the 8
        // characters of "charset=", and its quotes are dropped.
        if (p.toLower().startsWith("charset="))
            charset = p.mid(8).trimmed().replace('"', "");
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        // A charset name the decoder does not know falls through to UTF-8.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

QJsonValue HttpResponse::json() const
{
    QString error;
    // The parser is given UTF-8, so the body is converted only when a charset is named and
    // otherwise passed on untouched.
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
    // Set before aborting, so that the awaiting coroutine finds it when it resumes. Without a
    // running exchange this flag is the whole effect, and send checks it before anything goes out.
    m_cancelled = true;
    if (m_abort) {
        // Moved out before the call: the resumed coroutine clears m_abort, which could otherwise
        // destroy the function while it is still running.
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

// The shared access manager runs on a thread of its own. Qt takes a request's
// body through the thread that sent the request, so one sent from the UI
// thread would wait for every repaint before it leaves.
class NetworkThread : public QObject
{
public:
    static QNetworkAccessManager *network()
    {
        // Becomes null when the application object deletes its child, so a later call builds a new
        // holder instead of using a dangling pointer.
        static QPointer<NetworkThread> holder;
        if (!holder)
            holder = new NetworkThread(QCoreApplication::instance());
        return holder->m_network;
    }

    ~NetworkThread() override
    {
        QNetworkAccessManager *network = m_network;
        // The manager has to be deleted on the thread it lives on while that event loop still
        // runs; the blocking call completes this before quit ends the loop.
        QMetaObject::invokeMethod(network, [network] { delete network; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    explicit NetworkThread(QObject *parent) : QObject(parent)
    {
        m_thread.setObjectName(QStringLiteral("network"));
        // Created without a parent, since Qt refuses to move an object that has one to another
        // thread.
        m_network = new QNetworkAccessManager;
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network->moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QNetworkAccessManager *m_network = nullptr;
};

// What the network thread hands back of one exchange.
struct ExchangeEnd {
    // Stays invalid when no HTTP status was received, which send reports as a connection failure.
    QVariant status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QByteArray body;
    QByteArray contentType;
    bool expired = false;
    QString expiredText;
    bool tooLarge = false;
};

// One exchange as both threads see it: the network side holds the reply, the
// caller's side gets the end and resumes the waiting coroutine at once (a
// queued resumption would wait behind the next repaint).
struct Exchange {
    QPointer<QNetworkReply> reply; // network side
    bool tooLarge = false; // network side
    std::optional<ExchangeEnd> end; // caller's side
    std::coroutine_handle<> waiting;

    void finish(ExchangeEnd e)
    {
        // Stored before resuming, because await_resume reads it. The handle is emptied as it is
        // taken, so the coroutine is resumed at most once.
        end = std::move(e);
        if (const std::coroutine_handle<> h = std::exchange(waiting, {}))
            h.resume();
    }
};

// Holds a plain pointer (the coroutine keeps the exchange): an awaiter with a
// destructor of its own is not safe as a co_await temporary with this compiler.
struct ExchangeAwaiter {
    Exchange *exchange;
    // True when finish ran before the co_await, in which case the coroutine goes on without
    // suspending. No lock guards end and waiting: this relies on send being called on the
    // application's thread, where finish runs too.
    bool await_ready() const noexcept { return exchange->end.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { exchange->waiting = h; }
    // Moves the result out, so an exchange can be awaited only once.
    ExchangeEnd await_resume() const { return std::move(*exchange->end); }
};

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");

} // namespace

ApiClient::ApiClient() : ApiClient(Options{}) { }

// A null network is kept as it is; send then picks the shared manager, so constructing a client
// starts no thread.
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
    // The two strings are joined as they stand, so the slash between them must come from one of
    // them. Strict parsing makes a badly encoded path an invalid URL instead of silently repairing
    // it.
    return QUrl(m_options.baseUrl + pathAndQuery, QUrl::StrictMode);
}

QString ApiClient::segment(const QString &id)
{
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw AppError(QStringLiteral("无效的ID: ") + id);
    // Slashes are encoded as well: "a/b" becomes "a%2Fb" and remains one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString ApiClient::queryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString ApiClient::query(const QList<std::pair<QString, QString>> &items)
{
    QStringList parts;
    // Order and repeated keys are kept; ("q", "a&b") becomes "q=a%26b", and an empty list gives an
    // empty string.
    for (const auto &[key, value] : items)
        parts << queryValue(key) + QLatin1Char('=') + queryValue(value);
    return parts.join(QLatin1Char('&'));
}

HttpHeader ApiClient::authorization(const QString &token)
{
    return {kAuthorization, "Bearer " + token.toUtf8()};
}

QString ApiClient::describeHeaders(const HttpHeaders &headers)
{
    QStringList parts;
    for (const auto &[name, value] : headers) {
        // Leaves out the whole header, name included, in whatever case it is written.
        if (sameName(name, kAuthorization))
            continue;
        parts << QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromUtf8(value);
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void ApiClient::setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    // Replaces the first match in place and stops, so a later duplicate of the name would keep its
    // value.
    for (auto &header : headers) {
        if (sameName(header.first, name)) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

void ApiClient::setHeader(HttpHeaders &headers, const HttpHeader &header)
{
    setHeader(headers, header.first, header.second);
}

// Takes the request by value, so the coroutine owns it while suspended, even after the caller's
// own copy is gone.
QCoro::Task<HttpResponse> ApiClient::send(HttpRequest request)
{
    for (const auto &[name, value] : m_options.defaultHeaders) {
        // The request's own header wins in any case: "content-type" keeps a default "Content-Type"
        // out.
        const bool named = std::any_of(request.headers.begin(), request.headers.end(),
                                       [&](const auto &h) { return sameName(h.first, name); });
        if (!named)
            request.headers.append({name, value});
    }
    // Limits are taken as a whole, not merged: a request that sets only idle gets none of the
    // default's other limits.
    if (!request.limits)
        request.limits = m_options.defaultLimits;
    // The hook sees the completed request and may change it, but it must leave limits set, since
    // they are dereferenced below.
    if (m_options.beforeSend)
        m_options.beforeSend(request);

    const std::shared_ptr<HttpTransfer> transfer = request.transfer;
    if (transfer && transfer->isCancelled())
        throw HttpCancelled();
    if (request.form)
        co_return co_await upload(std::move(request));

    QNetworkRequest net(request.url);
    // Repeated for each request because a manager passed to the constructor may follow redirects
    // by default. A 3xx status therefore comes back as an ordinary reply.
    net.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        net.setRawHeader(name, value);

    QNetworkAccessManager *network = m_network ? m_network : NetworkThread::network();
    // Shared by the coroutine and the callbacks on the network side, so it lasts until the last of
    // them is done.
    const auto exchange = std::make_shared<Exchange>();
    // ApiClient serves the UI thread: what the network thread reports runs there.
    const auto toCaller = [](std::function<void()> fn) {
        // Runs at once when already on the application's thread and is queued otherwise. The queue
        // keeps its order, so progress posted earlier is reported before the end arrives.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn));
    };
    const auto start = [exchange, network, net, method = request.method, body = request.body,
                        limits = *request.limits, transfer, toCaller, maxReply = m_options.maxReplyBytes] {
        QNetworkReply *reply = body ? network->sendCustomRequest(net, method, *body)
                                    : network->sendCustomRequest(net, method);
        exchange->reply = reply;
        // A child of the reply, so it is deleted along with it. On expiry it only aborts; the
        // finished handler then asks it whether and why time ran out.
        auto *clock = new ExchangeClock(
            limits, [reply] { reply->abort(); }, reply);
        QObject::connect(reply, &QNetworkReply::encrypted, clock, &ExchangeClock::connected);
        QObject::connect(reply, &QNetworkReply::uploadProgress, clock,
                         [clock, transfer, toCaller](qint64 sent, qint64 total) {
                             // The encrypted signal comes only with TLS; over plain HTTP the first
                             // bytes sent show that the connection stands.
                             if (sent > 0)
                                 clock->connected();
                             clock->progressed();
                             if (transfer)
                                 toCaller([transfer, sent, total] { transfer->report(sent, total); });
                         });
        QObject::connect(reply, &QNetworkReply::downloadProgress, clock, &ExchangeClock::progressed);
        // The body is held whole until it ends: past the limit it is dropped
        // (its announced length tells early).
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [exchange, reply, maxReply](qint64 received, qint64 total) {
                             // An unknown length is reported as -1, so then only the received
                             // bytes count; a body of exactly maxReply bytes passes. The flag is
                             // set before abort because finished can fire inside that call and
                             // reads it.
                             if ((received > maxReply || total > maxReply) && !exchange->tooLarge) {
                                 exchange->tooLarge = true;
                                 reply->abort();
                             }
                         });
        // Whichever of these three comes first marks the request as written, since headers or data
        // coming in imply it; sent can thus be called repeatedly.
        QObject::connect(reply, &QNetworkReply::requestSent, clock, &ExchangeClock::sent);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, clock, &ExchangeClock::sent);
        QObject::connect(reply, &QNetworkReply::readyRead, clock, &ExchangeClock::sent);
        // An abort ends here as well, so time-outs, cancels, oversized replies and network errors
        // share this one way out. All that the caller's side needs is copied before the reply
        // goes.
        QObject::connect(reply, &QNetworkReply::finished, reply, [exchange, reply, clock, toCaller] {
            ExchangeEnd end;
            end.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            end.error = reply->error();
            end.errorString = reply->errorString();
            end.body = reply->readAll();
            end.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            end.expired = clock->expired();
            end.expiredText = clock->expiredText();
            end.tooLarge = exchange->tooLarge;
            if (end.tooLarge)
                end.body.clear();
            // Deferred, because this handler runs inside a signal of the reply itself.
            reply->deleteLater();
            toCaller([exchange, end = std::move(end)]() mutable { exchange->finish(std::move(end)); });
        });
    };
    // The manager and its replies may be used only on the manager's thread.
    if (network->thread() == QThread::currentThread())
        start();
    else
        QMetaObject::invokeMethod(network, start);
    if (transfer) {
        transfer->m_abort = [exchange, network] {
            // Queued behind start on the same object, so the reply exists by the time this runs.
            // It may also have finished and been deleted, which the QPointer shows.
            QMetaObject::invokeMethod(network, [exchange] {
                if (exchange->reply)
                    exchange->reply->abort();
            });
        };
    }
    ExchangeEnd end = co_await ExchangeAwaiter{exchange.get()};
    if (transfer) {
        transfer->m_abort = nullptr;
        // Both conditions are needed: after a cancel that came too late the error is a different
        // one, and the reply is still returned.
        if (transfer->isCancelled() && end.error == QNetworkReply::OperationCanceledError)
            throw HttpCancelled();
    }

    // Expiry and the size limit both end in an abort, whose OperationCanceledError (5) lies below
    // ContentAccessDenied (201). They have to be told apart here, or the test further down would
    // call them connection failures.
    if (end.expired)
        throw HttpError(HttpError::Kind::Timeout, end.expiredText);
    if (end.tooLarge)
        throw HttpError::tooLarge(m_options.maxReplyBytes);
    // Errors below 200 are the transport's (connection, TLS, proxy); the others
    // stand for an HTTP status, which is a reply like any other.
    if (!end.status.isValid() || (end.error != QNetworkReply::NoError && end.error < QNetworkReply::ContentAccessDenied))
        throw HttpError(HttpError::Kind::Connection, QStringLiteral("连接失败: ") + end.errorString);

    // A 404 gets this far with ContentNotFoundError (203) and is returned with its status and
    // body.
    HttpResponse response;
    response.status = end.status.toInt();
    response.body = std::move(end.body);
    response.contentType = std::move(end.contentType);
    co_return response;
}

QCoro::Task<HttpResponse> ApiClient::upload(HttpRequest request)
{
    // Refers into request, which lives in the coroutine's frame and so outlasts the waiting below.
    const MultipartForm &form = *request.form;
    auto *body = new MultipartBody(form.fields, form.fileField, form.filePath, form.fileName, form.fileContentType);
    QString error;
    // Opened before any exchange exists, so an unreadable file fails without a connection, and
    // body is deleted by hand.
    if (!body->openFile(&error)) {
        delete body;
        throw AppError(QStringLiteral("无法读取文件: ") + form.filePath + QStringLiteral(" (") + error
                       + QLatin1Char(')'));
    }
    auto *exchange =
        new UploadExchange(request.method, request.url, request.headers, body, m_options.maxReplyBytes);
    // Releases the exchange on return and on each throw below. Deletion is deferred because the
    // coroutine may be resumed from within the exchange's own signal; the clock is its child and
    // stays readable until then.
    std::unique_ptr<UploadExchange, void (*)(UploadExchange *)> owned(exchange,
                                                                      [](UploadExchange *e) { e->deleteLater(); });
    auto *clock = new ExchangeClock(
        *request.limits, [exchange] { exchange->abort(); }, exchange);
    QObject::connect(exchange, &UploadExchange::connectedToServer, clock, &ExchangeClock::connected);
    QObject::connect(exchange, &UploadExchange::requestWritten, clock, &ExchangeClock::sent);
    const std::shared_ptr<HttpTransfer> transfer = request.transfer;
    // Each step counts as activity for the clock. The exchange is created on the calling thread,
    // so progress is reported directly, without the hop that send needs.
    QObject::connect(exchange, &UploadExchange::progressed, clock, [clock, transfer](qint64 written, qint64 total) {
        clock->progressed();
        if (transfer)
            transfer->report(written, total);
    });
    if (transfer) {
        // The transfer handle can outlive the exchange, so the abort checks that it still exists.
        QPointer<UploadExchange> guard(exchange);
        transfer->m_abort = [guard] {
            if (guard)
                guard->abort();
        };
    }
    exchange->start();
    // start may already have finished the exchange; waiting for a signal that has been emitted
    // would never end.
    if (!exchange->isFinished())
        co_await qCoro(exchange, &UploadExchange::finished);
    if (transfer) {
        transfer->m_abort = nullptr;
        // A cancel counts only if the exchange failed; a reply completed before it is returned.
        // This comes ahead of the failure test below, which would report the abort as a lost
        // connection.
        if (transfer->isCancelled() && !exchange->failure().isEmpty())
            throw HttpCancelled();
    }

    if (clock->expired())
        throw HttpError(HttpError::Kind::Timeout, clock->expiredText());
    if (exchange->replyTooLarge())
        throw HttpError::tooLarge(m_options.maxReplyBytes);
    if (!exchange->failure().isEmpty())
        throw HttpError(HttpError::Kind::Connection, QStringLiteral("连接失败: ") + exchange->failure());
    co_return exchange->response();
}
