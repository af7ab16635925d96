/*
 * Hands pictures to the process's DecoderClient and resumes the caller once the future finishes.
 * decode and decodeBytes meet in decodeIn, and decodeFile goes through decode, which remembers a
 * file that failed by its own fault. That memory is one set of file stamps behind a mutex, filled
 * by markUndecodable and read by knownUndecodable.
 */
#include "platform/image_decoding.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSet>
#include <mutex>
#include <optional>

#include "platform/decoder_client.h"
#include "platform/file_stamp.h"
#include "platform/signal_wait.h"

namespace ImageDecoding {

namespace {

QCoro::Task<Picture> decodeIn(DecoderClient::Source source, Wire::Request request, Wanted wanted = {})
{
    QFuture<Picture> work = DecoderClient::process().submit(std::move(source), request, std::move(wanted));
    // The watcher reports from the event loop even when the work is done
    // already, so a caller never gets the picture inside the call that asked.
    QFutureWatcher<Picture> watcher;
    // finished is delivered from the event loop, so attaching the wait after setFuture misses
    // nothing.
    watcher.setFuture(work);
    auto finished = signalWait(&watcher, &QFutureWatcherBase::finished);
    co_await std::move(finished);
    co_return work.result();
}

// ChatPreview replaces the caller's bound with a square of kPreviewMaxSide; another rule passes
// the bound on unchanged.
Wire::Request requestOf(BoundRule rule, Bound bound)
{
    Wire::Request request;
    request.rule = rule;
    request.bound = rule == BoundRule::ChatPreview ? Bound{QSize(kPreviewMaxSide, kPreviewMaxSide),
                                                           Qt::IgnoreAspectRatio, kPreviewMaxSide}
                                                    : bound;
    return request;
}

} // namespace

Wanted wantedWhile(QObject *owner)
{
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    // The lambda shares ownership of the flag, so a decode can still read it after owner is gone.
    QObject::connect(owner, &QObject::destroyed, [wanted] { wanted->store(false); });
    return wanted;
}

QCoro::Task<Picture> decode(QString path, BoundRule rule, Bound bound, Wanted wanted)
{
    // Named, not a temporary in the awaited call: GCC 12 destroys such a
    // temporary twice.
    DecoderClient::Source source{path, {}};
    // source holds a copy of path, because markUndecodable needs the path after the await.
    Picture picture = co_await decodeIn(std::move(source), requestOf(rule, bound), std::move(wanted));
    if (picture.fault == Fault::File)
        markUndecodable(path);
    co_return picture;
}

QCoro::Task<Picture> decodeBytes(QByteArray bytes, BoundRule rule, Bound bound)
{
    DecoderClient::Source source{QString(), std::move(bytes)};
    // Bytes have no path to remember, so a failure here leaves no mark.
    co_return co_await decodeIn(std::move(source), requestOf(rule, bound));
}

QCoro::Task<QImage> decodeFile(QString path, Bound bound, Wanted wanted)
{
    const Picture picture = co_await decode(std::move(path), BoundRule::Given, bound, std::move(wanted));
    co_return picture.image;
}

QList<qint64> helperProcessIds()
{
    return DecoderClient::process().processIds();
}

int decodesUnderWay()
{
    return DecoderClient::process().underWay();
}

namespace {

std::mutex undecodableLock;

// Hold undecodableLock for as long as the returned reference is used.
QSet<QString> &undecodable()
{
    static QSet<QString> files;
    return files;
}

std::optional<QString> stampOf(const QString &path)
{
    const QFileInfo info(path);
    // A missing file or a folder gets no stamp, so it is neither remembered nor reported as
    // undecodable.
    if (!info.isFile())
        return std::nullopt;
    return fileStamp(info);
}

} // namespace

bool knownUndecodable(const QString &path)
{
    const std::optional<QString> stamp = stampOf(path);
    if (!stamp)
        return false;
    // Taken after the stamp is made, so a slow disk does not keep other threads waiting for the
    // lock.
    const std::lock_guard<std::mutex> hold(undecodableLock);
    return undecodable().contains(*stamp);
}

void markUndecodable(const QString &path)
{
    const std::optional<QString> stamp = stampOf(path);
    if (!stamp)
        return;
    const std::lock_guard<std::mutex> hold(undecodableLock);
    undecodable().insert(*stamp);
}

} // namespace ImageDecoding
