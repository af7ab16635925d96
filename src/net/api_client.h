#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "utils/app_error.h"

class QNetworkAccessManager;

// A failure of the exchange itself rather than a reply: the time ran out, the
// connection failed or broke, or the reply was not the JSON it should be.
class HttpError : public AppError
{
public:
    enum class Kind { Timeout, Connection, Format };

    HttpError(Kind kind, QString message) : AppError(std::move(message)), m_kind(kind) { }
    Kind kind() const { return m_kind; }
    // A short name of the kind for console lines.
    QString kindName() const;
    // A reply body beyond the client's limit (a Format error).
    static HttpError tooLarge(qint64 limit);

private:
    Kind m_kind;
};

// A reply the server refused: its status beside the message, so that callers
// can tell a refusal (413, 500, ...) without reading the body.
class HttpStatusError : public AppError
{
public:
    HttpStatusError(int status, QString message) : AppError(std::move(message)), m_status(status) { }
    int status() const { return m_status; }

private:
    int m_status;
};

// The exchange was stopped through its HttpTransfer before a reply came.
class HttpCancelled : public AppError
{
public:
    HttpCancelled() : AppError(QStringLiteral("请求已取消")) { }
};

// Time limits of one exchange, each measured by our own clock and scaled by
// TimeScale. whole: from the start to the last byte of the reply. connect: until
// the connection stands; send: until the request is written; receive: from then
// to the last byte of the reply.
struct HttpLimits {
    std::optional<std::chrono::milliseconds> whole;
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;
    // idle: as long as this without a byte going out or coming in.
    std::optional<std::chrono::milliseconds> idle;

    static HttpLimits none() { return {}; }
    static HttpLimits idleFor(std::chrono::milliseconds limit)
    {
        HttpLimits l;
        l.idle = limit;
        return l;
    }
    static HttpLimits total(std::chrono::milliseconds limit)
    {
        HttpLimits l;
        l.whole = limit;
        return l;
    }
    static HttpLimits phases(std::optional<std::chrono::milliseconds> connect,
                             std::optional<std::chrono::milliseconds> send,
                             std::optional<std::chrono::milliseconds> receive)
    {
        HttpLimits l;
        l.connect = connect;
        l.send = send;
        l.receive = receive;
        return l;
    }
};

using HttpHeader = std::pair<QByteArray, QByteArray>;
using HttpHeaders = QList<HttpHeader>;

// A multipart form: text fields, then one file streamed from disk.
struct MultipartForm {
    QList<std::pair<QString, QString>> fields;
    QString fileField;
    QString filePath;
    QString fileName; // the part's file name
    QByteArray fileContentType = "application/octet-stream";
};

// A handle on one exchange for code other than the one awaiting it: the
// request body's progress as it is written, and a cancel that stops the
// exchange (the awaiting call then raises HttpCancelled). A reply that is
// complete before the cancel stands. Shared between the two sides.
class HttpTransfer
{
public:
    // bytes of the request body written so far, and its whole size.
    using Progress = std::function<void(qint64 written, qint64 total)>;

    explicit HttpTransfer(Progress progress = {}) : m_progress(std::move(progress)) { }

    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    friend class ApiClient;
    void report(qint64 written, qint64 total) const;

    Progress m_progress;
    bool m_cancelled = false;
    // Stops the running exchange; set while one runs.
    std::function<void()> m_abort;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers; // exactly these (besides the transport's own)
    std::optional<QByteArray> body; // sent as it is, also with DELETE
    std::optional<MultipartForm> form; // instead of body
    std::optional<HttpLimits> limits; // the client's defaults when unset
    std::shared_ptr<HttpTransfer> transfer; // optional
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;

    bool isSuccess() const { return status >= 200 && status < 300; }
    // The body decoded by the charset that Content-Type names, UTF-8 when none.
    QString text() const;
    // The body as a JSON object; raises HttpError(Format) for anything else.
    QJsonObject jsonObject() const;
    // The body as any JSON value; raises HttpError(Format).
    QJsonValue json() const;
};

// The one HTTP layer under every REST service. Redirects are not followed, so
// a request (and its token) never goes anywhere but where it was addressed.
class ApiClient
{
public:
    static constexpr qint64 kMaxReplyBytes = qint64(64) << 20;

    struct Options {
        QString baseUrl; // prefix for paths given to url()
        HttpHeaders defaultHeaders; // added where the request does not name them
        HttpLimits defaultLimits;
        // Runs before each request is sent (after the defaults are applied).
        std::function<void(HttpRequest &)> beforeSend;
        // The most a reply's body may hold; more ends the exchange with
        // HttpError::tooLarge. The largest real replies (a sync or memory
        // list of a thousand messages) are a few MiB. Files are downloaded
        // by FileDownload, to disk, and never come this way.
        qint64 maxReplyBytes = kMaxReplyBytes;
    };

    ApiClient();
    explicit ApiClient(Options options, QNetworkAccessManager *network = nullptr);
    static ApiClient &instance();

    Options &options() { return m_options; }
    const Options &options() const { return m_options; }

    // Sends the request and completes with the reply, whatever its status.
    // Raises HttpError for time-outs, connection failures and a body beyond
    // maxReplyBytes, HttpCancelled
    // when the request's transfer handle stopped it, AppError when the
    // upload's file cannot be read.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // baseUrl + path (path already encoded, may hold a query).
    QUrl url(const QString &pathAndQuery) const;

    // An id made safe for one path segment. Raises AppError for "." and "..",
    // which no encoding keeps from being read as a step up the path.
    static QString segment(const QString &id);
    // A query value, percent-encoded fully ("+" included).
    static QString queryValue(const QString &value);
    // "k1=v1&k2=v2" with fully encoded values.
    static QString query(const QList<std::pair<QString, QString>> &items);
    // The header that authorises a request with the device's token:
    // "Authorization": "Bearer " and the token. Only for the configured
    // server: the services address nothing else and no redirect is followed,
    // and FileDownload sends it only to the server's origin.
    static HttpHeader authorization(const QString &token);
    // A header list for console lines, without the Authorization value.
    static QString describeHeaders(const HttpHeaders &headers);
    // Adds or replaces one header.
    static void setHeader(HttpHeaders &headers, const QByteArray &name, const QByteArray &value);
    static void setHeader(HttpHeaders &headers, const HttpHeader &header);

private:
    // A multipart form goes over a connection of its own, streamed from disk.
    QCoro::Task<HttpResponse> upload(HttpRequest request);

    Options m_options;
    QNetworkAccessManager *m_network;
};
