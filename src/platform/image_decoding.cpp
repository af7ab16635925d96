#include "platform/image_decoding.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "platform/signal_wait.h"

namespace ImageDecoding {

QSize decodedSize(QSize full, const Bound &bound)
{
    if (full.isEmpty() || bound.box.isEmpty())
        return QSize();
    QSizeF size = bound.box;
    if (bound.mode != Qt::IgnoreAspectRatio) {
        const qreal across = qreal(bound.box.width()) / full.width();
        const qreal down = qreal(bound.box.height()) / full.height();
        const qreal factor = bound.mode == Qt::KeepAspectRatioByExpanding ? std::max(across, down)
                                                                         : std::min(across, down);
        size = QSizeF(full) * std::min<qreal>(factor, 1.0);
    }
    const qreal longer = std::max(size.width(), size.height());
    if (longer > bound.maxSide)
        size *= bound.maxSide / longer;
    return QSize(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))));
}

void limitAllocations()
{
    static const bool once = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
        return true;
    }();
    (void)once;
}

QImage read(QImageReader &reader, const Bound &bound)
{
    limitAllocations();
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty())
        reader.setScaledSize(decodedSize(full, bound));
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // A header without a size was decoded whole (within the allocation limit).
    if (!full.isValid() || full.isEmpty())
        image = image.scaled(decodedSize(image.size(), bound), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QCoro::Task<QImage> decodeFile(QString path, Bound bound)
{
    limitAllocations(); // here, before a worker's decoder reads it
    QFuture<QImage> work = QtConcurrent::run([path, bound] {
        QImageReader reader(path);
        return read(reader, bound);
    });
    // The watcher reports from the event loop even when the work is done
    // already, so a caller never gets the picture inside the call that asked.
    QFutureWatcher<QImage> watcher;
    watcher.setFuture(work);
    auto finished = signalWait(&watcher, &QFutureWatcherBase::finished);
    co_await std::move(finished);
    co_return work.result();
}

} // namespace ImageDecoding
