#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "net/api_client.h"

// Our own clock over one HTTP exchange. It follows the exchange through its
// phases (connecting, sending, receiving), aborts it when a limit runs out and
// remembers which limit that was, so that the caller can report a time-out
// rather than a cancelled request.
class ExchangeClock : public QObject
{
public:
    ExchangeClock(const HttpLimits &limits, std::function<void()> abort, QObject *parent);

    // The connection stands (or the first bytes went out).
    void connected();
    // The whole request has been written; the reply is awaited.
    void sent();
    // Bytes went out or came in: the idle limit starts again.
    void progressed();

    bool expired() const { return !m_expiredText.isEmpty(); }
    QString expiredText() const { return m_expiredText; }

private:
    enum class Phase { Connecting, Sending, Receiving };
    void arm(QTimer *&timer, std::chrono::milliseconds limit, const QString &text);
    void stopPhase();

    HttpLimits m_limits;
    std::function<void()> m_abort;
    Phase m_phase = Phase::Connecting;
    QTimer *m_whole = nullptr;
    QTimer *m_phaseTimer = nullptr;
    // The idle limit wakes when it would run out and sleeps again for the
    // rest when there was progress meanwhile: no timer restart per write.
    QTimer *m_idle = nullptr;
    QElapsedTimer m_sinceProgress;
    qint64 m_idleMs = 0;
    QString m_expiredText;
};
