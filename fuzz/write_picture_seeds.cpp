// Writes the seeds of picture_decoding_fuzzer (fuzz/corpus_pictures), each
// under 4 KB, with the tests' own picture writers: every type that is shown
// in its odd shapes, a few that are refused, and request and reply frames.
// usage: write_picture_seeds DIR   (fuzz/run builds it beside the targets)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>

#include "platform/picture_wire.h"
#include "support/jpeg_bytes.h"
#include "support/picture_bytes.h"

using namespace PictureBytes;

namespace {

const QColor kOrange(255, 140, 0);

QImage gradient(QSize size, QImage::Format format)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 9, y * 5, (x ^ y) * 3, 128 + x * 2));
    }
    return image.convertToFormat(format);
}

// An 8-bit BMP of size with run-length coded rows: runs of colour 1, an
// escape of literal pixels, and an end of line for each row.
QByteArray rle8Bmp(QSize size)
{
    QByteArray data;
    for (int y = 0; y < size.height(); ++y) {
        data += char(size.width() - 3);
        data += char(1);
        data += QByteArray("\x00\x03\x00\x01\x00\x00", 6); // 3 literal pixels, padded to a word
        data += QByteArray("\x00\x00", 2);                 // the end of the line
    }
    data += QByteArray("\x00\x01", 2); // end of picture
    QByteArray out("BM");
    detail::le32(out, quint32(14 + 40 + 8 + data.size()));
    detail::le32(out, 0);
    detail::le32(out, 14 + 40 + 8);
    detail::le32(out, 40);
    detail::le32(out, quint32(size.width()));
    detail::le32(out, quint32(size.height()));
    detail::le16(out, 1);
    detail::le16(out, 8);
    detail::le32(out, 1); // RLE8
    detail::le32(out, quint32(data.size()));
    detail::le32(out, 2835);
    detail::le32(out, 2835);
    detail::le32(out, 2); // colours
    detail::le32(out, 0);
    detail::le32(out, 0x00000000);
    detail::le32(out, 0x00008CFF); // orange, as blue green red
    return out + data;
}

// A request's body, as the helper decodes it once it has read the frame's
// header, followed by the picture it would read from the descriptor.
QByteArray request(const QByteArray &picture, ImageDecoding::BoundRule rule, ImageDecoding::Bound bound)
{
    ImageDecoding::Wire::Request r;
    r.id = 7;
    r.rule = rule;
    r.bound = bound;
    return ImageDecoding::Wire::encode(r).mid(ImageDecoding::Wire::kFrameHeaderBytes) + picture;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QList<QColor> four{kOrange, Qt::blue, Qt::white, Qt::black};
    const QByteArray smallPng = pngOf(QSize(12, 8), 8, 3, four, 2);
    const QByteArray jpeg = jpegOf(QSize(32, 24), false);
    const QByteArray progressive = jpegOf(QSize(32, 24), true);
    // A PNG is scaled while it is read only when its bound is smaller than
    // it, and the chat preview's bound is larger than a picture small enough
    // for a seed unless it is far wider than high: the seeds that reach that
    // reading are such a picture and requests with a bound of their own.
    const QByteArray rgba = writtenBy(gradient(QSize(16, 12), QImage::Format_ARGB32), "png");
    const QByteArray rgba16 = pngOfSamples(QSize(13, 9), 16, 6, [](int x, int y, int c) {
        return quint32((x * 4099 + y * 7001 + c * 20000) & 0xFFFF);
    });
    ImageDecoding::Wire::ReplyHead decoded;
    decoded.id = 3;
    decoded.kind = ImageDecoding::Wire::Reply::Decoded;
    decoded.full = QSize(4000, 3000);
    decoded.size = QSize(400, 300);
    decoded.format = QImage::Format_ARGB32_Premultiplied;
    ImageDecoding::Wire::ReplyHead failed;
    failed.id = 4;
    failed.errorBytes = 40;
    ImageDecoding::Wire::ReplyHead working;
    working.kind = ImageDecoding::Wire::Reply::Working;
    const QList<std::pair<const char *, QByteArray>> seeds{
        {"png-1bit-grey", pngOf(QSize(33, 17), 1, 0, {}, 1)},
        {"png-1bit-palette-interlaced", pngOf(QSize(19, 11), 1, 3, {kOrange, Qt::black}, 1, true)},
        {"png-2bit-palette", pngOf(QSize(21, 9), 2, 3, four, 3)},
        {"png-8bit-palette", smallPng},
        {"png-8bit-grey-interlaced", pngOf(QSize(23, 13), 8, 0, {}, 200, true)},
        {"png-16bit-grey", pngOf(QSize(7, 5), 16, 0, {}, 40000)},
        {"png-rgb-ztxt", pngWithInflatingText(QSize(6, 4), 2, 300)},
        {"png-rgba-written", rgba},
        {"png-16bit-rgba", rgba16},
        {"png-wide-rgb", pngOfSamples(QSize(3000, 8), 8, 2, [](int x, int y, int c) { return quint32((x % 7) * 30 + y + c); })},
        {"png-text-claiming-2gib", pngWithTextClaiming(0x80000000u)},
        {"png-sides-of-two-billion", pngHead(QSize(2'000'000'000, 1'700'000'000), 8, 2)},
        {"jpeg-sequential", jpeg},
        {"jpeg-progressive", progressive},
        {"jpeg-exif-turned-6", withOrientation(jpeg, 6)},
        {"jpeg-progressive-exif-turned-8", withOrientation(progressive, 8)},
        {"jpeg-grey", writtenBy(gradient(QSize(24, 16), QImage::Format_Grayscale8), "jpeg", 50)},
        {"jpeg-claiming-30000", claiming(progressive, QSize(30000, 30000))},
        {"webp-lossless", stillWebp(QSize(40, 30))},
        {"webp-lossless-largest-canvas", stillWebp(QSize(16384, 16384))},
        {"webp-lossless-groups", losslessWebpWithGroups(QSize(16, 16), 2)},
        {"webp-lossless-groups-odd", losslessWebpWithGroups(QSize(70, 33), 3)},
        {"webp-lossy", writtenBy(gradient(QSize(32, 24), QImage::Format_RGB32), "webp", 40)},
        {"webp-lossy-alpha", writtenBy(gradient(QSize(24, 16), QImage::Format_ARGB32), "webp", 40)},
        {"webp-animated", animatedWebp(QSize(40, 30), QColor(255, 140, 0, 200), 2)},
        {"webp-animated-small-frame", animatedWebpOfFrame(QSize(300, 200), QSize(64, 64))},
        {"gif", gifOf(QSize(10, 10), {kOrange, Qt::black}, 0)},
        {"gif-four-colours", gifOf(QSize(31, 7), four, 3)},
        {"gif-screen-300x200", gifWithScreen(QSize(300, 200), QSize(10, 10))},
        {"gif-screen-6900", gifWithScreen(QSize(6900, 6900), QSize(1, 1))},
        {"gif-screen-60000x800", gifWithScreen(QSize(60000, 800), QSize(1, 1))},
        {"gif-wrong-signature", withSignature(gifOf(QSize(4, 4), {kOrange, Qt::black}, 1), "GIF80a")},
        {"bmp-1bit", writtenBy(gradient(QSize(32, 9), QImage::Format_Mono), "bmp")}, // rows unpadded: Qt leaves padding unset
        {"bmp-8bit", writtenBy(gradient(QSize(16, 7), QImage::Format_Indexed8), "bmp")},
        {"bmp-24bit-top-down", topDownBmp(QSize(11, 6))},
        {"bmp-32bit", writtenBy(gradient(QSize(9, 5), QImage::Format_ARGB32), "bmp")},
        {"bmp-rle8", rle8Bmp(QSize(12, 5))},
        {"tiff-cmyk", tiffClaiming(QSize(300, 200))},
        {"request-chat-preview",
         request(smallPng, ImageDecoding::BoundRule::ChatPreview, ImageDecoding::Bound{QSize(1, 1)})},
        {"request-expanding",
         request(progressive, ImageDecoding::BoundRule::Given,
                 ImageDecoding::Bound{QSize(20, 5), Qt::KeepAspectRatioByExpanding, 64})},
        {"request-exact",
         request(withOrientation(jpeg, 5), ImageDecoding::BoundRule::Given,
                 ImageDecoding::Bound{QSize(7, 40), Qt::IgnoreAspectRatio, 4096})},
        {"request-png-scaled-while-read",
         request(rgba, ImageDecoding::BoundRule::Given, ImageDecoding::Bound{QSize(7, 5), Qt::KeepAspectRatio, 4096})},
        {"request-png-16bit-scaled-while-read",
         request(rgba16, ImageDecoding::BoundRule::Given, ImageDecoding::Bound{QSize(5, 8), Qt::IgnoreAspectRatio, 4096})},
        {"request-png-interlaced-scaled",
         request(pngOf(QSize(23, 13), 2, 3, four, 1, true), ImageDecoding::BoundRule::Given,
                 ImageDecoding::Bound{QSize(9, 9), Qt::KeepAspectRatio, 4096})},
        {"request-frame", ImageDecoding::Wire::encode(ImageDecoding::Wire::Request{})},
        {"reply-decoded", ImageDecoding::Wire::encodeReplyHead(decoded)},
        {"reply-error", ImageDecoding::Wire::encodeReplyHead(failed) + QByteArray(40, 'e')},
        {"reply-working", ImageDecoding::Wire::encodeReplyHead(working)},
    };
    for (const auto &[name, bytes] : seeds) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (bytes.isEmpty() || bytes.size() >= 4096 || !file.open(QIODevice::WriteOnly)
            || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "%s: not written (%lld bytes)\n", name, qlonglong(bytes.size()));
            return 1;
        }
    }
    return 0;
}
