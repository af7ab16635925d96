#include "widgets/pull_to_refresh.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

PullToRefresh::PullToRefresh(QAbstractScrollArea *area, std::function<void()> action)
    : QObject(area), m_area(area), m_action(std::move(action))
{
    area->viewport()->installEventFilter(this);
}

bool PullToRefresh::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
    const QScrollBar *bar = m_area->verticalScrollBar();
    if (dy <= 0 || bar->value() > bar->minimum()) {
        m_pulled = 0;
        return false;
    }
    // A pause ends a pull; the next one starts again from nothing.
    if (m_lastPull.isValid() && m_lastPull.elapsed() > 800)
        m_pulled = 0;
    m_lastPull.start();
    m_pulled += dy;
    if (m_pulled >= kThreshold) {
        m_pulled = 0;
        if (m_action)
            m_action();
    }
    return false;
}
