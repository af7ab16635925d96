/*
 * Covers the target with a child widget filled in one colour, whose alpha an animation takes from
 * 1 to 0 before the veil deletes itself. The veil watches its parent's events to keep covering it
 * while it resizes or gains children.
 */
#include "widgets/fade_veil.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

FadeVeil::FadeVeil(QWidget *target, QColor ground) : QWidget(target), m_ground(std::move(ground))
{
    // Clicks reach the target's own children while the veil still lies over them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a system background the half-clear fill blends with what the target has painted.
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(target->rect());
    target->installEventFilter(this);
    raise();
    show();
}

FadeVeil *FadeVeil::fadeIn(QWidget *target, int durationMs, QEasingCurve curve, QColor ground)
{
    auto *veil = new FadeVeil(target, std::move(ground));
    auto *animation = new QVariantAnimation(veil);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    connect(animation, &QVariantAnimation::valueChanged, veil, [veil](const QVariant &v) {
        // The animation counts up while the veil clears: at 0.25 the veil is still 0.75 opaque.
        veil->m_opacity = 1.0 - v.toReal();
        veil->update();
    });
    connect(animation, &QVariantAnimation::finished, veil, &QObject::deleteLater);
    animation->start();
    return veil;
}

void FadeVeil::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor c = m_ground;
    c.setAlphaF(m_opacity);
    p.fillRect(rect(), c);
}

bool FadeVeil::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // Stay above children added later.
        else if (event->type() == QEvent::ChildAdded)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}
