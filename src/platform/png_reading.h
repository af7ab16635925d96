#pragma once

#include "platform/picture_wire.h"

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// The decoding helper's own PNG reader, on libpng: of the file's chunks only
// the header, the palette, its transparency and the image data are read
// (texts, profiles and the rest are skipped, never inflated or kept),
// 16-bit samples are reduced to 8 as each row is read, and every kind of
// pixel comes as 32 bits. A picture that is not interlaced is scaled down
// while it is read, row by row, so that what it holds is its result and a
// few rows, whatever its depth; an interlaced one is read whole.
namespace ImageDecoding::PngReading {

// The longest side read: libpng's own bound, and that of Qt's reader
// before it. (Within it a picture's bytes and sums stay far within 64 bits.)
constexpr int kMostSide = 1'000'000;

// What the header chunk says that the reading depends on.
struct Header {
    QSize size;
    bool interlaced = false;
};

// Whether a picture of header is read straight at the size at, scaled while
// read, rather than whole.
bool scaledWhileRead(const Header &header, QSize at);

// What reading a picture of header at the size at holds besides the image
// it reads into: libpng's rows and the sums of the scaling.
qint64 workingBytes(const Header &header, QSize at);

// The picture on device (at its start), of sides no longer than kMostSide,
// at the size at: its own size, or a smaller one where scaledWhileRead says
// so. RGB32, or ARGB32_Premultiplied when the file has transparency. A null
// image, with error and fault set, when the file is broken or is not what
// header says (Fault::File), or memory or the device's reading failed
// (Fault::Elsewhere).
QImage read(QIODevice &device, const Header &header, QSize at, QString *error, Fault *fault);

} // namespace ImageDecoding::PngReading
