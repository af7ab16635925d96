/*
 * Builds the pens, outlines and small drawings that glyphs share, in units of the 24-unit grid.
 * The functions that return a path only describe geometry, so the caller picks pen and brush;
 * those that take a painter draw at once. Finder squares, dots and filled persons put the
 * painter's state back, whereas the exclamation mark and the laptop leave their own pen set, which
 * whatever is drawn next inherits.
 */
#include "widgets/app_icon_strokes.h"

#include <QPainter>
#include <QtMath>

namespace IconStrokes {

QPen linePen(const QColor &colour)
{
    return QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPen thinPen(const QColor &colour)
{
    return QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPainterPath person(qreal cx, qreal headY, qreal headR, qreal shoulderW, qreal bottom)
{
    QPainterPath p;
    p.addEllipse(QPointF(cx, headY), headR, headR);
    // The shoulders start 1.5 units below the head, so the two shapes stay apart. With headY 8,
    // headR 3 and shoulderW 12, top is 12.5, and the sides rise to 15.5 before curving in to the
    // middle.
    const qreal top = headY + headR + 1.5;
    QPainterPath body;
    body.moveTo(cx - shoulderW / 2, bottom);
    body.lineTo(cx - shoulderW / 2, top + shoulderW / 4);
    body.quadTo(cx - shoulderW / 2, top, cx, top);
    body.quadTo(cx + shoulderW / 2, top, cx + shoulderW / 2, top + shoulderW / 4);
    body.lineTo(cx + shoulderW / 2, bottom);
    body.closeSubpath();
    p.addPath(body);
    return p;
}

QPainterPath gear(QPointF c, qreal outer, qreal inner, qreal hole, int teeth)
{
    QPainterPath p;
    // A tooth takes four points: two on the outer radius, then two on the inner. Eight teeth give
    // 32 points, 11.25 degrees apart.
    const int steps = teeth * 4;
    for (int i = 0; i < steps; ++i) {
        const qreal a = 2 * M_PI * i / steps;
        const qreal r = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const QPointF pt(c.x() + r * qCos(a), c.y() + r * qSin(a));
        if (i == 0)
            p.moveTo(pt);
        else
            p.lineTo(pt);
    }
    p.closeSubpath();
    p.addEllipse(c, hole, hole);
    // Odd-even filling leaves the centre circle empty whichever way the two outlines run.
    p.setFillRule(Qt::OddEvenFill);
    return p;
}

void exclamation(QPainter &p, QPointF top, qreal length, const QColor &colour)
{
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(top, top + QPointF(0, length));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The dot's centre lies 3 units below the end of the line: from y 8 with length 5, the line
    // ends at 13 and the dot sits at 16. The painter is left without a pen and with a filled
    // brush.
    p.drawEllipse(top + QPointF(0, length + 3), 1.2, 1.2);
}

void finderSquare(QPainter &p, qreal x, qreal y, const QColor &colour)
{
    p.save();
    p.setPen(QPen(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    // The inset of 0.8 is half the pen's width, so the stroke's outer edge spans exactly 8 units
    // from x and y. The inner square, from 2.8 to 5.2, shares its centre at 4.
    p.drawRect(QRectF(x + 0.8, y + 0.8, 6.4, 6.4));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(QRectF(x + 2.8, y + 2.8, 2.4, 2.4));
    p.restore();
}

void dot(QPainter &p, QPointF c, qreal r, const QColor &colour)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(c, r, r);
    p.restore();
}

void laptop(QPainter &p, const QColor &colour)
{
    p.setPen(linePen(colour));
    // The brush is not set here: the screen stays an outline only while the painter has no brush.
    p.drawRoundedRect(QRectF(5, 5, 14, 10), 1.5, 1.5);
    p.drawLine(QPointF(2, 19), QPointF(22, 19));
}

QPainterPath lightningBolt()
{
    QPainterPath bolt;
    bolt.moveTo(13.5, 2.5);
    bolt.lineTo(5.5, 13.5);
    bolt.lineTo(11.5, 13.5);
    bolt.lineTo(10.5, 21.5);
    bolt.lineTo(18.5, 10.5);
    bolt.lineTo(12.5, 10.5);
    bolt.closeSubpath();
    return bolt;
}

// The outline of the memory glyphs' head, open at the neck.
QPainterPath headInProfile()
{
    QPainterPath head;
    head.moveTo(8, 21);
    head.lineTo(8, 17);
    head.cubicTo(4.5, 15.5, 3.5, 12.5, 3.5, 10.5);
    head.cubicTo(3.5, 5.5, 7.5, 2.5, 12, 2.5);
    head.cubicTo(16.5, 2.5, 19.5, 5.5, 19.5, 9.5);
    head.lineTo(21, 13);
    head.lineTo(19, 13);
    head.lineTo(19, 16);
    head.quadTo(19, 17.5, 17.5, 17.5);
    head.lineTo(15.5, 17.5);
    head.lineTo(15.5, 21);
    // The path is not closed, so a stroke leaves the neck open between x 8 and 15.5; a fill would
    // still join the ends.
    return head;
}

// A sheet of paper with its top right corner folded, in the current pen.
void foldedPage(QPainter &p)
{
    QPainterPath page;
    page.moveTo(14, 2.5);
    page.lineTo(6, 2.5);
    page.lineTo(6, 21.5);
    page.lineTo(18, 21.5);
    page.lineTo(18, 6.5);
    page.closeSubpath();
    p.drawPath(page);
    // Closing the page drew the diagonal across the corner; these two edges complete the folded
    // triangle.
    p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 6.5), QPointF(18, 6.5)}));
}

void drawPerson(QPainter &p, qreal cx, qreal headY, qreal headR, qreal width, qreal bottom, const QColor &colour)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(person(cx, headY, headR, width, bottom));
    p.restore();
}

} // namespace IconStrokes
