#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include "utils/app_error.h"

class QNetworkAccessManager;
class QNetworkReply;

// One HTTP download of a file, streamed into a temporary file of a folder and
// hashed (MD5) as the bytes arrive, so that no body is ever held in memory.
// Hashing and writing run on threads of their own; the user-interface thread
// only hands the bytes over, and stops taking them from the reply while
// kInFlight bytes wait there.
//
// The bearer token goes only to the server's own origin (scheme, host, port);
// another http(s) host is asked without it, and any other scheme is refused.
// A request that carries the token follows redirects within that origin only;
// one without it follows http(s) redirects and never gains the token.
//
// Failures raise AppError with a short English text that never holds the URL:
// downloadFailedHttp(status) for a status other than 200 or an empty body,
// "timeout", "connection refused", ... for the transport, "storage write
// failed" when the temporary file cannot be written, "cancelled" after
// cancel(). Nothing of the temporary file is left behind on a failure.
class FileDownload : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString serverBaseUrl;        // the origin that may receive the token
        std::optional<QString> token; // the bearer token, when one is stored
        QString folder;               // where the temporary file is made
        std::chrono::milliseconds connectLimit{60000};  // until the request is written
        std::chrono::milliseconds receiveLimit{900000}; // without a byte of the reply
        int maxRedirects = 5;
    };

    struct Result {
        QString path; // the finished file in the folder; the caller takes it over
        QString md5;  // 32 lower-case hex digits
        qint64 size = 0;
    };

    FileDownload(QUrl url, Options options, QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~FileDownload() override;

    // Runs the download once. The file of the Result is the caller's to move
    // or remove.
    QCoro::Task<Result> run();
    // Stops a running download; run() then raises "cancelled".
    void cancel();

    // Whether the token may go to this URL: same scheme, host and port as the server.
    static bool isServerOrigin(const QUrl &url, const QUrl &server);
    // The text of a transport failure (a QNetworkReply::NetworkError).
    static QString transportErrorText(int networkError);

    // Removes the temporary files of downloads whose process has ended (killed
    // or crashed mid-transfer) from folder; a running process's are kept, and
    // nothing that is not named as such a temporary is touched. Gives how many
    // were removed.
    static int removeLeftovers(const QString &folder);

    // How much of the reply is buffered before the file takes it.
    static constexpr qint64 kReadBuffer = 1024 * 1024;
    // Bytes handed over and not yet both hashed and written.
    static constexpr qint64 kInFlight = 8 * 1024 * 1024;

Q_SIGNALS:
    // Bytes of the body received so far and the Content-Length (-1 when unknown).
    void progress(qint64 received, qint64 total);

private:
    class BodySink;

    QUrl m_url;
    Options m_options;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    BodySink *m_sink = nullptr; // of the running attempt
    bool m_cancelled = false;
};
