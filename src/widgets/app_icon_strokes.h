#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QPointF>

class QPainter;

// Shapes and pens several glyphs of the icon set draw with, on the 24-unit grid.
namespace IconStrokes {

QPen linePen(const QColor &colour);
QPen thinPen(const QColor &colour);
QPainterPath person(qreal cx, qreal headY, qreal headR, qreal shoulderW, qreal bottom);
QPainterPath gear(QPointF c, qreal outer, qreal inner, qreal hole, int teeth);
void exclamation(QPainter &p, QPointF top, qreal length, const QColor &colour);
void finderSquare(QPainter &p, qreal x, qreal y, const QColor &colour);
void dot(QPainter &p, QPointF c, qreal r, const QColor &colour);
void laptop(QPainter &p, const QColor &colour);
QPainterPath lightningBolt();
QPainterPath headInProfile();
void foldedPage(QPainter &p);
void drawPerson(QPainter &p, qreal cx, qreal headY, qreal headR, qreal width, qreal bottom, const QColor &colour);

} // namespace IconStrokes
