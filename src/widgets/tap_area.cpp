/*
 * Emits tapped() when a left press is followed by a left release inside the widget; both events
 * are accepted, so the parent doesn't get them.
 */
#include "widgets/tap_area.h"

#include <QMouseEvent>

TapArea::TapArea(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void TapArea::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TapArea::mouseReleaseEvent(QMouseEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (m_pressed && event->button() == Qt::LeftButton && inside)
        Q_EMIT tapped();
    m_pressed = false;
    event->accept();
}
