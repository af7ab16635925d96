#include "platform/picture_reading.h"

#include "platform/png_reading.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QImageIOHandler>
#include <QImageReader>
#include <QThread>
#include <QTransform>
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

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
            if (!m_device || offset >= kHeadBytes || m_start + offset >= m_device->size()
                || !m_device->seek(m_start + offset))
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

// Unsigned, so that a length of 2^31 or more stays what it says; -1 past the end.
qint64 le(HeadBytes &head, qint64 at, int bytes)
{
    qint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        const int b = head.at(at + i);
        if (b < 0)
            return -1;
        value = (value << 8) | b;
    }
    return value;
}

qint64 be32(HeadBytes &head, qint64 at)
{
    qint64 value = 0;
    for (int i = 0; i < 4; ++i) {
        const int b = head.at(at + i);
        if (b < 0)
            return -1;
        value = (value << 8) | b;
    }
    return value;
}

bool fourcc(HeadBytes &head, qint64 at, const char *tag)
{
    for (int i = 0; i < 4; ++i) {
        if (head.at(at + i) != uchar(tag[i]))
            return false;
    }
    return true;
}

// What IHDR says; nothing when it is no header chunk of a picture.
std::optional<PngReading::Header> pngHeader(HeadBytes &head)
{
    static const char signature[] = "\x89PNG\r\n\x1A\n";
    for (int i = 0; i < 8; ++i) {
        if (head.at(i) != uchar(signature[i]))
            return std::nullopt;
    }
    if (be32(head, 8) != 13 || !fourcc(head, 12, "IHDR"))
        return std::nullopt;
    const qint64 width = be32(head, 16);
    const qint64 height = be32(head, 20);
    const int interlace = head.at(28);
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX || interlace < 0)
        return std::nullopt;
    return PngReading::Header{QSize(int(width), int(height)), interlace == 1};
}

// What libwebp and Qt's WebP reader find in the RIFF chunks.
struct WebpHeader {
    QSize canvas;
    bool animated = false;
    bool lossless = true;   // of a still; the costlier when not known
    bool alpha = true;
    qint64 frameBytes = -1; // an animation's costliest frame while it is decoded; -1: not known
};

// The most decoding one frame holds besides the image it decodes into:
// libwebp's own pixels for a lossless frame, the alpha plane and its
// decoder's buffer for a lossy one with alpha, rows for a lossy one.
qint64 webpFrameBytes(QSize size, bool lossless, bool alpha)
{
    const qint64 pixels = area(size);
    return pixels * 4 + (lossless ? pixels * 4 + qint64(size.width()) * 64 : alpha ? pixels * 5 : qint64(size.width()) * 64);
}

// The size a VP8 or VP8L bitstream at offset gives.
QSize webpBitstreamSize(HeadBytes &head, qint64 at, bool lossless)
{
    if (lossless) {
        if (head.at(at) != 0x2F)
            return QSize();
        const qint64 bits = le(head, at + 1, 4);
        if (bits < 0)
            return QSize();
        return QSize(int(bits & 0x3FFF) + 1, int((bits >> 14) & 0x3FFF) + 1);
    }
    if (head.at(at + 3) != 0x9D || head.at(at + 4) != 0x01 || head.at(at + 5) != 0x2A)
        return QSize();
    const int width = int(le(head, at + 6, 2));
    const int height = int(le(head, at + 8, 2));
    if (width < 0 || height < 0)
        return QSize();
    return QSize(width & 0x3FFF, height & 0x3FFF);
}

std::optional<WebpHeader> webpHeader(HeadBytes &head)
{
    if (!fourcc(head, 0, "RIFF") || !fourcc(head, 8, "WEBP"))
        return std::nullopt;
    const qint64 first = 12;
    WebpHeader webp;
    if (fourcc(head, first, "VP8 ") || fourcc(head, first, "VP8L")) {
        webp.lossless = fourcc(head, first, "VP8L");
        webp.alpha = webp.lossless;
        webp.canvas = webpBitstreamSize(head, first + 8, webp.lossless);
        return webp.canvas.isEmpty() ? std::nullopt : std::optional(webp);
    }
    if (!fourcc(head, first, "VP8X"))
        return std::nullopt;
    const int flags = head.at(first + 8);
    const int width = int(le(head, first + 12, 3));
    const int height = int(le(head, first + 15, 3));
    if (flags < 0 || width < 0 || height < 0)
        return std::nullopt;
    webp.canvas = QSize(width + 1, height + 1);
    webp.animated = flags & 0x02;
    webp.alpha = flags & 0x10;
    // The chunks after the header: a still's image, or the frames.
    const qint64 headerLength = le(head, first + 4, 4);
    if (headerLength < 0)
        return std::nullopt;
    qint64 at = first + 8 + headerLength;
    qint64 costliest = 0;
    bool stillFound = false;
    for (;;) {
        const qint64 length = le(head, at + 4, 4);
        if (length < 0)
            break; // the end, or past what is looked at
        const qint64 body = at + 8;
        if (webp.animated && fourcc(head, at, "ANMF")) {
            const QSize declared(int(le(head, body + 6, 3)) + 1, int(le(head, body + 9, 3)) + 1);
            bool lossless = true;
            bool alpha = webp.alpha;
            QSize coded;
            for (qint64 sub = body + 16; sub + 8 <= body + length;) {
                const qint64 subLength = le(head, sub + 4, 4);
                if (subLength < 0)
                    break;
                if (fourcc(head, sub, "ALPH"))
                    alpha = true;
                if (fourcc(head, sub, "VP8 ") || fourcc(head, sub, "VP8L")) {
                    lossless = fourcc(head, sub, "VP8L");
                    coded = webpBitstreamSize(head, sub + 8, lossless);
                    break;
                }
                sub += 8 + subLength + (subLength & 1);
            }
            // No frame is decoded beyond the canvas.
            const QSize frame = declared.expandedTo(coded).boundedTo(webp.canvas);
            costliest = std::max(costliest, webpFrameBytes(frame, lossless, alpha));
        } else if (!webp.animated && (fourcc(head, at, "VP8 ") || fourcc(head, at, "VP8L"))) {
            webp.lossless = fourcc(head, at, "VP8L");
            stillFound = true;
            break;
        } else if (!webp.animated && fourcc(head, at, "ALPH")) {
            webp.alpha = true;
        }
        at = body + length + (length & 1);
    }
    if (webp.animated) {
        // Frames past what is looked at are reckoned at their costliest.
        webp.frameBytes = head.at(at) < 0 && at < kHeadBytes ? costliest : -1;
    } else if (!stillFound) {
        webp.lossless = true;
    }
    return webp;
}

// The logical screen a GIF's header gives: Qt's reader reports the first
// frame's size but allocates the screen.
QSize gifScreen(HeadBytes &head)
{
    const qint64 width = le(head, 6, 2);
    const qint64 height = le(head, 6 + 2, 2);
    return width < 0 || height < 0 ? QSize() : QSize(int(width), int(height));
}

qint64 bytesOf(QSize size, int bits)
{
    return ceilDiv(qint64(size.width()) * bits, 8) * size.height();
}

// How a picture is read: at scaled by the reader itself, or (an empty
// scaled) whole, then scaled here. What it costs is the most of its steps:
// the decode with what the decoder holds besides its image, the conversion
// to a format that scales, the scaled copy, and that copy turned.
struct Plan {
    QSize scaled;
    qint64 cost = 0;
};

// A picture decoded whole at decodedBits a pixel, the decoder holding
// decodingBytes more meanwhile, then scaled to result.
qint64 wholeCost(QSize full, int decodedBits, qint64 decodingBytes, QSize result)
{
    const qint64 decoded = bytesOf(full, std::max(decodedBits, 1));
    // 32-bit pictures are scaled as they are (premultiplied in place);
    // others are converted to 32 bits first.
    const qint64 converted = decodedBits == 32 ? 0 : area(full) * 4;
    const qint64 resultBytes = area(result) * 4;
    return std::max({decoded + decodingBytes, decoded + converted + resultBytes, 2 * resultBytes}) + kWorkingBytes;
}

int bitsOf(QImage::Format format)
{
    return format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
}

// What is known of a picture before its reader is asked for anything.
struct Head {
    QByteArray format;
    std::optional<JpegFrame> jpeg;
    std::optional<PngReading::Header> png;
    std::optional<WebpHeader> webp;
    QSize gifScreen;
    qint64 fileBytes = 0; // what a reader that takes the whole file in holds of it
};

Head headOf(QIODevice *device, const QByteArray &format)
{
    Head head;
    head.format = format;
    HeadBytes bytes(device); // before the reader takes the header in
    if (head.format == "gif") {
        head.gifScreen = gifScreen(bytes);
    } else if (head.format == "jpeg") {
        head.jpeg = jpegFrame(bytes);
    } else if (head.format == "png") {
        head.png = pngHeader(bytes);
    } else if (head.format == "webp") {
        head.webp = webpHeader(bytes);
        if (device)
            head.fileBytes = device->isSequential() ? device->bytesAvailable() : device->size();
    }
    return head;
}

std::optional<Plan> jpegPlan(std::optional<JpegFrame> frame, QSize full, QSize wanted)
{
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
        const qreal factor =
            std::min({1.0, qreal(most.width()) / scaled.width(), qreal(most.height()) / scaled.height()});
        scaled = QSize(std::max(1, int(scaled.width() * factor)), std::max(1, int(scaled.height() * factor)));
    }
}

// How the picture is read within the budget, wanted being the size in the
// file's own orientation: nothing when it does not fit. The reader asked
// for the format of what it decodes, where that counts (not for a PNG).
std::optional<Plan> planFor(const Head &head, QImageReader *reader, QSize full, QSize wanted)
{
    if (head.format == "jpeg")
        return jpegPlan(head.jpeg, full, wanted);
    if (head.png) {
        // Whatever its depth: read at the size wanted, holding that and a
        // few rows (and never turned), or read whole at 32 bits and scaled.
        const PngReading::Header &png = *head.png;
        const Plan plan = PngReading::scaledWhileRead(png, wanted)
                              ? Plan{wanted, area(wanted) * 4 + PngReading::workingBytes(png, wanted) + kWorkingBytes}
                              : Plan{QSize(), wholeCost(full, 32, PngReading::workingBytes(png, full), wanted)};
        return plan.cost <= kBudgetBytes ? std::optional(plan) : std::nullopt;
    }
    std::optional<Plan> plan;
    int decodedBits = 32;
    if (head.webp) {
        const WebpHeader &webp = *head.webp;
        const QSize canvas = webp.canvas;
        // An animation holds its canvas and a composed copy of it, and
        // decodes each frame beside them; a still decodes into its image.
        const qint64 frame = !webp.animated ? webpFrameBytes(canvas, webp.lossless, webp.alpha) - area(canvas) * 4
                             : webp.frameBytes >= 0
                                 ? webp.frameBytes + area(canvas) * 4
                                 : std::max(webpFrameBytes(canvas, true, true), webpFrameBytes(canvas, false, true))
                                       + area(canvas) * 4;
        plan = Plan{QSize(), wholeCost(canvas, 32, head.fileBytes + frame, wanted)};
    } else {
        decodedBits = bitsOf(reader->imageFormat());
        if (head.format == "gif") {
            // The screen is decoded into, and what a frame covers is kept
            // to restore it for the next.
            const QSize screen = full.expandedTo(head.gifScreen);
            plan = Plan{QSize(), wholeCost(screen, 32, area(screen) * 4, wanted)};
            if (bytesOf(screen, 32) > kAllocationLimitBytes)
                return std::nullopt;
        } else {
            plan = Plan{QSize(), wholeCost(full, decodedBits, 0, wanted)};
        }
    }
    // The reader refuses an image beyond the allocation limit, which it
    // reckons at 32 bits a pixel at least.
    if (bytesOf(full, std::max(decodedBits, 32)) > kAllocationLimitBytes || plan->cost > kBudgetBytes)
        return std::nullopt;
    return plan;
}

QImageIOHandler::Transformations sideways(QImageIOHandler::Transformations turn)
{
    return turn & QImageIOHandler::TransformationRotate90;
}

QSize turned(QSize size, QImageIOHandler::Transformations turn)
{
    return sideways(turn) ? size.transposed() : size;
}

// Scaled smoothly from a format Qt scales as it is: a picture of 1 bit a
// pixel scaled as it comes loses its colours, and an ARGB32 one would be
// copied to be premultiplied.
QImage scaledTo(QImage image, QSize size)
{
    if (image.isNull() || image.size() == size)
        return image;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    case QImage::Format_ARGB32:
        image.convertTo(QImage::Format_ARGB32_Premultiplied); // in place: no one else holds it
        break;
    default:
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
        break;
    }
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// As the file says it is to be shown (the order Qt's readers apply).
QImage turnedBy(QImage image, QImageIOHandler::Transformations turn)
{
    const bool mirror = turn & QImageIOHandler::TransformationMirror;
    const bool flip = turn & QImageIOHandler::TransformationFlip;
    if (mirror || flip)
        image = std::move(image).mirrored(mirror, flip);
    if (sideways(turn))
        image = image.transformed(QTransform().rotate(90));
    return image;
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

    // False, with a console line, on the thread that takes requests: a wait
    // there would stop every other decode from being asked for.
    bool take(qint64 bytes)
    {
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            std::fprintf(stderr, "⚠️ 图片解码被拒绝: 不在解码线程上\n");
            return false;
        }
        std::unique_lock lock(m_mutex);
        const quint64 ticket = m_nextTicket++;
        m_changed.wait(lock, [&] { return m_turn == ticket && m_free >= bytes; });
        m_free -= bytes;
        ++m_turn;
        m_changed.notify_all();
        return true;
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
    explicit Share(qint64 bytes) : m_bytes(Budget::process().take(bytes) ? bytes : -1) {}
    ~Share()
    {
        if (held())
            Budget::process().give(m_bytes);
    }
    bool held() const { return m_bytes >= 0; }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;

private:
    qint64 m_bytes;
};

const QByteArray kJpeg("jpeg");
const QByteArray kPng("png");
const QByteArray kGif("gif");
const QByteArray kBmp("bmp");
const QByteArray kWebp("webp");

} // namespace

void limitAllocations()
{
    static const bool once = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
        return true;
    }();
    (void)once;
}

QByteArray formatOf(const QByteArray &firstBytes)
{
    const auto has = [&firstBytes](qsizetype at, const char *signature, qsizetype length) {
        return firstBytes.size() >= at + length && std::memcmp(firstBytes.constData() + at, signature, length) == 0;
    };
    if (has(0, "\xFF\xD8\xFF", 3))
        return kJpeg;
    if (has(0, "\x89PNG\r\n\x1A\n", 8))
        return kPng;
    if (has(0, "GIF87a", 6) || has(0, "GIF89a", 6))
        return kGif;
    if (has(0, "BM", 2))
        return kBmp;
    if (has(0, "RIFF", 4) && has(8, "WEBP", 4))
        return kWebp;
    return QByteArray();
}

namespace {

Picture readPicture(QIODevice &device, const std::function<Bound(QSize full)> &boundFor)
{
    Picture picture;
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly)) {
        picture.error = device.errorString();
        return picture;
    }
    const QByteArray format = formatOf(device.peek(kSniffBytes));
    if (format.isEmpty()) {
        picture.error = QStringLiteral("not a picture of a type that is shown");
        picture.fault = Fault::File;
        return picture;
    }
    const Head head = headOf(&device, format);
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
    QSize wanted; // in the file's own orientation
    std::optional<Plan> plan;
    std::optional<Share> share; // given back only after the reader is gone
    // Costs the decode of a picture of full pixels (in the file's own
    // orientation) and waits for its share; false with the error said.
    const auto costed = [&](QSize full, QImageReader *reader) {
        picture.full = turned(full, turn);
        const QSize shown = decodedSize(picture.full, boundFor(picture.full));
        wanted = turned(shown.isEmpty() ? picture.full : shown, turn);
        plan = planFor(head, reader, full, wanted);
        if (!plan) {
            // Named by what was costed: a GIF's screen, not its first frame.
            const QSize costed = turned(full.expandedTo(head.gifScreen), turn);
            picture.error = QStringLiteral("a %1x%2 picture takes too much memory to decode")
                                .arg(costed.width())
                                .arg(costed.height());
            picture.fault = Fault::File;
            return false;
        }
        share.emplace(plan->cost);
        if (!share->held()) {
            picture.error = QStringLiteral("decoded on the thread that takes requests");
            return false;
        }
        return true;
    };
    QImage image;
    if (format == kPng) {
        // Read by a reader of our own: Qt's inflates every text chunk, and
        // reads 16-bit pictures whole at 64 bits a pixel.
        if (!head.png) {
            picture.error = QStringLiteral("a PNG without a header");
            picture.fault = Fault::File;
            return picture;
        }
        if (std::max(head.png->size.width(), head.png->size.height()) > PngReading::kMostSide) {
            picture.error = QStringLiteral("a PNG of a side beyond %1 pixels").arg(PngReading::kMostSide);
            picture.fault = Fault::File;
            return picture;
        }
        if (!costed(head.png->size, nullptr))
            return picture;
        image = PngReading::read(device, *head.png, plan->scaled.isValid() ? plan->scaled : head.png->size,
                                 &picture.error, &picture.fault);
        if (image.isNull())
            return picture;
    } else {
        QImageReader reader(&device, format);
        reader.setAutoDetectImageFormat(false); // that reader alone, whatever the bytes resemble
        reader.setAutoTransform(false);         // turned here, once scaled
        QSize full;                             // in the file's own orientation
        if (head.webp) {
            full = head.webp->canvas; // its reader fills an animation's canvas when asked for the size
        } else {
            full = reader.size();
            turn = reader.transformation();
        }
        if (!full.isValid() || full.isEmpty()) {
            picture.error = reader.errorString();
            picture.fault = Fault::File; // its header, which costs next to nothing to read
            return picture;
        }
        if (!costed(full, &reader))
            return picture;
        if (plan->scaled.isValid())
            reader.setScaledSize(plan->scaled);
        image = reader.read();
        if (image.isNull()) {
            // Qt's readers say the same of broken data and of memory
            // refused: the file's fault only when nothing shared the limit.
            picture.error = reader.errorString();
            picture.fault = Fault::Elsewhere;
            return picture;
        }
        // What the reader keeps of the picture (an animation's canvas, a
        // GIF's last frame) goes with it here, so that the picture is not
        // copied to be scaled.
    }
    // A JPEG too costly at the wanted size stays at the smaller one it was read at.
    image = scaledTo(std::move(image), plan->scaled.isValid() ? plan->scaled : wanted);
    image = turnedBy(std::move(image), turn);
    // Plain pixels of 4 bytes, whatever the reader gave.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) {
        // A scaled, turned or converted copy refused its memory.
        picture.error = QStringLiteral("no memory to finish the picture");
        picture.fault = Fault::Elsewhere;
        return picture;
    }
    picture.image = std::move(image);
    return picture;
}

} // namespace

Picture read(QIODevice &device, const std::function<Bound(QSize full)> &boundFor)
{
    limitAllocations();
    Picture picture = readPicture(device, boundFor);
    // A reader's error text may be empty; a picture not decoded always says so.
    if (picture.image.isNull() && picture.error.isEmpty())
        picture.error = QStringLiteral("the picture could not be decoded");
    if (picture.image.isNull() && picture.fault == Fault::None)
        picture.fault = Fault::Elsewhere;
    return picture;
}

} // namespace ImageDecoding
