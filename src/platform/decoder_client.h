#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

#include "platform/image_decoding.h"
#include "platform/picture_wire.h"

// The application's side of the decoding helper: one helper process,
// started on the first decode, kept and reused, and started again after it
// ends. One, because the memory limit holds for the helper as a whole and a
// 48-megapixel photo needs most of it; it decodes up to kInFlight pictures
// at once on threads of its own.
//
// A thread of the client's own opens the pictures, hands the helper their
// descriptors, and reads the replies, so no caller ever waits on the helper.
// Each reply is checked before it is used: its pixels must be within the
// size asked for and of the length their size gives.
//
// A failure is held against the picture (Fault::File) only when the picture
// caused it: its reader refused it, or it ended a helper while it was
// decoded alone, twice. A helper that ends, or sends what is no reply, with
// several decodes in flight has each tried again alone; one that says
// nothing for kHang (it says it is at work every second), or holds a
// request past kRequestLimit, is killed, and what it had alone fails as not
// the picture's fault.
class DecoderClient
{
public:
    static constexpr int kInFlight = ImageDecoding::Wire::kDecodesAtOnce;
    static constexpr std::chrono::milliseconds kHang{6000};
    // Past the helper's own cap on one decode's work, for decodes that wait
    // in the helper for others to give memory back.
    static constexpr std::chrono::milliseconds kRequestLimit{180'000};

    // A picture to decode: a file by its path, or bytes when the path is empty.
    struct Source {
        QString path;
        QByteArray bytes;
    };

    // The helper at program, or found beside the application.
    explicit DecoderClient(QString program = QString());
    ~DecoderClient();
    DecoderClient(const DecoderClient &) = delete;
    DecoderClient &operator=(const DecoderClient &) = delete;

    // The process's client, stopped when the application object goes.
    static DecoderClient &process();

    // From any thread; the future finishes on the client's thread. One no
    // longer wanted finishes without a picture, and without the helper
    // when it has not been handed over yet. Bytes beyond what the helper's
    // decodes may hold together are refused at once.
    QFuture<ImageDecoding::Picture> submit(Source source, ImageDecoding::Wire::Request request,
                                           ImageDecoding::Wanted wanted = {});

    // The helper running now, if any.
    QList<qint64> processIds() const;

    // Decodes asked for whose futures have not finished yet.
    int underWay() const;

    // Ends the helper and fails what is left; later submits fail at once.
    void stop();

private:
    struct State;
    std::unique_ptr<State> d;
};
