#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Every delay and periodic schedule of the application goes through here, so
// that a test can run a 600 s schedule in milliseconds. In the application the
// scale is 1.
class TimeScale
{
public:
    // factor 0.001 turns 600 s into 600 ms.
    static void setScaleForTesting(double factor);
    static double scale();

    static std::chrono::milliseconds scaled(std::chrono::milliseconds real);
    static int scaledMs(qint64 realMs);

    // co_await TimeScale::sleep(3s);
    static QCoro::Task<> sleep(std::chrono::milliseconds real);

    // Runs fn once after the delay, unless context is destroyed first.
    static void singleShot(std::chrono::milliseconds real, const QObject *context, std::function<void()> fn);

    // A timer owned by parent, running fn every interval; it dies with parent.
    static QTimer *startPeriodic(std::chrono::milliseconds real, QObject *parent, std::function<void()> fn);

    // A single-shot timer owned by parent, not started; for delays that may be
    // restarted or cancelled (debounces, watchdogs).
    static QTimer *makeTimer(std::chrono::milliseconds real, QObject *parent, std::function<void()> fn);
};
