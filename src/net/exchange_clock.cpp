/*
 * Runs up to three limits side by side over one exchange: the whole, the current phase and the
 * time without progress. Phases only move forward, and each move drops the old phase timer before
 * arming the next. The first limit to run out stores its text, and that text being non-empty keeps
 * the others from calling abort again.
 */
#include "net/exchange_clock.h"

#include "utils/time_scale.h"

#include <algorithm>

namespace {
QString seconds(std::chrono::milliseconds limit)
{
    // Floating-point division keeps fractions: 1500 ms reads "1.5".
    return QString::number(static_cast<double>(limit.count()) / 1000.0);
}
} // namespace

ExchangeClock::ExchangeClock(const HttpLimits &limits, std::function<void()> abort, QObject *parent)
    : QObject(parent),
      m_limits(limits),
      m_abort(std::move(abort))
{
    if (limits.whole)
        arm(m_whole, *limits.whole, QStringLiteral("请求超时：%1 秒内未完成"));
    if (limits.connect)
        arm(m_phaseTimer, *limits.connect, QStringLiteral("连接超时：%1 秒内未能连接到服务器"));
    if (limits.idle) {
        // At least 1 ms, however far the limit is scaled down.
        m_idleMs = std::max<qint64>(1, TimeScale::scaled(*limits.idle).count());
        m_sinceProgress.start();
        m_idle = new QTimer(this);
        m_idle->setSingleShot(true);
        connect(m_idle, &QTimer::timeout, this, [this, limit = *limits.idle] {
            // With 30000 ms and progress at 20000, the wake-up at 30000 finds 10000 elapsed and
            // sleeps 20000 more.
            const qint64 left = m_idleMs - m_sinceProgress.elapsed();
            if (left > 0) {
                m_idle->start(static_cast<int>(left));
                return;
            }
            if (!m_expiredText.isEmpty())
                return;
            m_expiredText = QStringLiteral("请求超时：%1 秒内没有任何进展").arg(seconds(limit));
            m_abort();
        });
        m_idle->start(static_cast<int>(m_idleMs));
    }
}

void ExchangeClock::progressed()
{
    if (m_idle)
        m_sinceProgress.restart();
}

void ExchangeClock::arm(QTimer *&timer, std::chrono::milliseconds limit, const QString &text)
{
    delete timer;
    timer = TimeScale::makeTimer(limit, this, [this, text, limit] {
        if (!m_expiredText.isEmpty())
            return;
        m_expiredText = text.arg(seconds(limit));
        m_abort();
    });
    timer->start();
}

void ExchangeClock::stopPhase()
{
    delete m_phaseTimer;
    m_phaseTimer = nullptr;
}

void ExchangeClock::connected()
{
    if (m_phase != Phase::Connecting)
        return;
    m_phase = Phase::Sending;
    stopPhase();
    if (m_limits.send)
        arm(m_phaseTimer, *m_limits.send, QStringLiteral("发送超时：%1 秒内未能发出请求"));
}

void ExchangeClock::sent()
{
    // Leaves Connecting first if connected() never came; a send timer armed by this is dropped
    // again below.
    connected();
    if (m_phase == Phase::Receiving)
        return;
    m_phase = Phase::Receiving;
    stopPhase();
    if (m_limits.receive)
        arm(m_phaseTimer, *m_limits.receive, QStringLiteral("接收超时：%1 秒内未能收完响应"));
}
