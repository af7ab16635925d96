#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

class QImageReader;
class QThreadPool;

// Decoding of pictures that come from outside (received files, pictures on
// disk): a picture is decoded at the size it is shown at, never at what its
// header claims it could become. The shown size is held to a longest side,
// so that a thin picture scaled to cover a box (1 by 3000 pixels over a
// square) cannot grow into gigabytes.
//
// What a decode holds at its peak is reckoned from the header before any
// pixel is decoded, and that is more than the result: a progressive JPEG
// keeps the coefficients of its whole frame, 2 bytes a sample, however small
// it is shown, so a file of a few hundred bytes that claims 30000 by 30000
// pixels would take gigabytes. All decodes of the process together hold at
// most kBudgetBytes: a decode waits for its share, and one that alone needs
// more (after reading a JPEG at a smaller scale, where that helps) is
// refused as a picture that cannot be decoded.
namespace ImageDecoding {

// Set process-wide (Qt has no per-reader limit) before the first decode,
// reckoned by Qt at 4 bytes a pixel at least: a 50-megapixel phone photo
// (8160 by 6120) in a format read whole, which the budget below then holds
// to one such at a time; a file that needs more is refused, not decoded.
// JPEGs and 8-bit colour PNGs are scaled while they are read and allocate
// only the scaled picture.
constexpr int kAllocationLimitMb = 192;

// What all decodes of the process may hold at once. A progressive
// 48-megapixel camera photo takes about 140 MiB to decode at any size (280
// with its chroma at full resolution): two of the first kind fit at once,
// and with the rest of the application the process stays under 400 MiB above
// what it holds without them.
constexpr qint64 kBudgetBytes = qint64(320) << 20;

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

struct Picture {
    QImage image; // null: not decoded
    QSize full;   // the picture's own size, as its header gives it
    QString error; // why it was not decoded
};

// One frame of the reader within the bound that boundFor gives for the
// picture's own size, turned as the file says it is to be shown: full, the
// bound and the budget are all of the turned picture. A JPEG too costly at
// that size is read at a smaller one where that fits the budget. Waits, on
// any thread but the user-interface thread, until the decode's share of the
// budget is free. The reader is spent: its decoder is released before the
// picture is scaled.
Picture read(QImageReader &reader, const std::function<Bound(QSize full)> &boundFor);
// One frame within the bound, turned as the file says; a null image when it
// cannot be decoded.
QImage read(QImageReader &reader, const Bound &bound);

// The few threads that decode pictures, apart from the shared pool: a decode
// may wait there for its share of the budget.
QThreadPool *threads();

// A file read within the bound on a decoding thread; the result always comes
// in a later turn of the event loop.
QCoro::Task<QImage> decodeFile(QString path, Bound bound);

// Files that gave no picture, remembered for the process by path, size and
// modification time: a view built again (the chat's rows are, on every
// change) then costs a look at the file instead of another failed read, and
// a file replaced at its path gets a new try. Safe on any thread.
bool knownUndecodable(const QString &path);
void markUndecodable(const QString &path);

} // namespace ImageDecoding
