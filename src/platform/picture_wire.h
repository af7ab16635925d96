#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

// What crosses between the application and its decoding helper: the bound a
// picture is decoded within, a request, and a reply that holds only pixels.
// Both sides read what the other wrote as untrusted: every length is
// checked before anything is allocated for it.
namespace ImageDecoding {

struct Bound {
    QSize box;                                   // the picture is fitted to (or covers) this
    Qt::AspectRatioMode mode = Qt::KeepAspectRatio; // IgnoreAspectRatio: exactly box
    int maxSide = 4096;                          // longest side of the result
};

// The size a picture of full pixels is decoded at: scaled into the bound's
// box by its mode but never beyond the picture's own size (except with
// IgnoreAspectRatio, which gives the box), then shrunk, keeping its
// proportions, until its longer side is at most maxSide; each side at least 1.
QSize decodedSize(QSize full, const Bound &bound);

// The chat's preview of a picture of full pixels: its size in the chat and
// the size its PNG is made at (twice that, each side 1 to kPreviewMaxSide).
struct PreviewSizes {
    double displayWidth = 0;
    double displayHeight = 0;
    QSize target;
};
constexpr int kPreviewMaxSide = 2400;
PreviewSizes previewSizes(int width, int height);

// How the bound follows from the picture's own size, which only the helper
// learns: given as it is, or the chat preview's target, exactly.
enum class BoundRule : quint8 { Given = 0, ChatPreview = 1 };

Bound boundFor(BoundRule rule, const Bound &given, QSize full);

// A decode's outcome, as the helper makes it and the application receives it.
struct Picture {
    QImage image;  // null: not decoded
    QSize full;    // the picture's own size, turned as it is shown
    QString error; // why it was not decoded
};

namespace Wire {

enum class Source : quint8 { Path = 0, Bytes = 1 };

// How many decodes the helper runs at once, each on a thread of its own.
constexpr int kDecodesAtOnce = 4;

// The most a request may carry: a path, or a picture's bytes.
constexpr qint64 kMaxPayloadBytes = qint64(1) << 30;
constexpr int kMaxErrorBytes = 1024;
// The header of every frame: a tag and the length of what follows.
constexpr int kFrameHeaderBytes = 8;

struct Request {
    quint64 id = 0;
    Source source = Source::Path;
    BoundRule rule = BoundRule::Given;
    Bound bound;
    QByteArray payload; // the path in UTF-8, or the picture's bytes
};

// A request frame: its head (everything but the payload, which follows it
// as it is), or the whole frame.
QByteArray encodeHead(const Request &request);
QByteArray encode(const Request &request);

// The length of the body that follows a frame header of the tag wanted;
// nothing for a header that is not one.
std::optional<qint64> requestBodyLength(const char *header);
std::optional<Request> decodeRequest(QByteArray body);

// A reply's fixed part; pixels (width x height x 4 bytes) or an error text
// of errorBytes follow it.
struct ReplyHead {
    quint64 id = 0;
    bool decoded = false;
    QSize full;  // the picture's own size, turned as it is shown
    QSize size;  // of the pixels
    QImage::Format format = QImage::Format_RGB32; // RGB32 or ARGB32_Premultiplied
    qint32 errorBytes = 0;

    qint64 pixelBytes() const { return decoded ? qint64(size.width()) * size.height() * 4 : 0; }
    qint64 bodyBytes() const { return decoded ? pixelBytes() : errorBytes; }
};
constexpr int kReplyHeadBytes = kFrameHeaderBytes + 8 + 1 + 16 + 1 + 4;

// A reply's head (kReplyHeadBytes) followed by its body: the pixels of image
// (which must be 32 bits a pixel) or the error text.
QByteArray encodeReplyHead(const ReplyHead &head);
// Nothing for bytes that are no reply head or whose sizes are out of range;
// what the sizes must be within is checked by whoever asked.
std::optional<ReplyHead> decodeReplyHead(const char *bytes);

} // namespace Wire

} // namespace ImageDecoding
