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

QCoro::Task<Decoded> decodeIn(Wire::Request request, Wanted wanted = {})
{
    QFuture<Decoded> work = DecoderClient::process().submit(std::move(request), std::move(wanted));
    // The watcher reports from the event loop even when the work is done
    // already, so a caller never gets the picture inside the call that asked.
    QFutureWatcher<Decoded> watcher;
    watcher.setFuture(work);
    auto finished = signalWait(&watcher, &QFutureWatcherBase::finished);
    co_await std::move(finished);
    co_return work.result();
}

Wire::Request requestOf(Wire::Source source, QByteArray payload, BoundRule rule, Bound bound)
{
    Wire::Request request;
    request.source = source;
    request.rule = rule;
    request.bound = rule == BoundRule::ChatPreview ? Bound{QSize(kPreviewMaxSide, kPreviewMaxSide),
                                                           Qt::IgnoreAspectRatio, kPreviewMaxSide}
                                                    : bound;
    request.payload = std::move(payload);
    return request;
}

} // namespace

Wanted wantedWhile(QObject *owner)
{
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    QObject::connect(owner, &QObject::destroyed, [wanted] { wanted->store(false); });
    return wanted;
}

QCoro::Task<Decoded> decode(QString path, BoundRule rule, Bound bound, Wanted wanted)
{
    co_return co_await decodeIn(requestOf(Wire::Source::Path, QFile::encodeName(path), rule, bound), std::move(wanted));
}

QCoro::Task<Decoded> decodeBytes(QByteArray bytes, BoundRule rule, Bound bound)
{
    co_return co_await decodeIn(requestOf(Wire::Source::Bytes, std::move(bytes), rule, bound));
}

QCoro::Task<QImage> decodeFile(QString path, Bound bound, Wanted wanted)
{
    const Decoded decoded = co_await decode(std::move(path), BoundRule::Given, bound, std::move(wanted));
    co_return decoded.image;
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

QSet<QString> &undecodable()
{
    static QSet<QString> files;
    return files;
}

std::optional<QString> stampOf(const QString &path)
{
    const QFileInfo info(path);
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
