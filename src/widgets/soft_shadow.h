#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// A blurred shadow under a rounded rectangle, drawn as layers that fade out
// over `blur`, `offsetY` below it and grown by `spread`; `opacity` is the
// shadow's strength at its core.
void paintSoftShadow(QPainter &painter, const QRectF &rect, qreal radius, QColor colour, qreal opacity, qreal blur,
                     qreal offsetY, qreal spread = 0);
