#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QtEndian>
#include <algorithm>
#include <unordered_map>
#include <utility>

// Picture files written byte by byte at test time, in the shapes a camera or
// another device sends and the Qt writers do not make: WebP pictures of one
// colour as large as their headers allow (still or animated, a few dozen
// bytes), PNGs of every bit depth, GIFs, and JPEGs that carry an orientation.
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

// A lossless (VP8L) bitstream of size, every pixel colour: each of its five
// codes has a single symbol, so a pixel takes no bits at all.
inline QByteArray vp8lOf(QSize size, QColor colour)
{
    detail::LsbBits bits;
    bits.put(0x2F, 8); // signature
    bits.put(quint32(size.width() - 1), 14);
    bits.put(quint32(size.height() - 1), 14);
    bits.put(colour.alpha() != 255 ? 1 : 0, 1);
    bits.put(0, 3); // version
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

// An animated WebP of one frame as large as its canvas, of one colour; with
// alpha, Qt's reader fills the whole canvas before the first frame.
inline QByteArray animatedWebp(QSize canvas, QColor colour = QColor(255, 140, 0, 200), int frames = 1)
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
        detail::le24(anmf, quint32(canvas.width() - 1));
        detail::le24(anmf, quint32(canvas.height() - 1));
        detail::le24(anmf, 100); // duration, ms
        anmf += char(0);
        anmf += detail::riffChunk("VP8L", vp8lOf(canvas, colour));
        chunks += detail::riffChunk("ANMF", anmf);
    }
    return riffWebp(chunks);
}

// A PNG of one colour index (or grey level) at the given bit depth and
// colour type (0 grey, 3 palette); the palette is written for type 3.
inline QByteArray pngOf(QSize size, int bitDepth, int colourType, const QList<QColor> &palette, int index,
                        bool interlaced = false)
{
    QByteArray ihdr;
    detail::be32(ihdr, quint32(size.width()));
    detail::be32(ihdr, quint32(size.height()));
    ihdr += char(bitDepth);
    ihdr += char(colourType);
    ihdr += char(0);
    ihdr += char(0);
    ihdr += char(interlaced ? 1 : 0);
    QByteArray out("\x89PNG\r\n\x1A\n", 8);
    out += detail::pngChunk("IHDR", ihdr);
    if (colourType == 3) {
        QByteArray plte;
        for (const QColor &c : palette) {
            plte += char(c.red());
            plte += char(c.green());
            plte += char(c.blue());
        }
        out += detail::pngChunk("PLTE", plte);
    }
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
        static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
        static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
        for (int pass = 0; pass < 7; ++pass) {
            const int w = (size.width() - start[pass][0] + step[pass][0] - 1) / step[pass][0];
            const int h = (size.height() - start[pass][1] + step[pass][1] - 1) / step[pass][1];
            if (w <= 0 || h <= 0)
                continue;
            const QByteArray passRow = row.left(1 + (qint64(w) * bitDepth + 7) / 8);
            for (int y = 0; y < h; ++y)
                raw += passRow;
        }
    }
    out += detail::pngChunk("IDAT", qCompress(raw, 9).mid(4)); // a zlib stream after Qt's length
    out += detail::pngChunk("IEND", QByteArray());
    return out;
}

// The bit depth and colour type a PNG's header gives.
inline std::pair<int, int> pngDepthAndType(const QByteArray &png)
{
    return {uchar(png.at(24)), uchar(png.at(25))};
}

// A GIF of one frame, every pixel index of the palette (of 2, 4, ... 256 colours).
inline QByteArray gifOf(QSize size, const QList<QColor> &palette, int index)
{
    int depth = 1;
    while ((1 << depth) < palette.size())
        ++depth;
    QByteArray out("GIF89a");
    detail::le16(out, quint32(size.width()));
    detail::le16(out, quint32(size.height()));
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
    detail::le16(out, 0);
    detail::le16(out, 0);
    detail::le16(out, quint32(size.width()));
    detail::le16(out, quint32(size.height()));
    out += char(0);
    const int minCode = std::max(2, depth);
    out += char(minCode);
    const int clear = 1 << minCode;
    detail::LsbBits bits;
    int width = minCode + 1;
    int next = clear + 2;
    std::unordered_map<quint32, int> table; // (prefix code, index) -> code
    bits.put(quint32(clear), width);
    int prefix = index;
    const qint64 pixels = qint64(size.width()) * size.height();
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
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);
    out += ';';
    return out;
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
