/*
 * Plays an entrance animation on a widget in two parts that run together: an opacity effect driven
 * from 0 to 1, and a vertical offset shrinking to nothing. The holder has no layout of its own, so
 * it passes the child's size hints upward and positions the child by hand in place(). Both
 * animation ticks and resizes go through place(), which keeps a resize during the entrance
 * consistent with the current progress.
 */
#include "widgets/entrance.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>

void fadeIn(QWidget *widget, std::chrono::milliseconds duration, QEasingCurve::Type curve)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto *animation = new QVariantAnimation(widget);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(curve);
    // The widget owns its effect and deletes it when another one is set, so the callbacks hold a
    // guarded pointer.
    QPointer<QGraphicsOpacityEffect> held(effect);
    QObject::connect(animation, &QVariantAnimation::valueChanged, widget, [held](const QVariant &v) {
        if (held)
            held->setOpacity(v.toReal());
    });
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, held] {
        // Clears only the effect installed here; one set by other code during the fade stays.
        if (held && widget->graphicsEffect() == held)
            widget->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

EntranceHolder::EntranceHolder(QWidget *child, int rise, std::chrono::milliseconds duration, QWidget *parent)
    : QWidget(parent), m_child(child), m_rise(rise)
{
    child->setParent(this);
    setSizePolicy(child->sizePolicy());
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        place();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    fadeIn(this, duration);
}

QSize EntranceHolder::sizeHint() const
{
    return m_child->sizeHint();
}

QSize EntranceHolder::minimumSizeHint() const
{
    return m_child->minimumSizeHint();
}

void EntranceHolder::resizeEvent(QResizeEvent *)
{
    place();
}

bool EntranceHolder::event(QEvent *event)
{
    // A child without a managing layout posts LayoutRequest to its parent when its hint changes;
    // passing it on makes the outer layout ask again.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

void EntranceHolder::place()
{
    // A positive fraction wins over the pixel rise: at height 200, fraction 0.1 and progress 0.5
    // the child sits at y = 10.
    const qreal rise = m_fraction > 0 ? m_fraction * height() : m_rise;
    m_child->setGeometry(0, qRound(m_progress * rise), width(), height());
}

EntranceHolder *EntranceHolder::risingByFraction(QWidget *child, qreal fraction, std::chrono::milliseconds duration,
                                                 QWidget *parent)
{
    auto *holder = new EntranceHolder(child, 0, duration, parent);
    holder->m_fraction = fraction;
    return holder;
}
