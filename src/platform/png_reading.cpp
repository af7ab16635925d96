#include "platform/png_reading.h"

#include <QIODevice>
#include <QRgb>
#include <QScopeGuard>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <png.h>
#include <vector>

namespace ImageDecoding::PngReading {

namespace {

// The palette and its transparency are all that libpng keeps of the chunks
// it reads; no chunk needs more.
constexpr png_alloc_size_t kChunkBytes = 64 * 1024;

// What libpng's callbacks and the steps run under its error handling share.
// Plain data: an error leaves libpng by longjmp, past whatever the frames
// between hold.
struct Reading {
    QIODevice *device = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char error[160] = {};
    // Memory refused or the device failing: nothing said of the file.
    bool starved = false;
};

png_voidp allocate(png_structp png, png_alloc_size_t bytes)
{
    void *memory = std::malloc(bytes);
    if (!memory)
        static_cast<Reading *>(png_get_mem_ptr(png))->starved = true;
    return memory;
}

void release(png_structp, png_voidp memory)
{
    std::free(memory);
}

void failed(png_structp png, png_const_charp message)
{
    auto *reading = static_cast<Reading *>(png_get_error_ptr(png));
    std::snprintf(reading->error, sizeof reading->error, "%s", message && *message ? message : "a broken PNG");
    png_longjmp(png, 1);
}

void warned(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep into, size_t length)
{
    auto *reading = static_cast<Reading *>(png_get_io_ptr(png));
    const char *problem = nullptr;
    try { // nothing may be thrown through libpng
        qint64 got = 0;
        qint64 last = 0;
        while (got < qint64(length)) {
            last = reading->device->read(reinterpret_cast<char *>(into) + got, qint64(length) - got);
            if (last <= 0)
                break;
            got += last;
        }
        if (got < qint64(length)) {
            problem = last < 0 ? "the file could not be read" : "the file ends early";
            reading->starved = last < 0;
        }
    } catch (...) {
        problem = "the file could not be read";
        reading->starved = true;
    }
    if (problem)
        png_error(png, problem);
}

// Runs step with libpng's errors coming back here: false, the error in
// reading. What step and the functions it calls hold while they call libpng
// must have no destructor, for a longjmp passes over it.
template <typename Step>
bool guarded(Reading &reading, const Step &step)
{
    if (setjmp(png_jmpbuf(reading.png)))
        return false;
    step();
    return true;
}

// Up to the first image data: then every row comes as 32-bit pixels in
// QImage's order, 0xFF where the file has no alpha.
void start(Reading &r, const Header &header, bool *alpha, int *passes)
{
    png_set_read_fn(r.png, &r, readBytes);
    // IHDR, PLTE, tRNS, IDAT and IEND are read; every other chunk is skipped,
    // its bytes only checked against its CRC, nothing of it inflated or kept.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(r.png, kChunkBytes);
    // The picture that was costed, and no other.
    png_set_user_limits(r.png, png_uint_32(header.size.width()), png_uint_32(header.size.height()));
    png_read_info(r.png, r.info);
    if (png_get_image_width(r.png, r.info) != png_uint_32(header.size.width())
        || png_get_image_height(r.png, r.info) != png_uint_32(header.size.height())
        || (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) != header.interlaced)
        png_error(r.png, "the header is not the one that was costed");
    *alpha = (png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_ALPHA)
             || png_get_valid(r.png, r.info, PNG_INFO_tRNS);
    png_set_expand(r.png); // a palette to colour, grey to 8 bits, tRNS to alpha
    png_set_scale_16(r.png);
    png_set_gray_to_rgb(r.png);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(r.png);
    if (!*alpha)
        png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
#else
    if (*alpha)
        png_set_swap_alpha(r.png);
    else
        png_set_filler(r.png, 0xFF, PNG_FILLER_BEFORE);
#endif
    *passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != size_t(header.size.width()) * 4)
        png_error(r.png, "rows of an unexpected layout");
}

// An area average of rows of from pixels into an image, done as the rows
// come: each source pixel covers to.width() parts of the width and each
// result pixel from.width() parts, and the same down, so that every result
// pixel sums exactly the source it covers. On premultiplied values, as Qt
// scales.
class RowScaler
{
public:
    RowScaler(QSize from, QImage &into)
        : m_from(from), m_to(into.size()), m_bits(into.bits()), m_stride(into.bytesPerLine()),
          m_row(size_t(from.width())), m_across(size_t(m_to.width()) * 4), m_sums(size_t(m_to.width()) * 4),
          m_scale(1.0 / (double(from.width()) * double(from.height()))), m_rowEnd(from.height())
    {
    }

    png_bytep row() { return reinterpret_cast<png_bytep>(m_row.data()); }

    // The row just read into row().
    void add(bool premultiply) noexcept
    {
        const qint64 from = m_from.width();
        const qint64 to = m_to.width();
        std::fill(m_across.begin(), m_across.end(), 0);
        quint64 *sum = m_across.data();
        qint64 at = 0;
        qint64 end = from;
        for (const QRgb pixel : m_row) {
            const QRgb p = premultiply ? qPremultiply(pixel) : pixel;
            const qint64 next = at + to;
            if (next < end) {
                addPixel(sum, p, quint64(to));
            } else {
                addPixel(sum, p, quint64(end - at));
                sum += 4;
                if (next > end)
                    addPixel(sum, p, quint64(next - end));
                end += from;
            }
            at = next;
        }
        const qint64 next = m_rowDone + m_to.height();
        if (next < m_rowEnd) {
            addRow(quint64(m_to.height()));
        } else {
            addRow(quint64(m_rowEnd - m_rowDone));
            emitRow();
            if (next > m_rowEnd)
                addRow(quint64(next - m_rowEnd));
            m_rowEnd += m_from.height();
        }
        m_rowDone = next;
    }

private:
    static void addPixel(quint64 *sum, QRgb p, quint64 weight)
    {
        sum[0] += qBlue(p) * weight;
        sum[1] += qGreen(p) * weight;
        sum[2] += qRed(p) * weight;
        sum[3] += qAlpha(p) * weight;
    }

    void addRow(quint64 weight)
    {
        for (size_t i = 0; i < m_sums.size(); ++i)
            m_sums[i] += m_across[i] * weight;
    }

    void emitRow()
    {
        const auto channel = [this](quint64 sum) {
            return std::min(255, int(double(sum) * m_scale + 0.5));
        };
        auto *out = reinterpret_cast<QRgb *>(m_bits + m_y * m_stride);
        for (int x = 0; x < m_to.width(); ++x) {
            const quint64 *s = &m_sums[size_t(x) * 4];
            out[x] = qRgba(channel(s[2]), channel(s[1]), channel(s[0]), channel(s[3]));
        }
        std::fill(m_sums.begin(), m_sums.end(), 0);
        ++m_y;
    }

    QSize m_from;
    QSize m_to;
    uchar *m_bits;
    qsizetype m_stride;
    std::vector<QRgb> m_row;
    std::vector<quint64> m_across; // the row just read, summed across
    std::vector<quint64> m_sums;   // the result row being summed
    double m_scale;
    qint64 m_rowDone = 0; // down to where the rows read reach, in parts
    qint64 m_rowEnd;      // where the result row being summed ends
    qsizetype m_y = 0;
};

} // namespace

bool scaledWhileRead(const Header &header, QSize at)
{
    return !header.interlaced && at != header.size && at.width() <= header.size.width()
           && at.height() <= header.size.height();
}

qint64 workingBytes(const Header &header, QSize at)
{
    // libpng's row and the one before it, of 8 bytes a pixel at most.
    const qint64 rows = qint64(header.size.width()) * 16;
    if (!scaledWhileRead(header, at))
        return rows;
    // The row in 32 bits, and two rows of sums of the result's width.
    return rows + qint64(header.size.width()) * 4 + qint64(at.width()) * 64;
}

QImage read(QIODevice &device, const Header &header, QSize at, QString *error, Fault *fault)
{
    Reading reading;
    const auto fail = [error, fault, &reading](const char *why, Fault whose = Fault::Elsewhere) {
        *error = QString::fromUtf8(why);
        *fault = whose;
        return QImage();
    };
    // libpng's own verdict, on the file unless it was left without memory or bytes.
    const auto refused = [&] { return fail(reading.error, reading.starved ? Fault::Elsewhere : Fault::File); };
    if (at != header.size && !scaledWhileRead(header, at))
        return fail("read at a size it cannot be read at");
    reading.device = &device;
    reading.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &reading, failed, warned, &reading, allocate,
                                           release);
    if (!reading.png)
        return fail("no memory to read the PNG");
    const auto destroy = qScopeGuard([&reading] { png_destroy_read_struct(&reading.png, &reading.info, nullptr); });
    reading.info = png_create_info_struct(reading.png);
    if (!reading.info)
        return fail("no memory to read the PNG");
    bool alpha = false;
    int passes = 1;
    if (!guarded(reading, [&] { start(reading, header, &alpha, &passes); }))
        return refused();

    if (at == header.size) {
        QImage image(at, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull())
            return fail("no memory for the picture");
        uchar *const bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        const int height = at.height();
        const bool read = guarded(reading, [&] {
            // As png_read_image, without a table of every row.
            for (int pass = 0; pass < passes; ++pass) {
                for (int y = 0; y < height; ++y)
                    png_read_row(reading.png, bits + y * stride, nullptr);
            }
        });
        if (!read)
            return refused();
        if (alpha)
            image.convertTo(QImage::Format_ARGB32_Premultiplied); // in place
        return image;
    }

    QImage image(at, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull())
        return fail("no memory for the picture");
    std::optional<RowScaler> scaler;
    try {
        scaler.emplace(header.size, image);
    } catch (const std::bad_alloc &) {
        return fail("no memory for the picture");
    }
    const int height = header.size.height();
    const bool read = guarded(reading, [&] {
        for (int y = 0; y < height; ++y) {
            png_read_row(reading.png, scaler->row(), nullptr);
            scaler->add(alpha);
        }
    });
    if (!read)
        return refused();
    return image;
}

} // namespace ImageDecoding::PngReading
