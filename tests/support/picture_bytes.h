#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QSize>
#include <QtEndian>
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

// Picture files written byte by byte at test time, in the shapes a camera or
// another device sends and the Qt writers do not make: WebP pictures of one
// colour as large as their headers allow (still or animated, a few dozen
// bytes), PNGs of every bit depth, GIFs, BMPs stored top down, and JPEGs that
// carry an orientation; and files made for a reader to hold far more than
// they are (texts that inflate, a set of prefix codes for every few pixels,
// a GIF's screen beyond its frame), or that are no type that is shown. (And,
// to set beside them, a picture as Qt's own writer makes it.)
namespace PictureBytes {

namespace detail {

inline void le16(QByteArray &out, quint32 v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

inline void le24(QByteArray &out, quint32 v)
{
    le16(out, v);
    out += char((v >> 16) & 0xFF);
}

inline void le32(QByteArray &out, quint32 v)
{
    le24(out, v);
    out += char((v >> 24) & 0xFF);
}

inline void be32(QByteArray &out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

// Bits packed from the least significant end, as VP8L and GIF want them.
class LsbBits
{
public:
    void put(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (m_used == 0)
                m_bytes += char(0);
            if (value & (1u << i))
                m_bytes[m_bytes.size() - 1] = char(uchar(m_bytes.back()) | (1u << m_used));
            m_used = (m_used + 1) % 8;
        }
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    int m_used = 0;
};

inline QByteArray riffChunk(const char *fourcc, const QByteArray &payload)
{
    QByteArray out(fourcc, 4);
    le32(out, quint32(payload.size()));
    out += payload;
    if (payload.size() % 2)
        out += char(0);
    return out;
}

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out;
    be32(out, quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    be32(out, crc32(body));
    return out;
}

} // namespace detail

namespace detail {

// The start of a VP8L bitstream, up to its transforms.
inline void putVp8lHeader(LsbBits &bits, QSize size, bool alpha)
{
    bits.put(0x2F, 8); // signature
    bits.put(quint32(size.width() - 1), 14);
    bits.put(quint32(size.height() - 1), 14);
    bits.put(alpha ? 1 : 0, 1);
    bits.put(0, 3); // version
}

} // namespace detail

// A lossless (VP8L) bitstream of size, every pixel colour: each of its five
// codes has a single symbol, so a pixel takes no bits at all.
inline QByteArray vp8lOf(QSize size, QColor colour)
{
    detail::LsbBits bits;
    detail::putVp8lHeader(bits, size, colour.alpha() != 255);
    bits.put(0, 1); // no transform
    bits.put(0, 1); // no colour cache
    bits.put(0, 1); // no meta codes
    for (const int symbol : {colour.green(), colour.red(), colour.blue(), colour.alpha(), 0}) {
        bits.put(1, 1); // simple code
        bits.put(0, 1); // of one symbol
        bits.put(1, 1); // written in 8 bits
        bits.put(quint32(symbol), 8);
    }
    return bits.bytes() + QByteArray(4, '\0');
}

inline QByteArray riffWebp(const QByteArray &chunks)
{
    QByteArray out("RIFF");
    detail::le32(out, quint32(4 + chunks.size()));
    return out + "WEBP" + chunks;
}

// A still lossless WebP of one colour.
inline QByteArray stillWebp(QSize size, QColor colour = QColor(255, 140, 0))
{
    return riffWebp(detail::riffChunk("VP8L", vp8lOf(size, colour)));
}

// An animated WebP of canvas whose frames (each at the top left, one after
// another) are frame, of one colour; with alpha, Qt's reader fills the whole
// canvas before the first frame.
inline QByteArray animatedWebpOfFrame(QSize canvas, QSize frame, QColor colour = QColor(255, 140, 0, 200),
                                      int frames = 1)
{
    QByteArray vp8x;
    vp8x += char(0x02 | (colour.alpha() != 255 ? 0x10 : 0)); // animation, alpha
    vp8x += QByteArray(3, '\0');
    detail::le24(vp8x, quint32(canvas.width() - 1));
    detail::le24(vp8x, quint32(canvas.height() - 1));
    QByteArray anim;
    detail::le32(anim, 0); // background
    detail::le16(anim, 0); // loop for ever
    QByteArray chunks = detail::riffChunk("VP8X", vp8x) + detail::riffChunk("ANIM", anim);
    for (int i = 0; i < frames; ++i) {
        QByteArray anmf;
        detail::le24(anmf, 0);
        detail::le24(anmf, 0);
        detail::le24(anmf, quint32(frame.width() - 1));
        detail::le24(anmf, quint32(frame.height() - 1));
        detail::le24(anmf, 100); // duration, ms
        anmf += char(0);
        anmf += detail::riffChunk("VP8L", vp8lOf(frame, colour));
        chunks += detail::riffChunk("ANMF", anmf);
    }
    return riffWebp(chunks);
}

// An animated WebP of frames as large as its canvas.
inline QByteArray animatedWebp(QSize canvas, QColor colour = QColor(255, 140, 0, 200), int frames = 1)
{
    return animatedWebpOfFrame(canvas, canvas, colour, frames);
}

namespace detail {

// The lengths of a complete prefix code over symbols 0 .. count - 1, as
// even as can be: the first ones a bit shorter when count is no power of 2.
inline QList<int> evenCodeLengths(int count)
{
    int longest = 0;
    while ((1 << longest) < count)
        ++longest;
    const int shorter = (1 << longest) - count;
    QList<int> lengths(count, longest);
    for (int i = 0; i < shorter; ++i)
        lengths[i] = longest - 1;
    return lengths;
}

// The canonical codes of such lengths (shorter ones first).
inline QList<int> canonicalCodes(const QList<int> &lengths)
{
    QList<int> codes(lengths.size(), 0);
    for (qsizetype s = 1; s < lengths.size(); ++s)
        codes[s] = (codes[s - 1] + 1) << (lengths[s] - lengths[s - 1]);
    return codes;
}

// A code is read from its first bit on.
inline void putCode(LsbBits &bits, int code, int length)
{
    for (int i = length - 1; i >= 0; --i)
        bits.put(quint32(code >> i) & 1, 1);
}

// A VP8L prefix code: of one symbol (simple), or a normal code of
// evenCodeLengths(count) over the first count symbols, whose lengths are
// themselves coded in at most one bit each.
inline void putPrefixCode(LsbBits &bits, int count, int symbol = 0)
{
    if (count <= 1) {
        bits.put(1, 1); // simple
        bits.put(0, 1); // one symbol
        bits.put(symbol > 1 ? 1 : 0, 1);
        bits.put(quint32(symbol), symbol > 1 ? 8 : 1);
        return;
    }
    const QList<int> lengths = evenCodeLengths(count);
    const int longest = lengths.last();
    const bool twoLengths = lengths.first() != longest;
    // The order the lengths of the code-length code are written in.
    static const int order[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int written = 4;
    for (int i = 0; i < 19; ++i) {
        if (order[i] == longest)
            written = std::max(written, i + 1);
    }
    bits.put(0, 1); // normal
    bits.put(quint32(written - 4), 4);
    for (int i = 0; i < written; ++i) {
        const bool used = order[i] == longest || (twoLengths && order[i] == longest - 1);
        bits.put(used ? 1 : 0, 3);
    }
    // Only count lengths are read; the rest of the alphabet is unused.
    int lengthBits = 0;
    while ((1 << (2 + 2 * lengthBits)) <= count - 2)
        ++lengthBits;
    bits.put(1, 1);
    bits.put(quint32(lengthBits), 3);
    bits.put(quint32(count - 2), 2 + 2 * lengthBits);
    if (twoLengths) {
        for (const int length : lengths)
            bits.put(length == longest ? 1 : 0, 1);
    } // else the one length of the code-length code takes no bits
}

} // namespace detail

// A lossless WebP of one colour whose pixels are coded with one set of
// prefix codes per block of 2^prefixBits by 2^prefixBits (at most 65,536
// blocks): the decoder builds the tables of every set before the first
// pixel, about 12 KB each. Each block names its own set in the entropy
// image, all sets being the same five one-symbol codes, and the colour
// comes from a palette (of 17, so that pixels are not packed) for the
// codes to stay a few bits.
inline QByteArray losslessWebpWithGroups(QSize size, int prefixBits, QColor colour = QColor(255, 140, 0))
{
    const int across = (size.width() + (1 << prefixBits) - 1) >> prefixBits;
    const int down = (size.height() + (1 << prefixBits) - 1) >> prefixBits;
    const int groups = across * down;
    Q_ASSERT(groups <= 65536 && prefixBits >= 2 && prefixBits <= 9);
    detail::LsbBits bits;
    detail::putVp8lHeader(bits, size, colour.alpha() != 255);
    bits.put(1, 1); // a transform:
    bits.put(3, 2); // colour indexing
    constexpr int kPalette = 17;
    bits.put(kPalette - 1, 8);
    bits.put(0, 1); // the palette: no colour cache, its one set of codes
    for (const int symbol : {colour.green(), colour.red(), colour.blue(), colour.alpha(), 0})
        detail::putPrefixCode(bits, 1, symbol); // each entry the one before plus this: the first is the colour
    bits.put(0, 1); // no more transforms
    bits.put(0, 1); // no colour cache
    bits.put(1, 1); // an entropy image
    bits.put(quint32(prefixBits - 2), 3);
    // Its pixels: the set's index, low byte in green and high byte in red.
    const int greens = std::min(groups, 256);
    const int reds = (groups + 255) / 256;
    bits.put(0, 1); // no colour cache
    detail::putPrefixCode(bits, greens);
    detail::putPrefixCode(bits, reds);
    detail::putPrefixCode(bits, 1); // blue
    detail::putPrefixCode(bits, 1); // alpha
    detail::putPrefixCode(bits, 1); // distance
    const QList<int> greenLengths = detail::evenCodeLengths(greens);
    const QList<int> greenCodes = detail::canonicalCodes(greenLengths);
    const QList<int> redLengths = detail::evenCodeLengths(reds);
    const QList<int> redCodes = detail::canonicalCodes(redLengths);
    for (int group = 0; group < groups; ++group) {
        if (greens > 1)
            detail::putCode(bits, greenCodes[group & 0xFF], greenLengths[group & 0xFF]);
        if (reds > 1)
            detail::putCode(bits, redCodes[group >> 8], redLengths[group >> 8]);
    }
    // The sets: index 0 of the palette in every pixel.
    for (int group = 0; group < groups; ++group) {
        for (int code = 0; code < 5; ++code)
            detail::putPrefixCode(bits, 1);
    }
    return riffWebp(detail::riffChunk("VP8L", bits.bytes() + QByteArray(4, '\0')));
}

// The signature and the header chunk of a PNG.
inline QByteArray pngHead(QSize size, int bitDepth, int colourType, bool interlaced = false)
{
    QByteArray ihdr;
    detail::be32(ihdr, quint32(size.width()));
    detail::be32(ihdr, quint32(size.height()));
    ihdr += char(bitDepth);
    ihdr += char(colourType);
    ihdr += char(0);
    ihdr += char(0);
    ihdr += char(interlaced ? 1 : 0);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + detail::pngChunk("IHDR", ihdr);
}

namespace detail {

// A PNG of the rows raw (each with its filter byte), the chunks given coming
// before the image data.
inline QByteArray pngFile(const QByteArray &head, const QByteArray &chunks, const QByteArray &raw)
{
    return head + chunks + pngChunk("IDAT", qCompress(raw, 9).mid(4)) // a zlib stream after Qt's length
           + pngChunk("IEND", QByteArray());
}

} // namespace detail

// A palette chunk of the colours, and a transparency chunk after it when
// any of them is not opaque.
inline QByteArray pngPalette(const QList<QColor> &colours)
{
    QByteArray plte;
    QByteArray trns;
    for (const QColor &c : colours) {
        plte += char(c.red());
        plte += char(c.green());
        plte += char(c.blue());
        trns += char(c.alpha());
    }
    const bool opaque = std::all_of(colours.begin(), colours.end(), [](const QColor &c) { return c.alpha() == 255; });
    return detail::pngChunk("PLTE", plte) + (opaque ? QByteArray() : detail::pngChunk("tRNS", trns));
}

namespace detail {

// Adam7: where each pass starts and how far apart its pixels are, across and down.
constexpr int kAdam7Start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
constexpr int kAdam7Step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};

} // namespace detail

// A PNG of one colour index (or grey level) at the given bit depth and
// colour type (0 grey, 3 palette); the palette is written for type 3.
inline QByteArray pngOf(QSize size, int bitDepth, int colourType, const QList<QColor> &palette, int index,
                        bool interlaced = false)
{
    const QByteArray plte = colourType == 3 ? pngPalette(palette) : QByteArray();
    // Each row: filter 0, then the index repeated; interlaced passes of a
    // picture of one value are rows of that value too, so the plain rows of
    // the largest pass are written for every pass.
    QByteArray row;
    {
        const qint64 bits = qint64(size.width()) * bitDepth;
        QByteArray packed((bits + 7) / 8, '\0');
        for (int x = 0; x < size.width(); ++x) {
            for (int b = 0; b < bitDepth; ++b) {
                if (index & (1 << (bitDepth - 1 - b))) {
                    const qint64 at = qint64(x) * bitDepth + b;
                    packed[at / 8] = char(uchar(packed.at(at / 8)) | (0x80 >> (at % 8)));
                }
            }
        }
        row = QByteArray(1, '\0') + packed;
    }
    QByteArray raw;
    if (!interlaced) {
        raw.reserve(row.size() * size.height());
        for (int y = 0; y < size.height(); ++y)
            raw += row;
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const int w = (size.width() - detail::kAdam7Start[pass][0] + detail::kAdam7Step[pass][0] - 1)
                          / detail::kAdam7Step[pass][0];
            const int h = (size.height() - detail::kAdam7Start[pass][1] + detail::kAdam7Step[pass][1] - 1)
                          / detail::kAdam7Step[pass][1];
            if (w <= 0 || h <= 0)
                continue;
            const QByteArray passRow = row.left(1 + (qint64(w) * bitDepth + 7) / 8);
            for (int y = 0; y < h; ++y)
                raw += passRow;
        }
    }
    return detail::pngFile(pngHead(size, bitDepth, colourType, interlaced), plte, raw);
}

// A PNG whose every sample is sample(x, y, channel), at bitDepth, of
// colourType (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA),
// interlaced or not, the chunks given (a palette, a transparency) before its
// image data.
inline QByteArray pngOfSamples(QSize size, int bitDepth, int colourType,
                               const std::function<quint32(int x, int y, int channel)> &sample,
                               const QByteArray &chunks = QByteArray(), bool interlaced = false)
{
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    // Filter 0, then the pixels x0, x0 + dx, ... of row y, count of them.
    const auto rowOf = [&](int y, int x0, int dx, int count) {
        QByteArray packed((qint64(count) * channels * bitDepth + 7) / 8, '\0');
        qint64 bit = 0;
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                const quint32 v = sample(x0 + i * dx, y, c);
                if (bitDepth == 16) {
                    packed[bit / 8] = char(v >> 8);
                    packed[bit / 8 + 1] = char(v);
                } else {
                    packed[bit / 8] = char(uchar(packed.at(bit / 8)) | (v << (8 - bitDepth - bit % 8)));
                }
                bit += bitDepth;
            }
        }
        return QByteArray(1, '\0') + packed;
    };
    QByteArray raw;
    for (int pass = interlaced ? 0 : 6; pass < 7; ++pass) {
        const int x0 = interlaced ? detail::kAdam7Start[pass][0] : 0;
        const int y0 = interlaced ? detail::kAdam7Start[pass][1] : 0;
        const int dx = interlaced ? detail::kAdam7Step[pass][0] : 1;
        const int dy = interlaced ? detail::kAdam7Step[pass][1] : 1;
        const int count = (size.width() - x0 + dx - 1) / dx;
        if (count <= 0)
            continue;
        for (int y = y0; y < size.height(); y += dy)
            raw += rowOf(y, x0, dx, count);
    }
    return detail::pngFile(pngHead(size, bitDepth, colourType, interlaced), chunks, raw);
}

// The start of a PNG of 1 by 1 whose first chunk after the header, a text,
// claims length bytes, none of which follow.
inline QByteArray pngWithTextClaiming(quint32 length)
{
    QByteArray out = pngHead(QSize(1, 1), 8, 2);
    detail::be32(out, length);
    return out + "tEXt";
}

// An 8-bit RGB PNG of one colour with compressed texts before its image
// data ("Comment0", "Comment1", ...), each inflating to inflatedBytes
// letters: a reader keeping its texts holds chunks times that, from a file
// about a thousandth of it.
inline QByteArray pngWithInflatingText(QSize size, int chunks, int inflatedBytes,
                                       QColor colour = QColor(255, 140, 0))
{
    const QByteArray stream = qCompress(QByteArray(inflatedBytes, 'A'), 9).mid(4);
    QByteArray texts;
    for (int i = 0; i < chunks; ++i)
        texts += detail::pngChunk("zTXt", "Comment" + QByteArray::number(i) + QByteArray(2, '\0') + stream);
    QByteArray row(1, '\0');
    for (int x = 0; x < size.width(); ++x) {
        row += char(colour.red());
        row += char(colour.green());
        row += char(colour.blue());
    }
    return detail::pngFile(pngHead(size, 8, 2), texts, row.repeated(size.height()));
}

// The bit depth and colour type a PNG's header gives.
inline std::pair<int, int> pngDepthAndType(const QByteArray &png)
{
    return {uchar(png.at(24)), uchar(png.at(25))};
}

namespace detail {

// The LZW image data of a GIF frame whose pixels all have one index, in its
// sub-blocks and their terminator.
inline QByteArray gifFrameData(qint64 pixels, int index, int minCode)
{
    const int clear = 1 << minCode;
    LsbBits bits;
    int width = minCode + 1;
    int next = clear + 2;
    std::unordered_map<quint32, int> table; // (prefix code, index) -> code
    bits.put(quint32(clear), width);
    int prefix = index;
    for (qint64 i = 1; i < pixels; ++i) {
        const quint32 key = (quint32(prefix) << 8) | quint32(index);
        const auto found = table.find(key);
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        bits.put(quint32(prefix), width);
        if (next < 4096) {
            table.emplace(key, next++);
            if (next > (1 << width) && width < 12)
                ++width;
        } else {
            bits.put(quint32(clear), width);
            table.clear();
            width = minCode + 1;
            next = clear + 2;
        }
        prefix = index;
    }
    bits.put(quint32(prefix), width);
    bits.put(quint32(clear + 1), width);
    const QByteArray data = bits.bytes();
    QByteArray out(1, char(minCode));
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);
    return out;
}

// A GIF89a of one frame at the top left of its logical screen, every pixel
// index of the global palette (of 2, 4, ... 256 colours).
inline QByteArray gifFile(QSize screen, QSize frame, const QList<QColor> &palette, int index)
{
    int depth = 1;
    while ((1 << depth) < palette.size())
        ++depth;
    QByteArray out("GIF89a");
    le16(out, quint32(screen.width()));
    le16(out, quint32(screen.height()));
    out += char(0x80 | 0x70 | (depth - 1)); // global table
    out += char(0);
    out += char(0);
    for (int i = 0; i < (1 << depth); ++i) {
        const QColor c = palette.value(i, Qt::black);
        out += char(c.red());
        out += char(c.green());
        out += char(c.blue());
    }
    out += ',';
    le16(out, 0);
    le16(out, 0);
    le16(out, quint32(frame.width()));
    le16(out, quint32(frame.height()));
    out += char(0);
    out += gifFrameData(qint64(frame.width()) * frame.height(), index, std::max(2, depth));
    out += ';';
    return out;
}

} // namespace detail

// A GIF of one frame, every pixel index of the palette (of 2, 4, ... 256 colours).
inline QByteArray gifOf(QSize size, const QList<QColor> &palette, int index)
{
    return detail::gifFile(size, size, palette, index);
}

// A GIF whose logical screen is screen and whose one frame, at its top left,
// is frame, all of colour: Qt's reader decodes into the whole screen.
inline QByteArray gifWithScreen(QSize screen, QSize frame, QColor colour = QColor(255, 140, 0))
{
    return detail::gifFile(screen, frame, {colour, Qt::black}, 0);
}

// The same file with its first six bytes replaced by signature.
inline QByteArray withSignature(QByteArray bytes, const char *signature6)
{
    return bytes.replace(0, 6, QByteArray(signature6, 6));
}

// A little-endian TIFF of an uncompressed 8-bit CMYK picture claiming size,
// its one strip holding a few bytes only.
inline QByteArray tiffClaiming(QSize size)
{
    constexpr quint32 kShort = 3;
    constexpr quint32 kLong = 4;
    struct Entry {
        quint32 tag, type, count, value;
    };
    constexpr int kEntries = 10;
    constexpr quint32 kDirectory = 8;
    constexpr quint32 kBits = kDirectory + 2 + 12 * kEntries + 4; // after the directory
    constexpr quint32 kStrip = kBits + 8;
    const QByteArray strip(16, char(0x40));
    const Entry entries[kEntries] = {
        {256, kLong, 1, quint32(size.width())},  // ImageWidth
        {257, kLong, 1, quint32(size.height())}, // ImageLength
        {258, kShort, 4, kBits},                 // BitsPerSample: 8 for each ink
        {259, kShort, 1, 1},                     // no compression
        {262, kShort, 1, 5},                     // PhotometricInterpretation: separated (CMYK)
        {273, kLong, 1, kStrip},                 // StripOffsets
        {277, kShort, 1, 4},                     // SamplesPerPixel
        {278, kLong, 1, quint32(size.height())}, // RowsPerStrip
        {279, kLong, 1, quint32(strip.size())},  // StripByteCounts
        {284, kShort, 1, 1},                     // PlanarConfiguration: contiguous
    };
    QByteArray out("II*\0", 4);
    detail::le32(out, kDirectory);
    detail::le16(out, kEntries);
    for (const Entry &e : entries) {
        detail::le16(out, e.tag);
        detail::le16(out, e.type);
        detail::le32(out, e.count);
        detail::le32(out, e.value); // a SHORT sits in the low half, little-endian
    }
    detail::le32(out, 0); // no next directory
    for (int i = 0; i < 4; ++i)
        detail::le16(out, 8);
    return out + strip;
}

// A 24-bit BMP of one colour stored top down, as its negative height says.
inline QByteArray topDownBmp(QSize size, QColor colour = QColor(255, 140, 0))
{
    const qint64 rowBytes = (qint64(size.width()) * 3 + 3) / 4 * 4;
    QByteArray row;
    for (int x = 0; x < size.width(); ++x) {
        row += char(colour.blue());
        row += char(colour.green());
        row += char(colour.red());
    }
    row.resize(rowBytes, '\0');
    QByteArray out("BM");
    detail::le32(out, quint32(14 + 40 + rowBytes * size.height()));
    detail::le32(out, 0);
    detail::le32(out, 14 + 40); // where the pixels start
    detail::le32(out, 40);      // BITMAPINFOHEADER
    detail::le32(out, quint32(size.width()));
    detail::le32(out, quint32(-size.height()));
    detail::le16(out, 1);  // planes
    detail::le16(out, 24); // bits a pixel
    detail::le32(out, 0);  // not compressed
    detail::le32(out, quint32(rowBytes * size.height()));
    detail::le32(out, 2835); // 72 dpi
    detail::le32(out, 2835);
    detail::le32(out, 0);
    detail::le32(out, 0);
    return out + row.repeated(size.height());
}

// A picture as one of Qt's own writers makes it; empty when it cannot.
inline QByteArray writtenBy(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

// The JPEG with an Exif segment saying how it is to be turned (1 to 8),
// placed after its start marker as a camera does.
inline QByteArray withOrientation(const QByteArray &jpeg, int orientation)
{
    QByteArray tiff("II*\0", 4);
    detail::le32(tiff, 8); // first directory
    detail::le16(tiff, 1); // one entry
    detail::le16(tiff, 0x0112);
    detail::le16(tiff, 3); // SHORT
    detail::le32(tiff, 1);
    detail::le16(tiff, quint32(orientation));
    detail::le16(tiff, 0);
    detail::le32(tiff, 0); // no next directory
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char(((body.size() + 2) >> 8) & 0xFF);
    app1 += char((body.size() + 2) & 0xFF);
    app1 += body;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

} // namespace PictureBytes
