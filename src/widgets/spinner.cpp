/*
 * Draws a three-quarter arc whose start angle follows an endless animation. Showing the widget
 * starts the animation and hiding it stops it, so a hidden spinner causes no repaints.
 */
#include "widgets/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

Spinner::Spinner(QColor colour, int diameter, qreal stroke, QWidget *parent)
    : QWidget(parent), m_colour(colour), m_diameter(diameter), m_stroke(stroke), m_animation(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(360.0);
    m_animation->setDuration(1200);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toReal();
        update();
    });
}

QSize Spinner::sizeHint() const
{
    return QSize(m_diameter, m_diameter);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_colour, m_stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Half the stroke plus 1 keeps the round-capped line inside the widget: diameter 36 with
    // stroke 4 gives an inset of 3.
    const qreal inset = m_stroke / 2 + 1;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts arcs in sixteenths of a degree, anticlockwise, so the negated angle turns the arc
    // clockwise.
    p.drawArc(r, static_cast<int>(-m_angle * 16), 270 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}
