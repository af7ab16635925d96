#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

#include "platform/picture_wire.h"

class QIODevice;

// The reading of pictures that come from outside, done only in the decoding
// helper (and the tests of it): a picture is decoded at the size it is
// shown at, never at what its header claims it could become.
//
// What a decode holds at its peak is reckoned from the header before any
// pixel is decoded, and that is more than the result: a progressive JPEG
// keeps the coefficients of its whole frame, 2 bytes a sample, however small
// it is shown. All decodes of the helper together hold at most kBudgetBytes:
// a decode waits for its share, and one that alone needs more (after reading
// a JPEG at a smaller scale, where that helps) is refused. The reckoning
// lets honest pictures share the helper; the kernel's limit on the helper
// is what holds whatever a reader really allocates.
namespace ImageDecoding {

// Set process-wide (Qt has no per-reader limit) before the first decode,
// reckoned by Qt at 4 bytes a pixel at least: a 50-megapixel phone photo
// (8160 by 6120) in a format read whole.
constexpr int kAllocationLimitMb = 192;

// What all decodes of the helper may hold at once: two progressive
// 48-megapixel camera photos (about 143 MiB each), or one with its chroma at
// full resolution (280). With the helper's margin and the few pictures the
// application holds, the two processes stay within 400 MiB of their idle.
constexpr qint64 kBudgetBytes = qint64(288) << 20;

// The picture types that are decoded, told by a file's own first bytes
// (kSniffBytes of them): "jpeg", "png", "gif", "bmp" or "webp"; empty for
// anything else, whatever its name says.
constexpr int kSniffBytes = 16;
QByteArray formatOf(const QByteArray &firstBytes);

// Sets the allocation limit once for the process; read() does it too.
void limitAllocations();

// One frame of the picture on device (open, at its start) within the bound
// that boundFor gives for the picture's own size, turned as the file says
// it is to be shown: full, the bound and the budget are all of the turned
// picture. Only the types formatOf names are read, each by its own reader
// alone. Waits until the decode's share of the budget is free, so never on
// the thread that takes requests (the main thread): a decode there is
// refused, with a console line.
Picture read(QIODevice &device, const std::function<Bound(QSize full)> &boundFor);

} // namespace ImageDecoding
