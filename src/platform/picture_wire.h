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

// Whose fault it is that a decode gave no picture: only the file's own is
// held against it (remembered as not decodable).
enum class Fault : quint8 {
    None,      // decoded
    File,      // its reader's error, too costly by its header or its work, or it ended a fresh helper alone twice
    Elsewhere, // no helper, shutting down, a helper that hung, no longer wanted: asked again when next wanted
};

// A decode's outcome, as the helper makes it and the application receives it.
struct Picture {
    QImage image;  // null: not decoded, and then error says why
    QSize full;    // the picture's own size, turned as it is shown
    QString error;
    Fault fault = Fault::None;
};

namespace Wire {

// How many decodes the helper runs at once, each on a thread of its own.
constexpr int kDecodesAtOnce = 4;

constexpr int kMaxErrorBytes = 1024;
// The header of every frame: a tag and the length of what follows.
constexpr int kFrameHeaderBytes = 8;

// A request names no file: the picture comes as a descriptor passed with
// the frame's first byte (SCM_RIGHTS), opened by the application, so that
// the helper opens nothing itself.
struct Request {
    quint64 id = 0;
    BoundRule rule = BoundRule::Given;
    Bound bound;
};

QByteArray encode(const Request &request);

// Every request frame is this long; its body follows a header of the tag.
constexpr int kRequestBytes = kFrameHeaderBytes + 8 + 1 + 4 + 4 + 1 + 4;
// Whether a frame header is a request's, of the one length requests have.
bool isRequestHeader(const char *header);
// Nothing for a body (kRequestBytes - kFrameHeaderBytes) that is no request.
std::optional<Request> decodeRequest(const char *body);

// What a frame from the helper says.
enum class Reply : quint8 {
    Refused = 0,  // the file's fault; an error text follows
    Decoded = 1,  // pixels follow
    TryAlone = 2, // failed while other decodes shared the helper's memory; an error text follows
    Working = 3,  // no reply yet, but the helper is at work (id 0, nothing follows)
};

// A reply's fixed part; pixels (width x height x 4 bytes) or an error text
// of errorBytes follow it.
struct ReplyHead {
    quint64 id = 0;
    Reply kind = Reply::Refused;
    QSize full;  // the picture's own size, turned as it is shown
    QSize size;  // of the pixels
    QImage::Format format = QImage::Format_RGB32; // RGB32 or ARGB32_Premultiplied
    qint32 errorBytes = 0;

    bool decoded() const { return kind == Reply::Decoded; }
    qint64 pixelBytes() const { return decoded() ? qint64(size.width()) * size.height() * 4 : 0; }
    qint64 bodyBytes() const { return decoded() ? pixelBytes() : errorBytes; }
};
constexpr int kReplyHeadBytes = kFrameHeaderBytes + 8 + 1 + 16 + 1 + 4;

// A reply's head (kReplyHeadBytes) followed by its body: the pixels of image
// (which must be 32 bits a pixel) or the error text.
QByteArray encodeReplyHead(const ReplyHead &head);
// Nothing for bytes that are no reply head or whose sizes are out of range;
// what the sizes must be within is checked by whoever asked.
std::optional<ReplyHead> decodeReplyHead(const char *bytes);

// Writes all of bytes to a descriptor, through interruptions and short
// writes; false when it can take no more (its reader is gone).
bool writeAll(int fd, const char *from, qint64 bytes);

} // namespace Wire

} // namespace ImageDecoding
