#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

// Decoding of pictures that come from outside (received files, pictures on
// disk): a picture is decoded at the size it is shown at, never at what its
// header claims it could become. The shown size is held to a longest side,
// so that a thin picture scaled to cover a box (1 by 3000 pixels over a
// square) cannot grow into gigabytes, and no decoder may allocate an image
// above kAllocationLimitMb however large the file says it is.
namespace ImageDecoding {

// Set process-wide (Qt has no per-reader limit) before the first decode:
// 32 megapixels at 4 bytes, above a screenshot of two 4K screens side by
// side; a file that needs more is refused, not decoded. Pictures
// are scaled while they are read, so this bounds what a format without
// scaled reading (PNG, GIF, BMP) holds for a moment at full size.
constexpr int kAllocationLimitMb = 128;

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

// Sets the allocation limit once for the process; every call below does it.
// Call it on the user-interface thread before handing a reader to a worker.
void limitAllocations();

// One frame of the reader within the bound, turned as the file says; a null
// image when it cannot be decoded. Runs on any thread.
QImage read(QImageReader &reader, const Bound &bound);

// A file read within the bound on a worker thread; the result always comes
// in a later turn of the event loop.
QCoro::Task<QImage> decodeFile(QString path, Bound bound);

} // namespace ImageDecoding
