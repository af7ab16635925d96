/*
 * Converts video frames to 32-bit pictures with libswscale. convert tries convertMapped for the
 * formats sourceOf knows, and turns to QVideoFrame::toImage() when the format is unknown or a step
 * fails. The scaler and the members describing its setup carry over from one frame to the next
 * without a lock, so a converter must not be used by two threads at once. Only the record of
 * formats already reported is shared between converters, under a mutex.
 */
#include "platform/video_frame_converter.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QVideoFrame>
#include <cstdio>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// How libswscale is to read the frame's bytes, and the format the finished QImage is labelled
// with. AV_PIX_FMT_NONE marks a format that is not converted here.
struct Source {
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    QImage::Format picture = QImage::Format_RGB32;
    bool chromaSwapped = false; // V before U
};

Source sourceOf(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    switch (format) {
    case F::Format_YUV420P:
        return {AV_PIX_FMT_YUV420P};
    case F::Format_YV12:
        // The same three planes as YUV420P but with V stored first; convertMapped exchanges the
        // plane pointers, so no separate FFmpeg format is needed.
        return {AV_PIX_FMT_YUV420P, QImage::Format_RGB32, true};
    case F::Format_YUV422P:
        return {AV_PIX_FMT_YUV422P};
    case F::Format_NV12:
        return {AV_PIX_FMT_NV12};
    case F::Format_NV21:
        return {AV_PIX_FMT_NV21};
    case F::Format_UYVY:
        return {AV_PIX_FMT_UYVY422};
    case F::Format_YUYV:
        return {AV_PIX_FMT_YUYV422};
    case F::Format_YUV420P10:
        return {AV_PIX_FMT_YUV420P10};
    case F::Format_P010:
        return {AV_PIX_FMT_P010};
    // Qt names these by their bytes in memory, as FFmpeg does.
    case F::Format_XRGB8888:
        return {AV_PIX_FMT_0RGB};
    case F::Format_BGRX8888:
        return {AV_PIX_FMT_BGR0};
    case F::Format_XBGR8888:
        return {AV_PIX_FMT_0BGR};
    case F::Format_RGBX8888:
        return {AV_PIX_FMT_RGB0};
    case F::Format_ARGB8888:
        return {AV_PIX_FMT_ARGB, QImage::Format_ARGB32};
    case F::Format_ARGB8888_Premultiplied:
        // Read just like plain ARGB8888: the colour values pass through as they are, and only the
        // label says that they are premultiplied.
        return {AV_PIX_FMT_ARGB, QImage::Format_ARGB32_Premultiplied};
    case F::Format_BGRA8888:
        return {AV_PIX_FMT_BGRA, QImage::Format_ARGB32};
    case F::Format_BGRA8888_Premultiplied:
        return {AV_PIX_FMT_BGRA, QImage::Format_ARGB32_Premultiplied};
    case F::Format_ABGR8888:
        return {AV_PIX_FMT_ABGR, QImage::Format_ARGB32};
    case F::Format_RGBA8888:
        return {AV_PIX_FMT_RGBA, QImage::Format_ARGB32};
    default:
        return {};
    }
}

int matrixOf(const QVideoFrameFormat &format)
{
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601:
        return SWS_CS_ITU601;
    case QVideoFrameFormat::ColorSpace_BT709:
        return SWS_CS_ITU709;
    case QVideoFrameFormat::ColorSpace_BT2020:
        return SWS_CS_BT2020;
    // A frame 720 rows high is taken as BT.709, one of 576 as BT.601.
    default:
        // Unsaid, as Qt's own conversion takes it: HD by its height.
        return format.frameHeight() > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// libswscale's vector code writes whole groups of pixels past a row's end,
// so every row is given room up to 16 pixels on.
qsizetype rowBytes(int width)
{
    // Rounds the row up to a multiple of 64 bytes: 100 pixels need 400 bytes and get 448, while 16
    // pixels fill their 64 exactly.
    return (qsizetype(width) * 4 + 63) & ~qsizetype(63);
}

// The pixels are not initialised, so the caller has to write them all. The QImage owns the buffer
// and calls av_free when its last copy goes; a failed allocation gives a null image.
QImage blank(QSize size, QImage::Format format)
{
    const qsizetype stride = rowBytes(size.width());
    auto *pixels = static_cast<uchar *>(av_malloc(size_t(stride) * size_t(size.height())));
    if (!pixels)
        return {};
    return QImage(pixels, size.width(), size.height(), stride, format, av_free, pixels);
}

// Also reached for a format that converts() accepts, when converting one of its frames failed.
void sayFallback(QVideoFrameFormat::PixelFormat format)
{
    static QMutex mutex;
    static QSet<int> told;
    const QMutexLocker lock(&mutex);
    if (told.contains(format))
        return;
    told.insert(format);
    std::fprintf(stderr, "⚠️ 视频帧格式 %s 无法直接转换，改用 QVideoFrame::toImage()\n",
                 qPrintable(QVideoFrameFormat::pixelFormatToString(format)));
}

} // namespace

VideoFrameConverter::~VideoFrameConverter()
{
    sws_freeContext(m_context);
}

bool VideoFrameConverter::converts(QVideoFrameFormat::PixelFormat format)
{
    return sourceOf(format).pixels != AV_PIX_FMT_NONE;
}

void VideoFrameConverter::convert(const QVideoFrame &frame, QImage &into)
{
    if (!frame.isValid()) {
        into = QImage();
        return;
    }
    if (converts(frame.pixelFormat()) && convertMapped(frame, into))
        return;
    sayFallback(frame.pixelFormat());
    into = frame.toImage();
}

bool VideoFrameConverter::convertMapped(const QVideoFrame &frame, QImage &into)
{
    const Source source = sourceOf(frame.pixelFormat());
    // map() is not const, so it is called on a copy, which shares the frame's data.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly))
        return false;
    // Unmaps on every return below; the plane pointers taken from the frame are valid only until
    // then.
    const auto unmap = qScopeGuard([&mapped] { mapped.unmap(); });
    const QSize size = mapped.size();
    const int planes = av_pix_fmt_count_planes(source.pixels);
    // Packed formats have one plane, NV12 two and YUV420P three. A frame with fewer planes than
    // its format needs is left to the fallback.
    if (size.isEmpty() || planes < 1 || planes > 3 || mapped.planeCount() < planes)
        return false;
    const uint8_t *in[4] = {};
    int inStrides[4] = {};
    for (int p = 0; p < planes; ++p) {
        in[p] = mapped.bits(p);
        inStrides[p] = mapped.bytesPerLine(p);
        if (!in[p])
            return false;
    }
    if (source.chromaSwapped) {
        std::swap(in[1], in[2]);
        // The strides must move along with their planes.
        std::swap(inStrides[1], inStrides[2]);
    }

    SwsContext *context = sws_getCachedContext(m_context, size.width(), size.height(), source.pixels, size.width(),
                                               size.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                                               nullptr);
    if (!context)
        return false;
    // A context made anew (for another size or format) starts from its defaults.
    if (size != m_size || source.pixels != m_pixels)
        m_matrix = -1;
    m_context = context;
    // Stored only after the comparison above, which needs the previous frame's values. The -1 set
    // there matches no matrix, so the next YUV frame sets its colours again.
    m_size = size;
    m_pixels = source.pixels;
    // RGB sources need no YUV matrix or range, so the colour setup is skipped for them.
    const bool rgb = av_pix_fmt_desc_get(source.pixels)->flags & AV_PIX_FMT_FLAG_RGB;
    const QVideoFrameFormat format = mapped.surfaceFormat();
    const int matrix = matrixOf(format);
    const bool fullRange = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    if (!rgb && (matrix != m_matrix || fullRange != m_fullRange)) {
        // The source range follows the frame, and the output is full range. Brightness 0 with
        // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the
        // picture unadjusted.
        sws_setColorspaceDetails(context, sws_getCoefficients(matrix), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        m_matrix = matrix;
        m_fullRange = fullRange;
    }

    // The old buffer is reused only if nobody shares it; otherwise bits() below would copy it
    // first. The stride test turns away images not made by blank(), whose rows may lack the spare
    // room.
    if (into.size() != size || into.format() != source.picture || !into.isDetached()
        || into.bytesPerLine() != rowBytes(size.width()))
        into = blank(size, source.picture);
    if (into.isNull())
        return false;
    uint8_t *out[4] = {into.bits()};
    const int outStrides[4] = {int(into.bytesPerLine())};
    // Fewer rows than the full height count as a failure, and convert() then falls back on
    // toImage().
    return sws_scale(context, in, inStrides, 0, size.height(), out, outStrides) == size.height();
}
