/*
 * Works out the size a picture is decoded at, and turns requests and reply heads into fixed-length
 * little-endian frames and back. A request carries a rule and a bound; boundFor turns them, once
 * the picture's own size is known, into the bound decodedSize scales within. Each encoder puts its
 * fields in the order the matching decoder gets them, so a change to one needs the same in the
 * other and in the frame's byte constant.
 */
#include "platform/picture_wire.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ImageDecoding {

QSize decodedSize(QSize full, const Bound &bound)
{
    // An empty size out means there is nothing to decode to; the check also keeps the divisions by
    // full's sides from dividing by zero.
    if (full.isEmpty() || bound.box.isEmpty() || bound.maxSide < 1)
        return QSize();
    QSizeF size = bound.box;
    if (bound.mode != Qt::IgnoreAspectRatio) {
        const qreal across = qreal(bound.box.width()) / full.width();
        const qreal down = qreal(bound.box.height()) / full.height();
        // The smaller factor fits the picture inside the box, the larger covers it: 4000 by 3000
        // for a box of 200 by 200 gives 200 by 150 when kept, 267 by 200 when expanding.
        const qreal factor = bound.mode == Qt::KeepAspectRatioByExpanding ? std::max(across, down)
                                                                         : std::min(across, down);
        size = QSizeF(full) * std::min<qreal>(factor, 1.0);
    }
    const qreal longer = std::max(size.width(), size.height());
    if (longer > bound.maxSide)
        size *= bound.maxSide / longer;
    // A thin picture can round to a side of 0, an empty image: 10000 by 10 in a box of 100 by 100
    // comes to 100 by 0.1, made 100 by 1.
    return QSize(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))));
}

PreviewSizes previewSizes(int width, int height)
{
    PreviewSizes s;
    if (width < 1 || height < 1)
        return s;
    const double ratio = double(width) / double(height);
    // Height 150 is tried first, then the width is held within 90 to 500 and the height follows:
    // 4000 by 3000 shows at 200 by 150, 5000 by 1000 at 500 by 100, 100 by 1000 at 90 by 900.
    s.displayWidth = 150 * ratio;
    if (s.displayWidth > 500) {
        s.displayWidth = 500;
        s.displayHeight = 500 / ratio;
    } else {
        s.displayHeight = 150;
        if (s.displayWidth < 90) {
            s.displayWidth = 90;
            s.displayHeight = 90 / ratio;
        }
    }
    // Clamped before the cast: a thin picture's side can be far past any int.
    const auto side = [](double v) { return int(std::clamp(std::ceil(v * 2), 1.0, double(kPreviewMaxSide))); };
    s.target = QSize(side(s.displayWidth), side(s.displayHeight));
    return s;
}

Bound boundFor(BoundRule rule, const Bound &given, QSize full)
{
    // Taken exactly, since a mode that keeps the ratio would stop decodedSize from enlarging a
    // picture smaller than its preview.
    if (rule == BoundRule::ChatPreview)
        return Bound{previewSizes(full.width(), full.height()).target, Qt::IgnoreAspectRatio, kPreviewMaxSide};
    return given;
}

namespace Wire {

namespace {

constexpr char kRequestTag[4] = {'P', 'V', 'D', 'q'};
constexpr char kReplyTag[4] = {'P', 'V', 'D', 'r'};
// No side a reader gives reaches this; a larger one is no honest reply.
constexpr qint32 kMaxSide = 1 << 24;

class Writer
{
public:
    explicit Writer(QByteArray &out) : m_out(out) {}
    template <typename T> void put(T value)
    {
        const auto le = qToLittleEndian(value);
        m_out.append(reinterpret_cast<const char *>(&le), sizeof le);
    }

private:
    QByteArray &m_out;
};

class Reader
{
public:
    Reader(const char *bytes, qint64 size) : m_bytes(bytes), m_left(size) {}
    template <typename T> bool get(T &value)
    {
        if (m_left < qint64(sizeof(T)))
            return false;
        T raw;
        // Copied out because a field can start at any byte, not aligned for T.
        std::memcpy(&raw, m_bytes, sizeof raw);
        value = qFromLittleEndian(raw);
        m_bytes += sizeof raw;
        m_left -= sizeof raw;
        return true;
    }
    const char *rest() const { return m_bytes; }
    qint64 left() const { return m_left; }

private:
    const char *m_bytes;
    qint64 m_left;
};

bool sideInRange(qint32 side)
{
    return side >= 1 && side <= kMaxSide;
}

} // namespace

QByteArray encode(const Request &request)
{
    QByteArray out;
    out.reserve(kRequestBytes);
    out.append(kRequestTag, 4);
    Writer w(out);
    w.put(quint32(kRequestBytes - kFrameHeaderBytes));
    w.put(request.id);
    w.put(quint8(request.rule));
    w.put(qint32(request.bound.box.width()));
    w.put(qint32(request.bound.box.height()));
    w.put(quint8(request.bound.mode));
    w.put(qint32(request.bound.maxSide));
    return out;
}

bool isRequestHeader(const char *header)
{
    quint32 length = 0;
    Reader(header + 4, 4).get(length);
    return std::memcmp(header, kRequestTag, 4) == 0 && length == quint32(kRequestBytes - kFrameHeaderBytes);
}

std::optional<Request> decodeRequest(const char *body)
{
    Reader r(body, kRequestBytes - kFrameHeaderBytes);
    Request request;
    quint8 rule = 0;
    qint32 width = 0;
    qint32 height = 0;
    quint8 mode = 0;
    qint32 maxSide = 0;
    if (!r.get(request.id) || !r.get(rule) || !r.get(width) || !r.get(height) || !r.get(mode) || !r.get(maxSide))
        return std::nullopt;
    // Checked before the casts, so neither enum gets a value it does not have. The box is checked
    // for ChatPreview too, though boundFor ignores it then: a default Bound, whose box is empty,
    // is refused.
    if (rule > quint8(BoundRule::ChatPreview) || mode > Qt::KeepAspectRatioByExpanding || !sideInRange(width)
        || !sideInRange(height) || !sideInRange(maxSide))
        return std::nullopt;
    request.rule = BoundRule(rule);
    request.bound = Bound{QSize(width, height), Qt::AspectRatioMode(mode), maxSide};
    return request;
}

QByteArray encodeReplyHead(const ReplyHead &head)
{
    QByteArray out;
    out.reserve(kReplyHeadBytes);
    out.append(kReplyTag, 4);
    Writer w(out);
    // Counts the rest of the head alone (38 less 8 is 30); the body's length comes from bodyBytes
    // once the head is decoded.
    w.put(quint32(kReplyHeadBytes - kFrameHeaderBytes));
    w.put(head.id);
    w.put(quint8(head.kind));
    w.put(qint32(head.full.width()));
    w.put(qint32(head.full.height()));
    w.put(qint32(head.size.width()));
    w.put(qint32(head.size.height()));
    w.put(quint8(head.format == QImage::Format_ARGB32_Premultiplied ? 1 : 0));
    w.put(qint32(head.errorBytes));
    return out;
}

std::optional<ReplyHead> decodeReplyHead(const char *bytes)
{
    if (std::memcmp(bytes, kReplyTag, 4) != 0)
        return std::nullopt;
    Reader r(bytes + 4, kReplyHeadBytes - 4);
    quint32 length = 0;
    ReplyHead head;
    quint8 kind = 0;
    qint32 fw = 0, fh = 0, w = 0, h = 0;
    quint8 format = 0;
    if (!r.get(length) || length != quint32(kReplyHeadBytes - kFrameHeaderBytes) || !r.get(head.id)
        || !r.get(kind) || !r.get(fw) || !r.get(fh) || !r.get(w) || !r.get(h) || !r.get(format)
        || !r.get(head.errorBytes))
        return std::nullopt;
    if (kind > quint8(Reply::Working) || format > 1)
        return std::nullopt;
    head.kind = Reply(kind);
    head.format = format == 1 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (head.kind == Reply::Working) {
        if (head.id != 0 || head.errorBytes != 0)
            return std::nullopt;
    } else if (head.decoded()) {
        // Two sides of at most 2^24 at 4 bytes a pixel make 2^50, so pixelBytes cannot overflow
        // for a head let through here.
        if (!sideInRange(fw) || !sideInRange(fh) || !sideInRange(w) || !sideInRange(h) || head.errorBytes != 0)
            return std::nullopt;
        head.full = QSize(fw, fh);
        head.size = QSize(w, h);
    } else if (head.errorBytes < 0 || head.errorBytes > kMaxErrorBytes) {
        return std::nullopt;
    }
    return head;
}

bool writeAll(int fd, const char *from, qint64 bytes)
{
    while (bytes > 0) {
        const ssize_t n = ::write(fd, from, size_t(std::min<qint64>(bytes, qint64(1) << 20)));
        // An interruption goes round again with the same bytes. Any other error ends the write,
        // EAGAIN of a non-blocking descriptor included, and part of the bytes may be out by then.
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0) {
            from += n;
            bytes -= n;
        }
    }
    return true;
}

} // namespace Wire

} // namespace ImageDecoding
