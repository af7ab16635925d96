#include "platform/image_decoding.h"

#include <QFutureWatcher>
#include <QSet>
#include <QIODevice>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/signal_wait.h"

namespace ImageDecoding {

namespace {

// How far into a JPEG its markers are followed to the first scan; a frame
// found no nearer is reckoned at its costliest.
constexpr qint64 kHeadBytes = qint64(16) << 20;
// The decoders' own tables and line buffers.
constexpr qint64 kWorkingBytes = qint64(2) << 20;
constexpr qint64 kAllocationLimitBytes = qint64(kAllocationLimitMb) << 20;

qint64 area(QSize size)
{
    return qint64(size.width()) * size.height();
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
}

// What the JPEG library learns from the markers before the first scan.
struct JpegFrame {
    struct Component {
        int h = 1;
        int v = 1;
    };
    QSize size;
    std::vector<Component> components;
    bool progressive = false;
    int firstScanComponents = 0;

    // Every scan but a single interleaved one makes the library keep the
    // coefficients of the whole frame, 128 bytes a block, zeroed up front.
    bool multiScan() const { return progressive || firstScanComponents < int(components.size()); }

    qint64 coefficientBytes() const
    {
        int hMax = 1;
        int vMax = 1;
        for (const Component &c : components) {
            hMax = std::max(hMax, c.h);
            vMax = std::max(vMax, c.v);
        }
        qint64 bytes = 0;
        for (const Component &c : components) {
            const qint64 across = ceilDiv(ceilDiv(qint64(size.width()) * c.h, 8 * hMax), c.h) * c.h;
            const qint64 down = ceilDiv(ceilDiv(qint64(size.height()) * c.v, 8 * vMax), c.v) * c.v;
            bytes += across * down * 128;
        }
        return bytes;
    }
};

// The bytes at the start of a device, read from where it stands without
// moving it: a random-access device is read in chunks and sought back, of
// another only what peeking gives.
class HeadBytes
{
public:
    explicit HeadBytes(QIODevice *device)
        : m_device(device && (device->isOpen() || device->open(QIODevice::ReadOnly)) ? device : nullptr),
          m_start(m_device ? m_device->pos() : 0)
    {
        if (m_device && m_device->isSequential()) {
            m_chunk = m_device->peek(kChunkBytes);
            m_device = nullptr; // nothing more can be had
        }
    }
    ~HeadBytes()
    {
        if (m_device && m_moved)
            m_device->seek(m_start);
    }
    HeadBytes(const HeadBytes &) = delete;
    HeadBytes &operator=(const HeadBytes &) = delete;

    // The byte at offset, -1 past the end or past kHeadBytes.
    int at(qint64 offset)
    {
        if (offset < m_chunkStart || offset >= m_chunkStart + m_chunk.size()) {
            if (!m_device || offset >= kHeadBytes || !m_device->seek(m_start + offset))
                return -1;
            m_moved = true;
            m_chunk = m_device->read(kChunkBytes);
            m_chunkStart = offset;
            if (m_chunk.isEmpty())
                return -1;
        }
        return uchar(m_chunk.at(offset - m_chunkStart));
    }

private:
    static constexpr qint64 kChunkBytes = 64 * 1024;

    QIODevice *m_device;
    qint64 m_start;
    QByteArray m_chunk;
    qint64 m_chunkStart = 0;
    bool m_moved = false;
};

// Walks the markers as the JPEG library does up to the first scan: bytes
// between segments are skipped, as are fill bytes before a marker. Nothing
// when the file is no JPEG the library would decode.
std::optional<JpegFrame> jpegFrame(HeadBytes &head)
{
    const auto word = [&head](qint64 at) {
        const int high = head.at(at);
        const int low = head.at(at + 1);
        return high < 0 || low < 0 ? -1 : (high << 8) | low;
    };
    if (head.at(0) != 0xFF || head.at(1) != 0xD8)
        return std::nullopt;
    std::optional<JpegFrame> frame;
    qint64 at = 2;
    for (;;) {
        int marker = 0;
        while (marker == 0) { // 0xFF 0x00 is no marker
            int b = head.at(at);
            while (b >= 0 && b != 0xFF)
                b = head.at(++at);
            while (b == 0xFF)
                b = head.at(++at);
            if (b < 0)
                return std::nullopt;
            marker = b;
            ++at;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length follows
        const int length = word(at);
        if (length < 2)
            return std::nullopt;
        const qint64 body = at + 2;
        switch (marker) {
        case 0xC0: // baseline
        case 0xC1: // extended
        case 0xC2: // progressive
        case 0xC9: // arithmetic coding
        case 0xCA: {
            const int count = head.at(body + 5);
            if (frame || count < 1 || length < 8 + 3 * count)
                return std::nullopt;
            JpegFrame f;
            f.size = QSize(word(body + 3), word(body + 1));
            f.progressive = marker == 0xC2 || marker == 0xCA;
            for (int c = 0; c < count; ++c) {
                const int sampling = head.at(body + 6 + 3 * c + 1);
                const JpegFrame::Component component{sampling >> 4, sampling & 0x0F};
                if (sampling < 0 || component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4)
                    return std::nullopt;
                f.components.push_back(component);
            }
            frame = f;
            break;
        }
        case 0xDA:
            if (!frame)
                return std::nullopt;
            frame->firstScanComponents = head.at(body);
            return frame;
        case 0xC4: // tables, restart interval, line count, application data, comments
        case 0xCC:
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xFE:
            break;
        default:
            if (marker < 0xE0 || marker > 0xEF)
                return std::nullopt; // the library refuses the file
            break;
        }
        at += length;
    }
}

// The reduction the JPEG reader applies while decoding to scaled: 1, 2, 4 or 8.
int jpegReduction(QSize full, QSize scaled)
{
    const int ratio = std::min(full.width() / scaled.width(), full.height() / scaled.height());
    return ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
}

// The most a decode holds at once, from the size it is read at up: the
// reader's image, its scaled copy and that copy turned.
qint64 jpegCost(const JpegFrame &frame, QSize scaled)
{
    const int reduction = jpegReduction(frame.size, scaled);
    const QSize read(int(ceilDiv(frame.size.width(), reduction)), int(ceilDiv(frame.size.height(), reduction)));
    // A grey picture is read at one byte a pixel and widened to scale it.
    const int readBytes = frame.components.size() == 1 ? 5 : 4;
    return (frame.multiScan() ? frame.coefficientBytes() : 0) + area(read) * readBytes + 2 * area(scaled) * 4
           + qint64(frame.size.width()) * 64 + kWorkingBytes;
}

// Other formats are decoded whole, converted to scale, then scaled.
qint64 wholeCost(QSize full, QImage::Format format, QSize scaled)
{
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    return area(full) * std::max(bits, 32) / 8 + (scaled == full ? 0 : area(full) * 4) + 2 * area(scaled) * 4
           + kWorkingBytes;
}

// Formats whose header gives the size that the reader then allocates.
bool sizedByHeader(const QByteArray &format)
{
    static const QList<QByteArray> known{"png", "gif", "bmp", "ppm", "pgm", "pbm", "xbm", "xpm"};
    return known.contains(format);
}

struct Plan {
    QSize scaled;
    qint64 cost = 0;
};

// How the picture is read within the budget: at wanted, or for a JPEG at the
// next smaller scale that fits; nothing when none does.
std::optional<Plan> planFor(QImageReader &reader, std::optional<JpegFrame> frame, QSize full, QSize wanted)
{
    const QByteArray format = reader.format();
    if (format == "jpeg") {
        if (!frame || frame->size != full) {
            // A head it cannot follow: reckoned as the costliest frame of that size.
            frame = JpegFrame{full, std::vector<JpegFrame::Component>(4), true, 1};
        }
        QSize scaled = wanted;
        for (int reduction = jpegReduction(full, wanted);; reduction *= 2) {
            const qint64 cost = jpegCost(*frame, scaled);
            if (cost <= kBudgetBytes)
                return Plan{scaled, cost};
            if (reduction >= 8)
                return std::nullopt;
            // Small enough for the reader to read at the next scale.
            const QSize most(full.width() / (reduction * 2), full.height() / (reduction * 2));
            if (most.isEmpty())
                return std::nullopt;
            const qreal factor = std::min({1.0, qreal(most.width()) / scaled.width(),
                                           qreal(most.height()) / scaled.height()});
            scaled = QSize(std::max(1, int(scaled.width() * factor)), std::max(1, int(scaled.height() * factor)));
        }
    }
    const qint64 cost = sizedByHeader(format) ? wholeCost(full, reader.imageFormat(), wanted)
                                              : 2 * kAllocationLimitBytes;
    if (cost > kBudgetBytes)
        return std::nullopt;
    return Plan{wanted, cost};
}

// The share of kBudgetBytes that running decodes hold. Shares are given in
// the order they are asked for, so a large one is not passed over for ever.
class Budget
{
public:
    static Budget &process()
    {
        static Budget budget;
        return budget;
    }

    void take(qint64 bytes)
    {
        std::unique_lock lock(m_mutex);
        const quint64 ticket = m_nextTicket++;
        m_changed.wait(lock, [&] { return m_turn == ticket && m_free >= bytes; });
        m_free -= bytes;
        ++m_turn;
        m_changed.notify_all();
    }

    void give(qint64 bytes)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_free += bytes;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_free = kBudgetBytes;
    quint64 m_nextTicket = 0;
    quint64 m_turn = 0;
};

class Share
{
public:
    explicit Share(qint64 bytes) : m_bytes(bytes) { Budget::process().take(m_bytes); }
    ~Share() { Budget::process().give(m_bytes); }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;

private:
    qint64 m_bytes;
};

} // namespace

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

Picture read(QImageReader &reader, const std::function<Bound(QSize full)> &boundFor)
{
    limitAllocations();
    std::optional<JpegFrame> frame;
    if (reader.format() == "jpeg") {
        HeadBytes head(reader.device()); // before the reader takes the header in
        frame = jpegFrame(head);
    }
    Picture picture;
    picture.full = reader.size();
    const bool sized = picture.full.isValid() && !picture.full.isEmpty();
    std::optional<Plan> plan;
    if (sized) {
        const QSize wanted = decodedSize(picture.full, boundFor(picture.full));
        plan = planFor(reader, frame, picture.full, wanted.isEmpty() ? picture.full : wanted);
    } else if (reader.canRead()) {
        plan = Plan{QSize(), 2 * kAllocationLimitBytes}; // decoded whole, within the allocation limit
    }
    if (!plan) {
        picture.error = sized ? QStringLiteral("a %1x%2 picture takes too much memory to decode")
                                    .arg(picture.full.width())
                                    .arg(picture.full.height())
                              : reader.errorString();
        return picture;
    }
    {
        const Share share(plan->cost);
        if (sized)
            reader.setScaledSize(plan->scaled);
        picture.image = reader.read();
        if (picture.image.isNull()) {
            picture.error = reader.errorString();
            return picture;
        }
        if (!sized) {
            picture.full = picture.image.size();
            picture.image = picture.image.scaled(decodedSize(picture.full, boundFor(picture.full)),
                                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    return picture;
}

QImage read(QImageReader &reader, const Bound &bound)
{
    reader.setAutoTransform(true);
    return read(reader, [&bound](QSize) { return bound; }).image;
}

QThreadPool *threads()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(4);
        return true;
    }();
    (void)sized;
    return &pool;
}

QCoro::Task<QImage> decodeFile(QString path, Bound bound)
{
    limitAllocations(); // here, before a worker's decoder reads it
    QFuture<QImage> work = QtConcurrent::run(threads(), [path, bound] {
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
