/*
 * Multiplies delays by one process-wide factor before they reach the Qt and QCoro timers. The
 * factor is read when a delay is set up, so changing it later leaves existing timers at their old
 * interval.
 */
#include "utils/time_scale.h"

#include <QCoro/QCoroTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
std::atomic<double> g_scale{1.0};
}

void TimeScale::setScaleForTesting(double factor)
{
    // Zero, a negative factor and NaN all fail the comparison and select real time.
    g_scale.store(factor > 0 ? factor : 1.0);
}

double TimeScale::scale()
{
    return g_scale.load();
}

std::chrono::milliseconds TimeScale::scaled(std::chrono::milliseconds real)
{
    return std::chrono::milliseconds(scaledMs(real.count()));
}

int TimeScale::scaledMs(qint64 realMs)
{
    if (realMs <= 0)
        return 0;
    // With factor 0.0001, 3000 ms becomes 0.3, rounds to 0 and is raised to 1; the upper bound is
    // the largest int, which keeps the cast in range.
    const double v = std::llround(static_cast<double>(realMs) * g_scale.load());
    // A non-zero delay stays non-zero so that ordering between timers survives scaling.
    return static_cast<int>(std::clamp<double>(v, 1.0, 2147483647.0));
}

QCoro::Task<> TimeScale::sleep(std::chrono::milliseconds real)
{
    co_await QCoro::sleepFor(scaled(real));
}

void TimeScale::singleShot(std::chrono::milliseconds real, const QObject *context, std::function<void()> fn)
{
    QTimer::singleShot(scaled(real), context, std::move(fn));
}

QTimer *TimeScale::startPeriodic(std::chrono::milliseconds real, QObject *parent, std::function<void()> fn)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(scaled(real));
    QObject::connect(timer, &QTimer::timeout, parent, std::move(fn));
    timer->start();
    return timer;
}

QTimer *TimeScale::makeTimer(std::chrono::milliseconds real, QObject *parent, std::function<void()> fn)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    // The interval is stored now, so a plain start() later uses it.
    timer->setInterval(scaled(real));
    QObject::connect(timer, &QTimer::timeout, parent, std::move(fn));
    return timer;
}
