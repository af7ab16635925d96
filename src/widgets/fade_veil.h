#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QWidget>

class QVariantAnimation;

// Fades a widget in on its opaque ground: a veil of the ground's colour lies
// over it and clears over the duration, then goes. Cheaper and cleaner than
// drawing a whole page through an opacity effect.
class FadeVeil : public QWidget
{
    Q_OBJECT
public:
    static FadeVeil *fadeIn(QWidget *target, int durationMs, QEasingCurve curve, QColor ground = Qt::white);

    qreal opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FadeVeil(QWidget *target, QColor ground);

    QColor m_ground;
    qreal m_opacity = 1;
};
