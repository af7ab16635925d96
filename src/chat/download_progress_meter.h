#pragma once

#include <QtGlobal>
#include <optional>

// Turns the byte counts of one download attempt into what its card shows: the
// fraction, the speed over the last interval (KB/s, 1 KB = 1024 bytes) and
// the time left. A value is given at most every 500 ms; the first interval
// runs from the start of the attempt, so connecting counts into the first speed.
class DownloadProgressMeter
{
public:
    struct Update {
        double progress = 0;          // 0..1
        double speed = 0;             // KB/s
        std::optional<qint64> eta;    // whole seconds, when the speed is above 0
    };

    explicit DownloadProgressMeter(qint64 startMs = 0) : m_lastMs(startMs) { }

    // received of total bytes at nowMs; nothing without a length or within 500 ms.
    std::optional<Update> feed(qint64 nowMs, qint64 received, qint64 total);

    static constexpr qint64 kIntervalMs = 500;

private:
    qint64 m_lastMs;
    qint64 m_lastReceived = 0;
};
