#pragma once

#include <QByteArray>
#include <QSize>
#include <zlib.h>

#include "support/picture_bytes.h"

// A 16-bit RGB or RGBA PNG of any size, compressed as its rows are made so
// that no whole picture is held: colour ramps across, shifted down the rows,
// and, with alpha, three quarters opaque. Each row is filtered by its left
// neighbour, which leaves the same few bytes over and over, so that even
// 8000 by 6000 is a few hundred KB. (Link ZLIB::ZLIB.)
inline QByteArray sixteenBitPng(QSize size, bool alpha)
{
    const int channels = alpha ? 4 : 3;
    const int step[4] = {1, 2, 3, 0}; // each channel's rise from one pixel to the next, in its high byte
    QByteArray row(1 + qsizetype(size.width()) * channels * 2, '\0');
    row[0] = 1; // Sub
    for (qsizetype at = 1 + channels * 2; at < row.size(); at += 2)
        row[at] = char(step[(at - 1) / 2 % channels]);
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK)
        return QByteArray();
    QByteArray compressed;
    char out[1 << 16];
    const auto pump = [&](int flush) {
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            compressed.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    };
    for (int y = 0; y < size.height(); ++y) {
        for (int c = 0; c < channels; ++c) {
            row[1 + 2 * c] = char(c == 3 ? 0xC0 : (y * (c + 1)) & 0xFF);
            row[2 + 2 * c] = char(0x80);
        }
        z.next_in = reinterpret_cast<Bytef *>(row.data());
        z.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&z);
    return PictureBytes::pngHead(size, 16, alpha ? 6 : 2) + PictureBytes::detail::pngChunk("IDAT", compressed)
           + PictureBytes::detail::pngChunk("IEND", QByteArray());
}
