#pragma once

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
// A thread of the client's own writes the requests and reads the replies,
// so no caller ever waits on the helper. Each reply is checked before it is
// used: its pixels must be within the size asked for and of the length
// their size gives. A helper that ends, sends what is no reply, or makes no
// progress for kHang is killed. Its decode alone in flight is not decoded;
// several in flight are each tried once more alone, so that a bad file
// costs only itself.
class DecoderClient
{
public:
    static constexpr int kInFlight = ImageDecoding::Wire::kDecodesAtOnce;
    static constexpr std::chrono::milliseconds kHang{6000};

    // The helper at program, or found beside the application.
    explicit DecoderClient(QString program = QString());
    ~DecoderClient();
    DecoderClient(const DecoderClient &) = delete;
    DecoderClient &operator=(const DecoderClient &) = delete;

    // The process's client, stopped when the application object goes.
    static DecoderClient &process();

    // From any thread; the future finishes on the client's thread. One no
    // longer wanted finishes without a picture, and without the helper
    // when it has not been handed over yet.
    QFuture<ImageDecoding::Decoded> submit(ImageDecoding::Wire::Request request,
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
