/*
 * Downloads a picture that passes the origin check into a file, decodes it from there and removes
 * the file. The size limit is applied twice: a watcher on the progress signal stops a transfer
 * while it runs, and the finished size is compared once more before decoding. Refused addresses
 * and failed downloads end in a null image rather than an exception.
 */
#include "memory/memory_card_picture.h"

#include <QFile>
#include <QPointer>
#include <memory>

#include "net/file_download.h"
#include "platform/image_decoding.h"

using namespace std::chrono_literals;

namespace MemoryCardPicture {

bool mayFetch(const QUrl &url, const QString &serverBaseUrl)
{
    return !serverBaseUrl.isEmpty() && FileDownload::isServerOrigin(url, QUrl(serverBaseUrl));
}

QCoro::Task<QImage> decodeFile(QString path)
{
    return ImageDecoding::decodeFile(std::move(path),
                                     {QSize(kSide, kSide), Qt::KeepAspectRatioByExpanding, kMaxDecodedSide});
}

QCoro::Task<QImage> fetch(QUrl url, Source source)
{
    if (!mayFetch(url, source.serverBaseUrl) || source.folder.isEmpty())
        co_return QImage();
    FileDownload::Options options;
    options.serverBaseUrl = source.serverBaseUrl;
    options.folder = source.folder;
    options.connectLimit = 30s;
    options.receiveLimit = 30s;
    // A redirect could lead away from the origin that mayFetch has just checked.
    options.maxRedirects = 0;
    // The deleter leaves destruction to the event loop, so no co_return below destroys the
    // download while one of its own calls may still be on the stack.
    std::unique_ptr<FileDownload, void (*)(FileDownload *)> download(
        new FileDownload(url, options, source.network), [](FileDownload *d) { d->deleteLater(); });
    QPointer<FileDownload> guard(download.get());
    auto stopping = std::make_shared<bool>(false);
    const auto watch = [guard, stopping](qint64 received, qint64 total) {
        // A declared total of 30,000,000 stops the transfer at once, however little has been
        // received. The flag is shared between copies of the lambda, so cancel is queued only
        // once.
        if (*stopping || (received <= kMaxBytes && total <= kMaxBytes))
            return;
        *stopping = true;
        // Not from within the download's own signal.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard] {
                if (guard)
                    guard->cancel();
            },
            Qt::QueuedConnection);
    };
    QObject::connect(download.get(), &FileDownload::progress, download.get(), watch);
    FileDownload::Result result;
    try {
        auto running = download->run();
        result = co_await std::move(running);
    } catch (const std::exception &) {
        co_return QImage();
    }
    // A body without a length may have ended before the stop came.
    if (result.size > kMaxBytes) {
        QFile::remove(result.path);
        co_return QImage();
    }
    QCoro::Task<QImage> decoding = decodeFile(result.path);
    QImage image = co_await std::move(decoding);
    QFile::remove(result.path);
    co_return image;
}

} // namespace MemoryCardPicture
