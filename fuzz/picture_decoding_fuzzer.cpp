// libFuzzer target for what the decoding helper does with bytes from
// outside: the type check, the header reading and costing and one decode of
// the input (or of the picture a request frame carries, within its bound),
// and the framing of requests and replies. Whatever the bytes, nothing may
// crash, what decodes must be what the reply can carry, and what the framing
// decodes must survive a round trip.
//
// A reader that asks for more than the helper's kernel limit allows fails
// there; here ASan's allocator fails it the same way (see below), so that
// only real faults are findings.
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/picture_reading.h"
#include "platform/picture_wire.h"

using namespace ImageDecoding;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameHead(const Wire::ReplyHead &a, const Wire::ReplyHead &b)
{
    return a.id == b.id && a.kind == b.kind && a.full == b.full && a.size == b.size && a.format == b.format
           && a.errorBytes == b.errorBytes;
}

void checkReplyHead(const char *bytes)
{
    const std::optional<Wire::ReplyHead> head = Wire::decodeReplyHead(bytes);
    if (!head)
        return;
    const QByteArray again = Wire::encodeReplyHead(*head);
    check(again.size() == Wire::kReplyHeadBytes);
    const std::optional<Wire::ReplyHead> back = Wire::decodeReplyHead(again.constData());
    check(back && sameHead(*back, *head));
    // A decoded head keeps every field it was read from.
    if (head->decoded())
        check(again == QByteArray(bytes, Wire::kReplyHeadBytes));
    check(head->bodyBytes() >= 0);
}

constexpr qsizetype kRequestBodyBytes = Wire::kRequestBytes - Wire::kFrameHeaderBytes;

// A request's body at the input's start: it must survive a round trip.
std::optional<Wire::Request> checkedRequest(const QByteArray &input)
{
    if (input.size() < kRequestBodyBytes)
        return std::nullopt;
    std::optional<Wire::Request> request = Wire::decodeRequest(input.constData());
    if (!request)
        return request;
    const QByteArray frame = Wire::encode(*request);
    check(frame.size() == Wire::kRequestBytes && Wire::isRequestHeader(frame.constData()));
    check(frame.mid(Wire::kFrameHeaderBytes) == input.left(kRequestBodyBytes));
    return request;
}

// As the helper decodes and answers a request. Never on the main thread of
// a QCoreApplication, where the reader refuses to wait for its budget: this
// target makes none, and its seeded test calls it from another thread.
void decode(const QByteArray &file, BoundRule rule, const Bound &given)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    const auto bound = [&](QSize full) { return boundFor(rule, given, full); };
    const Picture picture = read(buffer, bound);
    if (picture.image.isNull()) {
        check(!picture.error.isEmpty());
        return;
    }
    const QImage &image = picture.image;
    check(!formatOf(file.left(kSniffBytes)).isEmpty());
    check(image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied);
    check(!picture.full.isEmpty());
    // At the size the bound gives, or (a JPEG read at a smaller scale to fit
    // the budget) within it.
    const QSize shown = decodedSize(picture.full, bound(picture.full));
    if (formatOf(file.left(kSniffBytes)) == "jpeg")
        check(image.width() <= shown.width() && image.height() <= shown.height());
    else
        check(image.size() == shown);
    Wire::ReplyHead reply;
    reply.kind = Wire::Reply::Decoded;
    reply.full = picture.full;
    reply.size = image.size();
    reply.format = image.format();
    const QByteArray head = Wire::encodeReplyHead(reply);
    const std::optional<Wire::ReplyHead> answered = Wire::decodeReplyHead(head.constData());
    check(answered && sameHead(*answered, reply));
}

// The application asks for no side beyond 4096 (the viewer's bound, and
// the chat preview's 2400); beyond that the scaling is what costs, not the
// reader: a 32x8216 JPEG made 524288x1 takes 30 s here.
Bound asTheApplicationAsks(Bound bound)
{
    bound.maxSide = std::min(bound.maxSide, 4096);
    return bound;
}

} // namespace

#if defined(PARVELA_FUZZING) // built by fuzz/CMakeLists.txt, always with ASan
// The helper's limit, as near as ASan comes to it: one allocation beyond what
// the helper may map at all (its budget and 16 MiB) fails, and so does every
// allocation while the process holds more than 1.5 GiB (the sanitizers' own
// memory counted); a malloc that fails returns null, as under the kernel's
// limit. (A throwing new that fails is reported: in the helper it would end
// the process.)
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=304:soft_rss_limit_mb=1536";
}
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The readers' complaints about every broken input would bury the findings.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    limitAllocations();
    // No QCoreApplication: the plugins are found all the same, and must be.
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const char *format : {"jpeg", "png", "gif", "bmp", "webp"}) {
        if (!formats.contains(format)) {
            std::fprintf(stderr, "no reader for %s: are Qt's image format plugins installed?\n", format);
            std::exit(1);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Not copied, so that reading past the input is caught.
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (input.size() >= Wire::kReplyHeadBytes)
        checkReplyHead(input.constData());
    const std::optional<Wire::Request> request = checkedRequest(input);
    try {
        // A request's body followed by the picture the helper would read
        // from the descriptor handed over with it.
        if (request)
            decode(QByteArray::fromRawData(input.constData() + kRequestBodyBytes, input.size() - kRequestBodyBytes),
                   request->rule, asTheApplicationAsks(request->bound));
        else
            decode(input, BoundRule::ChatPreview, Bound{});
    } catch (const std::bad_alloc &) {
        // Qt's containers throw when the allocator fails them; the helper
        // then ends (its terminate handler), which is its limit working.
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "std::bad_alloc while decoding: the helper would end here\n");
        told = true;
    }
    return 0;
}
