/*
 * Tells long presses and taps apart on widgets nested in one another. PressAndHold runs a
 * single-shot timer from the left press and lets movement or release stop it, while TapTarget only
 * stores an action that the surrounding widget finds by position and runs itself.
 */
#include "widgets/press_and_hold.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

PressAndHold::PressAndHold(QWidget *watched, std::function<void(QPoint)> onHold)
    : QObject(watched), m_onHold(std::move(onHold)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(kHoldMs);
    connect(m_timer, &QTimer::timeout, this, [this] { m_onHold(m_at); });
    watched->installEventFilter(this);
}

bool PressAndHold::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Global coordinates keep the distance right even if the widget moves under the
            // pointer.
            m_at = mouse->globalPosition().toPoint();
            m_timer->start();
        }
        break;
    }
    case QEvent::MouseMove:
        // Horizontal and vertical travel are added: 6 and 5 make 11, which cancels at a drag
        // distance of 10.
        if ((static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_at).manhattanLength()
            > QApplication::startDragDistance())
            m_timer->stop();
        break;
    case QEvent::MouseButtonRelease:
        m_timer->stop();
        break;
    default:
        break;
    }
    return false;
}

TapTarget::TapTarget(QWidget *widget, std::function<void()> onTap) : QObject(widget), m_onTap(std::move(onTap))
{
    widget->setCursor(Qt::PointingHandCursor);
}

TapTarget *TapTarget::at(const QWidget *root, QPoint pos)
{
    for (const QWidget *w = root->childAt(pos); w && w != root; w = w->parentWidget()) {
        // Direct children only, so that a target belonging to a nested widget is not taken for
        // this one's.
        if (auto *target = w->findChild<TapTarget *>(QString(), Qt::FindDirectChildrenOnly))
            return target;
    }
    return nullptr;
}

void TapTarget::tap() const
{
    // A copy: the tap may redraw the area and delete the widget that owns this.
    const std::function<void()> onTap = m_onTap;
    if (onTap)
        onTap();
}
