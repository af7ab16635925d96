#include "services/file_download.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <memory>

#include "l10n/app_localizations.h"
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

} // namespace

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

void FileDownload::cancel()
{
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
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

        auto file = std::make_unique<QTemporaryFile>(m_options.folder + QStringLiteral("/.download-XXXXXX.part"));
        if (!file->open())
            throw AppError(kStorageFailed);

        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (withToken)
            request.setRawHeader("Authorization", "Bearer " + m_options.token->toUtf8());
        QNetworkReply *reply = m_network->get(request);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) {
            r->disconnect();
            r->deleteLater();
        });
        reply->setReadBufferSize(kReadBuffer);
        m_reply = reply;

        QCryptographicHash hash(QCryptographicHash::Md5);
        QByteArray buffer(kReadBuffer, Qt::Uninitialized);
        qint64 received = 0;
        qint64 total = -1;
        int status = 0;
        bool timedOut = false;
        bool writeFailed = false;
        QTemporaryFile *out = file.get();

        QTimer *idle = TimeScale::makeTimer(m_options.connectLimit, reply, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        idle->start();
        const auto restartIdle = [idle, this] {
            idle->start(TimeScale::scaled(m_options.receiveLimit));
        };
        connect(reply, &QNetworkReply::requestSent, reply, restartIdle);
        connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply, restartIdle] {
            restartIdle();
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            total = length.isValid() ? length.toLongLong() : -1;
        });
        connect(reply, &QNetworkReply::readyRead, reply, [&, reply, restartIdle] {
            restartIdle();
            bool grew = false;
            while (reply->bytesAvailable() > 0) {
                const qint64 n = reply->read(buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                // Only the body of a 200 is the file; anything else is drained.
                if (status != 200 || writeFailed)
                    continue;
                hash.addData(QByteArrayView(buffer.constData(), n));
                if (out->write(buffer.constData(), n) != n) {
                    writeFailed = true;
                    reply->abort();
                    return;
                }
                received += n;
                grew = true;
            }
            if (grew)
                Q_EMIT progress(received, total);
        });

        co_await reply;
        m_reply.clear();
        if (status == 0)
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();

        if (m_cancelled)
            throw AppError(QStringLiteral("cancelled"));
        if (timedOut)
            throw AppError(QStringLiteral("timeout"));
        if (writeFailed)
            throw AppError(kStorageFailed);
        if (status == 0 || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied && status == 200))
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
        if (!out->flush())
            throw AppError(kStorageFailed);
        out->setAutoRemove(false);
        Result result{out->fileName(), QString::fromLatin1(hash.result().toHex()), received};
        out->close();
        co_return result;
    }
}
