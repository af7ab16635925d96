#include "net/file_download.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <thread>
#include <unistd.h>

#include "l10n/app_localizations.h"
#include "net/api_client.h"
#include "platform/process_alive.h"
#include "utils/time_scale.h"

namespace {

QNetworkAccessManager *sharedNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network) {
        network = new QNetworkAccessManager(QCoreApplication::instance());
        network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return network;
}

int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

AppError httpFailure(int status)
{
    return AppError(AppLocalizations::of().downloadFailedHttp(status));
}

const QString kStorageFailed = QStringLiteral("storage write failed");

// The process id in the name tells a killed process's leftovers from the
// temporaries of one still running (this one among them).
QString temporaryTemplate(const QString &folder)
{
    return folder + QStringLiteral("/.download-%1-XXXXXX.part").arg(QCoreApplication::applicationPid());
}

// Larger pieces of the reply per hand-over only add to what is held.
constexpr qint64 kChunk = 1024 * 1024;

// OpenSSL's MD5 is a good tenth faster than QCryptographicHash's, and a large
// download waits for its digest; Qt's serves where OpenSSL offers no MD5.
class Md5
{
public:
    Md5() : m_context(EVP_MD_CTX_new())
    {
        if (m_context && EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1) {
            EVP_MD_CTX_free(m_context);
            m_context = nullptr;
        }
    }
    ~Md5() { EVP_MD_CTX_free(m_context); }
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void add(const QByteArray &bytes)
    {
        if (m_context)
            EVP_DigestUpdate(m_context, bytes.constData(), static_cast<size_t>(bytes.size()));
        else
            m_fallback.addData(bytes);
    }

    QByteArray result()
    {
        if (!m_context)
            return m_fallback.result();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        return QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length));
    }

private:
    EVP_MD_CTX *m_context;
    QCryptographicHash m_fallback{QCryptographicHash::Md5};
};

} // namespace

// Hashes and writes the body on two threads, so that neither waits for the
// other nor holds up the user-interface thread. Created, fed and destroyed on
// that thread; the destructor stops both threads before anything they use goes.
class FileDownload::BodySink
{
public:
    // onRoom runs on the creating thread when room opens after takeRoom()
    // said no, or when a write failed.
    BodySink(int fd, std::function<void()> onRoom) : m_notifier(new QObject), m_onRoom(std::move(onRoom))
    {
        m_promise.start();
        m_drained = m_promise.future();
        m_hashLane.thread = std::thread([this] {
            run(m_hashLane, [this](const QByteArray &chunk) {
                m_hash.add(chunk);
                return true;
            });
        });
        m_writeLane.thread = std::thread([this, fd] {
            run(m_writeLane, [fd](const QByteArray &chunk) { return writeAll(fd, chunk); });
        });
    }

    ~BodySink()
    {
        abort();
        m_hashLane.thread.join();
        m_writeLane.thread.join();
        delete m_notifier; // drops a wake-up still queued
    }

    // Whether another chunk may be pushed; when not, onRoom follows later.
    bool takeRoom()
    {
        if (hasRoom())
            return true;
        m_waiting = true;
        // A lane may have made room between the check and the flag.
        if (hasRoom()) {
            m_waiting = false;
            return true;
        }
        return false;
    }

    void push(QByteArray chunk)
    {
        const qint64 n = chunk.size();
        {
            std::lock_guard lock(m_mutex);
            m_hashLane.chunks.push_back(chunk);
            m_writeLane.chunks.push_back(std::move(chunk));
        }
        m_pushed += n;
        m_hashLane.wake.notify_one();
        m_writeLane.wake.notify_one();
    }

    // After the last push: the lanes end once they have taken everything.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_hashLane.wake.notify_one();
        m_writeLane.wake.notify_one();
    }

    void abort()
    {
        {
            std::lock_guard lock(m_mutex);
            m_aborted = true;
        }
        m_hashLane.wake.notify_one();
        m_writeLane.wake.notify_one();
    }

    bool failed() const { return m_failed; }
    // True when everything pushed was hashed and written.
    QFuture<bool> drained() const { return m_drained; }
    // Once, after drained() gave true.
    QByteArray md5() { return m_hash.result(); }

private:
    struct Lane {
        std::deque<QByteArray> chunks;
        std::condition_variable wake;
        std::atomic<qint64> done{0};
        std::atomic<bool> complete{false}; // took everything pushed before close()
        std::thread thread;
    };

    static bool writeAll(int fd, const QByteArray &chunk)
    {
        const char *at = chunk.constData();
        qint64 left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            left -= n;
        }
        return true;
    }

    bool hasRoom() const { return m_pushed - std::min(m_hashLane.done.load(), m_writeLane.done.load()) < kInFlight; }

    void run(Lane &lane, const std::function<bool(const QByteArray &)> &consume)
    {
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock lock(m_mutex);
                lane.wake.wait(lock, [&] { return m_aborted || m_failed || m_closed || !lane.chunks.empty(); });
                if (m_aborted || m_failed || lane.chunks.empty()) {
                    lane.complete = !m_aborted && !m_failed;
                    break;
                }
                chunk = std::move(lane.chunks.front());
                lane.chunks.pop_front();
            }
            if (!consume(chunk)) {
                {
                    std::lock_guard lock(m_mutex);
                    m_failed = true;
                }
                m_hashLane.wake.notify_one();
                m_writeLane.wake.notify_one();
                wakeOwner();
                break;
            }
            lane.done += chunk.size();
            if (m_waiting && hasRoom() && m_waiting.exchange(false))
                wakeOwner();
        }
        if (--m_running == 0) {
            m_promise.addResult(m_hashLane.complete && m_writeLane.complete);
            m_promise.finish();
        }
    }

    void wakeOwner()
    {
        QMetaObject::invokeMethod(m_notifier, [this] { m_onRoom(); }, Qt::QueuedConnection);
    }

    QObject *m_notifier;
    std::function<void()> m_onRoom;
    std::mutex m_mutex;
    Lane m_hashLane;
    Lane m_writeLane;
    bool m_closed = false;
    bool m_aborted = false;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_waiting{false};
    std::atomic<qint64> m_pushed{0};
    std::atomic<int> m_running{2};
    Md5 m_hash;
    QPromise<bool> m_promise;
    QFuture<bool> m_drained;
};

FileDownload::FileDownload(QUrl url, Options options, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent),
      m_url(std::move(url)),
      m_options(std::move(options)),
      m_network(network ? network : sharedNetwork())
{
}

FileDownload::~FileDownload()
{
    if (m_reply)
        m_reply->abort();
}

bool FileDownload::isServerOrigin(const QUrl &url, const QUrl &server)
{
    const QString scheme = url.scheme().toLower();
    if (!isWebScheme(url) || scheme != server.scheme().toLower())
        return false;
    return url.host().compare(server.host(), Qt::CaseInsensitive) == 0
        && url.port(defaultPort(scheme)) == server.port(defaultPort(scheme));
}

QString FileDownload::transportErrorText(int networkError)
{
    switch (static_cast<QNetworkReply::NetworkError>(networkError)) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("network error: host not found");
    case QNetworkReply::TimeoutError: return QStringLiteral("timeout");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("cancelled");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("secure connection failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return QStringLiteral("network unavailable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError: return QStringLiteral("proxy connection failed");
    case QNetworkReply::ProtocolUnknownError: return QStringLiteral("unsupported address");
    default: break;
    }
    return networkError < QNetworkReply::ContentAccessDenied ? QStringLiteral("network error")
                                                            : QStringLiteral("protocol error");
}

int FileDownload::removeLeftovers(const QString &folder)
{
    static const QRegularExpression name(QStringLiteral("^\\.download-([0-9]{1,10})-[A-Za-z0-9]{6}\\.part$"));
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral(".download-*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (!match.hasMatch() || !entry.isFile() || entry.isSymLink())
            continue;
        if (!processAlive(match.captured(1).toLongLong()) && QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

void FileDownload::cancel()
{
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
    if (m_sink)
        m_sink->abort();
}

QCoro::Task<FileDownload::Result> FileDownload::run()
{
    const QUrl server(m_options.serverBaseUrl);
    const bool withToken = m_options.token && isServerOrigin(m_url, server);
    QUrl url = m_url;
    for (int hop = 0;; ++hop) {
        if (!isWebScheme(url))
            throw AppError(QStringLiteral("unsupported address"));
        if (m_cancelled)
            throw AppError(QStringLiteral("cancelled"));

        auto file = std::make_unique<QTemporaryFile>(temporaryTemplate(m_options.folder));
        if (!file->open())
            throw AppError(kStorageFailed);

        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (withToken) {
            const auto [name, value] = ApiClient::authorization(*m_options.token);
            request.setRawHeader(name, value);
        }
        QNetworkReply *reply = m_network->get(request);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) {
            // Only our own connections: this may run inside abort(), which
            // still has to reach the network's side of the request.
            QObject::disconnect(r, nullptr, r, nullptr);
            r->deleteLater();
        });
        reply->setReadBufferSize(kReadBuffer);
        m_reply = reply;

        qint64 received = 0;
        qint64 total = -1;
        int status = 0;
        bool timedOut = false;
        bool writeFailed = false;
        QTemporaryFile *out = file.get();

        // In this frame, not under the reply: the reply is deleted only later,
        // and a nested event loop may run before that.
        QTimer idle;
        idle.setSingleShot(true);
        connect(&idle, &QTimer::timeout, &idle, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        idle.start(TimeScale::scaled(m_options.connectLimit));
        const auto restartIdle = [&idle, this] {
            idle.start(TimeScale::scaled(m_options.receiveLimit));
        };
        // Takes what the reply holds while the sink has room; all of it once
        // the reply has finished (then it is no more than its read buffer).
        std::function<void(bool)> drain;
        BodySink sink(out->handle(), [&drain] { drain(false); });
        m_sink = &sink;
        const auto forgetSink = qScopeGuard([this] { m_sink = nullptr; });
        drain = [&, reply](bool all) {
            bool grew = false;
            while (reply->bytesAvailable() > 0) {
                // Only the body of a 200 is the file; anything else is drained.
                const bool keep = status == 200 && !writeFailed;
                if (keep && sink.failed()) {
                    writeFailed = true;
                    reply->abort();
                    return;
                }
                if (keep && !all && !sink.takeRoom())
                    break;
                QByteArray chunk = reply->read(std::min(reply->bytesAvailable(), kChunk));
                if (!keep || chunk.isEmpty())
                    continue;
                received += chunk.size();
                sink.push(std::move(chunk));
                grew = true;
            }
            if (grew)
                Q_EMIT progress(received, total);
        };
        connect(reply, &QNetworkReply::requestSent, reply, restartIdle);
        connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply, restartIdle] {
            restartIdle();
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            total = length.isValid() ? length.toLongLong() : -1;
        });
        connect(reply, &QNetworkReply::readyRead, reply, [&drain, restartIdle] {
            restartIdle();
            drain(false);
        });
        QNetworkReply::NetworkError firstError = QNetworkReply::NoError;
        connect(reply, &QNetworkReply::errorOccurred, reply, [&firstError, reply](QNetworkReply::NetworkError e) {
            if (firstError != QNetworkReply::NoError)
                return;
            firstError = e;
            // A body that fails to decode is reported but never finished.
            QMetaObject::invokeMethod(
                reply, [reply] { if (reply->isRunning()) reply->abort(); }, Qt::QueuedConnection);
        });

        co_await reply;
        idle.stop();
        m_reply.clear();
        if (status == 0)
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = firstError != QNetworkReply::NoError ? firstError : reply->error();

        if (m_cancelled)
            throw AppError(QStringLiteral("cancelled"));
        if (timedOut)
            throw AppError(QStringLiteral("timeout"));
        if (status == 200)
            drain(true);
        if (writeFailed || sink.failed())
            throw AppError(kStorageFailed);
        // Any error ends a 200's body early (broken chunking, a cut without a
        // length), so what arrived is not the file.
        if (status == 0 || (status == 200 && error != QNetworkReply::NoError))
            throw AppError(transportErrorText(error));

        if (status >= 300 && status < 400 && hop < m_options.maxRedirects) {
            const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            const QUrl target = url.resolved(location);
            // A request with the token stays within the server's origin.
            if (!location.isEmpty() && (!withToken || isServerOrigin(target, server))) {
                url = target;
                continue;
            }
        }
        if (status != 200)
            throw httpFailure(status);
        if (total >= 0 && received != total)
            throw AppError(transportErrorText(QNetworkReply::RemoteHostClosedError));
        if (received == 0)
            throw httpFailure(status);
        sink.close();
        QFuture<bool> drained = sink.drained();
        const bool written = co_await drained;
        if (m_cancelled)
            throw AppError(QStringLiteral("cancelled"));
        if (!written)
            throw AppError(kStorageFailed);
        // Every write was checked; the file's own size says the same, or the
        // download is no file to keep.
        struct stat st {};
        if (::fstat(out->handle(), &st) != 0 || st.st_size != received)
            throw AppError(kStorageFailed);
        out->setAutoRemove(false);
        Result result{out->fileName(), QString::fromLatin1(sink.md5().toHex()), received};
        out->close();
        co_return result;
    }
}
