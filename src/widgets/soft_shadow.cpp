/*
 * Imitates a blur by stacking translucent rounded rectangles, the largest and faintest first.
 */
#include "widgets/soft_shadow.h"

#include <QPainter>

void paintSoftShadow(QPainter &p, const QRectF &rect, qreal radius, QColor colour, qreal opacity, qreal blur,
                     qreal offsetY, qreal spread)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF core = rect.translated(0, offsetY).adjusted(-spread, -spread, spread, spread);
    const int layers = std::max(1, qRound(blur / 2));
    for (int i = layers; i >= 1; --i) {
        const qreal grow = blur / 2 * i / layers;
        QColor c = colour;
        // Layers overlap, so each adds a share; the core ends near `opacity`.
        c.setAlphaF(std::min(1.0, opacity * 1.6 / layers * (1.0 - qreal(i - 1) / layers)));
        p.setBrush(c);
        p.drawRoundedRect(core.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}
