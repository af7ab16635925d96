#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <atomic>
#include <memory>

#include "platform/picture_wire.h"

class QObject;

// The decoding of pictures that come from outside (received files, pictures
// on disk, shared bytes). The application never decodes one itself: each
// decode runs in the decoding helper, a process of its own under a memory
// limit the kernel holds (decoder_client.h), and what comes back is checked
// plain pixels at the size asked for. A helper that runs out of memory,
// crashes or hangs costs at most the picture it was decoding, never the
// application.
namespace ImageDecoding {

// Reads true while the picture is still wanted. Once it reads false, a
// decode not yet handed to the helper is not, and pixels that come back
// anyway are read past instead of held: a viewer paged through quickly
// holds only the pictures it shows. Null: always wanted.
using Wanted = std::shared_ptr<const std::atomic<bool>>;
// Wanted while owner lives (set on its destruction, on its thread).
Wanted wantedWhile(QObject *owner);

// A file decoded, the bound following the picture's own size by rule; the
// result always comes in a later turn of the event loop. Safe to call from
// the user-interface thread: nothing waits on it. A file that fails by its
// own fault is remembered (markUndecodable); a failure that is not its
// fault is not, so the picture is asked for again when next wanted.
QCoro::Task<Picture> decode(QString path, BoundRule rule, Bound bound = {}, Wanted wanted = {});
QCoro::Task<Picture> decodeBytes(QByteArray bytes, BoundRule rule, Bound bound = {});
// The pixels alone, within the bound given.
QCoro::Task<QImage> decodeFile(QString path, Bound bound, Wanted wanted = {});

// The process id of the decoding helper running now, if one runs.
QList<qint64> helperProcessIds();
// Decodes asked for and not yet answered.
int decodesUnderWay();

// Files that gave no picture, remembered for the process by path, size and
// modification time: a view built again (the chat's rows are, on every
// change) then costs a look at the file instead of another failed read, and
// a file replaced at its path gets a new try. Safe on any thread.
bool knownUndecodable(const QString &path);
void markUndecodable(const QString &path);

} // namespace ImageDecoding
