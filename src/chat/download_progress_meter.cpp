/*
 * Compares each report with the last one that produced an update; reports that come too early
 * change nothing, so their bytes count in the next interval.
 */
#include "chat/download_progress_meter.h"

#include <cmath>

std::optional<DownloadProgressMeter::Update> DownloadProgressMeter::feed(qint64 nowMs, qint64 received, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    const qint64 elapsed = nowMs - m_lastMs;
    if (elapsed < kIntervalMs)
        return std::nullopt;
    Update update;
    update.progress = static_cast<double>(received) / static_cast<double>(total);
    // 512000 new bytes in 500 ms give 1000 KB/s; with 10240000 bytes left, the eta is 10 s.
    update.speed = static_cast<double>(received - m_lastReceived) / static_cast<double>(elapsed) * 1000.0 / 1024.0;
    if (update.speed > 0)
        update.eta = std::llround(static_cast<double>(total - received) / 1024.0 / update.speed);
    m_lastMs = nowMs;
    m_lastReceived = received;
    return update;
}
