/*
 * Draws small line-art icons, one painter function per glyph, and gives callers a way to look them
 * up by AppIcon. The coordinates fit a square grid of about 24 units, so the caller scales the
 * painter to the wanted size first. glyphOf returns the function, which the caller then runs with
 * a painter and a colour. Many glyphs ignore the colour and rely on the pen already set on the
 * painter, with no brush; others set their own and leave them changed, so painter state must not
 * be carried from one glyph to the next.
 */
#include "widgets/app_icon_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "widgets/app_icon_strokes.h"

using namespace IconStrokes;

namespace {

// The unnamed colour means that the stroke comes wholly from the pen the caller has set. The
// signature still has to match the others so that glyphOf can return it.
void paintAdd(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(12, 5), QPointF(12, 19));
    p.drawLine(QPointF(5, 12), QPointF(19, 12));
}

void paintGroupAdd(QPainter &p, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(person(9, 8, 3.2, 10, 19));
    // The figure was filled with no pen, so the stroke pen has to come back before the plus; under
    // Qt::NoPen the two lines would not appear. The plus is centred on (19, 11) with arms of 4.
    p.setPen(linePen(colour));
    p.drawLine(QPointF(19, 7), QPointF(19, 15));
    p.drawLine(QPointF(15, 11), QPointF(23, 11));
}

// Puts two fainter figures behind a full-strength one. paintGroupOff draws this glyph first and
// cuts into it, so a change here shows in both.
void paintGroups(QPainter &p, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QColor side = colour;
    // Scales the caller's alpha instead of replacing it, so a translucent colour stays in
    // proportion: an opaque colour gives 0.7 and an alpha of 0.5 gives 0.35.
    side.setAlphaF(colour.alphaF() * 0.7);
    p.setBrush(side);
    p.drawPath(person(5.5, 9, 2.3, 6.5, 18));
    p.drawPath(person(18.5, 9, 2.3, 6.5, 18));
    // The middle figure comes last so that it covers the side ones where they overlap.
    p.setBrush(colour);
    p.drawPath(person(12, 7.5, 3, 9, 19));
}

// The groups glyph struck through, with a gap cut on either side of the stroke.
void paintGroupOff(QPainter &p, const QColor &colour)
{
    paintGroups(p, colour);
    // Clear mode erases whatever the stroke covers, so the white is not seen and only the width of
    // 4 matters. It has to exceed the width of linePen, or no gap would remain beside the final
    // stroke.
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawLine(QPointF(3, 3), QPointF(21, 21));
    // Must come before the visible stroke, which would otherwise erase along the same diagonal
    // instead of painting it.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(linePen(colour));
    p.drawLine(QPointF(3, 3), QPointF(21, 21));
}

void paintSettings(QPainter &p, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(gear(QPointF(12, 12), 9.5, 7, 3, 8));
}

// A doorway open on the right, with an arrow leaving through the opening. The shaft starts at x =
// 10, inside the door's ends at x = 11, and runs out to x = 20.
void paintLogout(QPainter &p, const QColor &)
{
    QPainterPath door;
    door.moveTo(11, 4);
    door.lineTo(6, 4);
    // The control point sits where the square corner would be, which rounds the corner over 2
    // units. The bottom corner mirrors it.
    door.quadTo(4, 4, 4, 6);
    door.lineTo(4, 18);
    door.quadTo(4, 20, 6, 20);
    door.lineTo(11, 20);
    // The path is left open, so only its outline should show. With a brush set, Qt would close it
    // implicitly and fill the doorway.
    p.drawPath(door);
    p.drawLine(QPointF(10, 12), QPointF(20, 12));
    p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
}

void paintDevices(QPainter &p, const QColor &)
{
    QPainterPath laptop;
    laptop.addRoundedRect(QRectF(3, 5, 13, 9.5), 1, 1);
    p.drawPath(laptop);
    p.drawLine(QPointF(1.5, 17.5), QPointF(15.5, 17.5));
    p.drawRoundedRect(QRectF(17.5, 8.5, 5, 9), 1, 1);
}

void paintMemory(QPainter &p, const QColor &colour)
{
    // A head in profile with a gear inside.
    p.drawPath(headInProfile());
    // The head's outline needs the caller's pen, so the pen is dropped only after it. The gear
    // uses the same arguments as the one in paintMemoryFilled; change both together to keep the
    // two glyphs matching.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(gear(QPointF(11.5, 9.5), 4, 2.9, 1.2, 6));
}

// Three bars of lengths 18, 11 and 4, each centred on x = 12, so the stack narrows evenly towards
// the bottom.
void paintFilterList(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(3, 7), QPointF(21, 7));
    p.drawLine(QPointF(6.5, 12), QPointF(17.5, 12));
    p.drawLine(QPointF(10, 17), QPointF(14, 17));
}

void paintArrowDownward(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(12, 4), QPointF(12, 19));
    // The middle point repeats the end of the shaft, so head and shaft meet exactly at the tip.
    // The other arrows built from a line and a three-point polyline need the same match when
    // moved.
    p.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(12, 19), QPointF(18, 13)}));
}

void paintArrowBack(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(5, 12), QPointF(20, 12));
    p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
}

void paintSend(QPainter &p, const QColor &colour)
{
    QPainterPath plane;
    plane.moveTo(2.5, 3.5);
    plane.lineTo(21.5, 12);
    plane.lineTo(2.5, 20.5);
    // Pulls the tail edge in from x = 2.5 to x = 5, which makes the notch at the back of the
    // plane.
    plane.lineTo(5, 12);
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(plane);
}

void paintErrorOutline(QPainter &p, const QColor &colour)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    exclamation(p, QPointF(12, 7), 5.5, colour);
}

void paintWarning(QPainter &p, const QColor &colour)
{
    QPainterPath tri;
    tri.moveTo(12, 2.5);
    tri.lineTo(22.5, 20.5);
    tri.lineTo(1.5, 20.5);
    tri.closeSubpath();
    // The outline has the fill's colour and round joins, so it softens the corners and enlarges
    // the triangle by half the pen width, 0.75 units. The base edge therefore reaches y = 21.25,
    // not 20.5.
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPath(tri);
    // The mark is cut out of the triangle rather than painted on it, so the background shows
    // through. This needs a target with an alpha channel, and drawing straight onto a filled
    // surface would erase that surface too.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Black only supplies coverage here; under Clear mode the colour has no effect.
    exclamation(p, QPointF(12, 9), 4.5, Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void paintInfo(QPainter &p, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(12, 12), 10, 10);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // The round caps add 1 unit at either end, so the cut stem spans y = 10 to 18. The cut dot
    // below spans 6.2 to 8.8, which leaves 1.2 units of disc between them.
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 11), QPointF(12, 17));
    // Without this, the 2-unit pen would widen the dot by 1 unit all round and close most of the
    // gap to the stem.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void paintSystemUpdate(QPainter &p, const QColor &)
{
    p.drawRoundedRect(QRectF(6, 2, 12, 20), 2, 2);
    p.drawLine(QPointF(12, 7), QPointF(12, 15));
    p.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(12, 15), QPointF(15, 12)}));
}

void paintDownload(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(12, 4), QPointF(12, 15));
    p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
    p.drawLine(QPointF(5, 20), QPointF(19, 20));
}

void paintClose(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
}

// A pencil on a 45-degree slant with its tip at the lower left. Both long edges move 10.7 units in
// x and in y, so they stay parallel.
void paintEdit(QPainter &p, const QColor &)
{
    QPainterPath pen;
    pen.moveTo(4, 20);
    pen.lineTo(4.8, 16);
    pen.lineTo(15.5, 5.3);
    pen.lineTo(18.7, 8.5);
    pen.lineTo(8, 19.2);
    pen.closeSubpath();
    p.drawPath(pen);
    // The band sits 2 units back along each long edge: (15.5, 5.3) becomes (13.5, 7.3) and (18.7,
    // 8.5) becomes (16.7, 10.5). If the outline moves, these points have to move with it.
    p.drawLine(QPointF(13.5, 7.3), QPointF(16.7, 10.5));
}

void paintCalendar(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(4, 5.5, 16, 14.5), 2, 2);
    p.drawLine(QPointF(4, 10), QPointF(20, 10));
    // The two rings straddle the page's top edge at y = 5.5, running from 3.5 to 7.
    p.drawLine(QPointF(8, 3.5), QPointF(8, 7));
    p.drawLine(QPointF(16, 3.5), QPointF(16, 7));
    dot(p, QPointF(8.5, 14), 1.1, colour);
    dot(p, QPointF(12, 14), 1.1, colour);
    dot(p, QPointF(15.5, 14), 1.1, colour);
}

void paintMoreVert(QPainter &p, const QColor &colour)
{
    dot(p, QPointF(12, 5.5), 2, colour);
    dot(p, QPointF(12, 12), 2, colour);
    dot(p, QPointF(12, 18.5), 2, colour);
}

// Like paintLogout, but with square corners and the door's back at x = 5. The arrow has the same
// coordinates in both.
void paintExitToApp(QPainter &p, const QColor &)
{
    p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(5, 4), QPointF(5, 20), QPointF(11, 20)}));
    p.drawLine(QPointF(10, 12), QPointF(20, 12));
    p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
}

void paintGroupRemove(QPainter &p, const QColor &colour)
{
    drawPerson(p, 8, 7.5, 3, 9, 19, colour);
    drawPerson(p, 15, 8.5, 2.4, 7, 19, colour);
    // The minus takes whatever pen the painter holds after drawPerson, so that helper has to leave
    // a stroking pen behind for the line to show. paintPersonRemove depends on it in the same way.
    p.drawLine(QPointF(17, 4), QPointF(22, 4));
}

void paintPersonRemove(QPainter &p, const QColor &colour)
{
    drawPerson(p, 9, 8, 3.4, 11, 20, colour);
    p.drawLine(QPointF(16.5, 11), QPointF(22, 11));
}

void paintPeople(QPainter &p, const QColor &colour)
{
    drawPerson(p, 8.5, 7.5, 3.2, 10, 19, colour);
    drawPerson(p, 16.5, 8.5, 2.6, 8, 19, colour);
}

void paintQrCode(QPainter &p, const QColor &colour)
{
    finderSquare(p, 3, 3, colour);
    finderSquare(p, 14, 3, colour);
    finderSquare(p, 3, 14, colour);
    // Finder squares take three corners; loose cells fill the fourth, from 14 to 21 in both
    // directions.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(QRectF(14, 14, 2.5, 2.5));
    p.drawRect(QRectF(18.5, 14, 2.5, 2.5));
    // The middle cell spans x = 16.2 to 18.7, so it slightly overlaps the columns ending at 16.5
    // and starting at 18.5. The five cells thus join into one pattern.
    p.drawRect(QRectF(16.2, 16.5, 2.5, 2.5));
    p.drawRect(QRectF(14, 18.5, 2.5, 2.5));
    p.drawRect(QRectF(18.5, 18.5, 2.5, 2.5));
}

// Four corner brackets with arms of 5 units, and a scan line that stops short of the frame on both
// sides.
void paintQrScanner(QPainter &p, const QColor &)
{
    p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(3, 3), QPointF(8, 3)}));
    p.drawPolyline(QPolygonF({QPointF(16, 3), QPointF(21, 3), QPointF(21, 8)}));
    p.drawPolyline(QPolygonF({QPointF(21, 16), QPointF(21, 21), QPointF(16, 21)}));
    p.drawPolyline(QPolygonF({QPointF(8, 21), QPointF(3, 21), QPointF(3, 16)}));
    p.drawLine(QPointF(6.5, 12), QPointF(17.5, 12));
}

void paintKeyboard(QPainter &p, const QColor &colour)
{
    // The thin pen replaces the caller's for the case and the space bar, leaving room for the rows
    // of keys between them.
    p.setPen(thinPen(colour));
    p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
    // Five keys at x = 6, 9, 12, 15 and 18, which centres the row on 12. The second row repeats
    // the columns 3 units lower.
    for (int i = 0; i < 5; ++i)
        dot(p, QPointF(6 + i * 3, 9.5), 0.9, colour);
    for (int i = 0; i < 5; ++i)
        dot(p, QPointF(6 + i * 3, 12.5), 0.9, colour);
    p.drawLine(QPointF(8, 15.5), QPointF(16, 15.5));
}

void paintKey(QPainter &p, const QColor &)
{
    p.drawEllipse(QPointF(7.5, 12), 4, 4);
    // The shaft starts on the ring's right edge, 7.5 + 4 = 11.5, so it does not run into the hole.
    p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
    p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
    p.drawLine(QPointF(21, 12), QPointF(21, 15));
}

void paintFlashOn(QPainter &p, const QColor &colour)
{
    const QPainterPath bolt = lightningBolt();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(bolt);
}

// Shares its bolt shape with paintFlashOn but only outlines it, in the thin pen. The slash then
// takes the normal line pen and stands out without a gap being cut for it.
void paintFlashOff(QPainter &p, const QColor &colour)
{
    const QPainterPath bolt = lightningBolt();
    p.setPen(thinPen(colour));
    p.drawPath(bolt);
    p.setPen(linePen(colour));
    p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
}

void paintRefresh(QPainter &p, const QColor &)
{
    // QPainter counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // runs from 30 to 300 degrees, which leaves a 90-degree opening at the lower right.
    p.drawArc(QRectF(4.5, 4.5, 15, 15), 30 * 16, 270 * 16);
    const qreal a = qDegreesToRadians(30.0);
    // Finds where the arc begins, at 30 degrees on a radius of 7.5: about (18.5, 8.25). The sine
    // is subtracted because y grows downwards on the screen. Arc and arrowhead part company if
    // only one of the two angles is changed.
    const QPointF end(12 + 7.5 * qCos(a), 12 - 7.5 * qSin(a));
    p.drawPolyline(QPolygonF({end + QPointF(-4, -0.5), end, end + QPointF(0.5, -4)}));
}

// Two arcs chasing each other round, each with its arrowhead.
void paintSync(QPainter &p, const QColor &)
{
    const QRectF ring(5, 5, 14, 14);
    // The x and y offset of a point at 45 degrees on the ring of radius 7, about 4.95.
    const qreal d = 7 * M_SQRT1_2;
    // A negative span runs clockwise. This arc goes from 180 to 45 degrees and ends at the upper
    // right, about (16.95, 7.05), where its arrowhead is placed.
    p.drawArc(ring, 180 * 16, -135 * 16);
    const QPointF top(12 + d, 12 - d);
    p.drawPolyline(QPolygonF({top + QPointF(-4, 0), top, top + QPointF(0, -4)}));
    // The first arc turned by half a circle: from 0 clockwise to the lower left, about (7.05,
    // 16.95). A gap of 45 degrees remains between each arc's tip and the other's start.
    p.drawArc(ring, 0, -135 * 16);
    const QPointF bottom(12 - d, 12 + d);
    p.drawPolyline(QPolygonF({bottom + QPointF(4, 0), bottom, bottom + QPointF(0, 4)}));
}

// Both phone glyphs.
void paintPhone(QPainter &p, const QColor &)
{
    p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2.2, 2.2);
    p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
}

void paintTablet(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
    dot(p, QPointF(12, 18.2), 1, colour);
}

void paintAndroid(QPainter &p, const QColor &colour)
{
    // The upper half of an ellipse centred on (12, 12), 7 wide and 6 high from its centre. The
    // line below joins its two ends and closes the head.
    p.drawArc(QRectF(5, 6, 14, 12), 0, 180 * 16);
    p.drawLine(QPointF(5, 12), QPointF(19, 12));
    p.drawLine(QPointF(7.5, 7), QPointF(6, 4.5));
    p.drawLine(QPointF(16.5, 7), QPointF(18, 4.5));
    dot(p, QPointF(9.5, 9.5), 1, colour);
    dot(p, QPointF(14.5, 9.5), 1, colour);
    // Comes after the dots, so it needs them to leave the pen and the empty brush as they were;
    // otherwise the body would lose its outline or be filled.
    p.drawRoundedRect(QRectF(5, 13.5, 14, 6), 1.5, 1.5);
}

void paintLaptopMac(QPainter &p, const QColor &colour)
{
    laptop(p, colour);
    dot(p, QPointF(12, 17), 0.8, colour);
}

void paintLaptopWindows(QPainter &p, const QColor &colour)
{
    laptop(p, colour);
    // A width of 1 keeps the cross fine enough for the small screen. It is centred on (12, 10) and
    // measures 5 units each way.
    p.setPen(QPen(colour, 1));
    p.drawLine(QPointF(12, 7.5), QPointF(12, 12.5));
    p.drawLine(QPointF(9.5, 10), QPointF(14.5, 10));
}

void paintDesktop(QPainter &p, const QColor &)
{
    p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
    p.drawLine(QPointF(12, 16), QPointF(12, 20));
    p.drawLine(QPointF(8, 20), QPointF(16, 20));
}

void paintWeb(QPainter &p, const QColor &colour)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    // The rim keeps the caller's pen; the lines inside it are thinner so that the grid does not
    // clog at small sizes.
    p.setPen(thinPen(colour));
    p.drawEllipse(QPointF(12, 12), 4, 9);
    p.drawLine(QPointF(3, 12), QPointF(21, 12));
    // The circle is about 7.8 units wide on either side of the centre at this height, so ending at
    // 4.5 and 19.5 keeps the line just inside the rim. The lower line mirrors it.
    p.drawLine(QPointF(4.5, 7.5), QPointF(19.5, 7.5));
    p.drawLine(QPointF(4.5, 16.5), QPointF(19.5, 16.5));
}

void paintDevicesOther(QPainter &p, const QColor &)
{
    p.drawRoundedRect(QRectF(2.5, 5, 11, 14), 1.5, 1.5);
    p.drawRoundedRect(QRectF(15.5, 8, 6, 11), 1.5, 1.5);
}

void paintDeviceHub(QPainter &p, const QColor &)
{
    p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
    p.drawRect(QRectF(10, 2.5, 4, 4));
    p.drawEllipse(QPointF(5, 19), 2.2, 2.2);
    p.drawEllipse(QPointF(19, 19), 2.2, 2.2);
    // The links run from edge to edge so that no line shows inside the unfilled shapes. This one
    // goes from the square's bottom, 2.5 + 4 = 6.5, to the hub's top, 12 - 2.5 = 9.5.
    p.drawLine(QPointF(12, 6.5), QPointF(12, 9.5));
    p.drawLine(QPointF(10.2, 13.8), QPointF(6.6, 17.4));
    p.drawLine(QPointF(13.8, 13.8), QPointF(17.4, 17.4));
}

void paintFingerprint(QPainter &p, const QColor &colour)
{
    p.setPen(thinPen(colour));
    for (int i = 0; i < 4; ++i) {
        // Radii of 2, 4.4, 6.8 and 9.2 around (12, 13), so neighbouring ridges are 2.4 apart.
        const qreal r = 2 + i * 2.4;
        // Even ridges run from 0 to 200 degrees and odd ones from 10 to 170, so their ends are
        // staggered instead of lining up.
        p.drawArc(QRectF(12 - r, 13 - r, 2 * r, 2 * r), (i % 2 ? 10 : 0) * 16, (i % 2 ? 160 : 200) * 16);
    }
    p.drawLine(QPointF(12, 13), QPointF(12, 20));
}

void paintHelp(QPainter &p, const QColor &colour)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    QPainterPath q;
    q.moveTo(9.3, 9.5);
    // Both control points lie at y = 6.5, but the curve only climbs three quarters of the way to
    // them, peaking at y = 7.25.
    q.cubicTo(9.3, 6.5, 14.7, 6.5, 14.7, 9.5);
    // The last control point is straight above the end point, so the hook arrives vertically at
    // (12, 14), over the dot.
    q.cubicTo(14.7, 11.5, 12, 11.5, 12, 14);
    p.drawPath(q);
    dot(p, QPointF(12, 17), 1.2, colour);
}

void paintApps(QPainter &p, const QColor &colour)
{
    // Centres at 6, 12 and 18 in both directions. With a radius of 1.9 the gap between neighbours
    // is 6 - 3.8 = 2.2.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            dot(p, QPointF(6 + c * 6, 6 + r * 6), 1.9, colour);
}

void paintInfoOutline(QPainter &p, const QColor &colour)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    dot(p, QPointF(12, 7.7), 1.2, colour);
}

void paintPrivacy(QPainter &p, const QColor &)
{
    QPainterPath shield;
    shield.moveTo(12, 2.5);
    shield.lineTo(19.5, 5.5);
    shield.lineTo(19.5, 11);
    // The two curves mirror each other about x = 12: 19.5 pairs with 4.5 and 16 with 8. Edit both
    // sides together or the shield turns lopsided.
    shield.cubicTo(19.5, 16, 16, 19.5, 12, 21.5);
    shield.cubicTo(8, 19.5, 4.5, 16, 4.5, 11);
    shield.lineTo(4.5, 5.5);
    shield.closeSubpath();
    p.drawPath(shield);
    p.drawPolyline(QPolygonF({QPointF(8.8, 12), QPointF(11, 14.2), QPointF(15.5, 9.5)}));
}

// The blank page comes from the same helper as paintInsertDriveFile; the two text lines are what
// sets this glyph apart, and they use the pen the helper leaves.
void paintDescription(QPainter &p, const QColor &)
{
    foldedPage(p);
    p.drawLine(QPointF(9, 12), QPointF(15, 12));
    p.drawLine(QPointF(9, 16), QPointF(15, 16));
}

void paintOpenInNew(QPainter &p, const QColor &)
{
    // The frame stops at (11, 4.5) and (19.5, 13), leaving its top right corner open for the arrow
    // that points there.
    p.drawPolyline(QPolygonF({QPointF(11, 4.5), QPointF(4.5, 4.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5),
                              QPointF(19.5, 13)}));
    p.drawLine(QPointF(11, 13), QPointF(19.5, 4.5));
    p.drawPolyline(QPolygonF({QPointF(14, 4.5), QPointF(19.5, 4.5), QPointF(19.5, 10)}));
}

void paintMessage(QPainter &p, const QColor &)
{
    p.drawRoundedRect(QRectF(3, 4, 18, 13), 2, 2);
    // The tail starts and ends on the bubble's bottom edge, 4 + 13 = 17, and is left open because
    // that edge already closes it.
    p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(7, 21), QPointF(11.5, 17)}));
    p.drawLine(QPointF(7, 9), QPointF(17, 9));
    p.drawLine(QPointF(7, 12.5), QPointF(14, 12.5));
}

void paintSpeed(QPainter &p, const QColor &colour)
{
    // The upper half of a circle of radius 9 around (12, 14). It ends at x = 3 and x = 21, where
    // the two ticks start and run 2 units inwards.
    p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
    p.drawLine(QPointF(12, 14), QPointF(16.5, 8.5));
    dot(p, QPointF(12, 14), 1.8, colour);
    p.drawLine(QPointF(3, 14), QPointF(5, 14));
    p.drawLine(QPointF(19, 14), QPointF(21, 14));
}

void paintCheck(QPainter &p, const QColor &)
{
    p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
}

void paintCheckCircle(QPainter &p, const QColor &)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawPolyline(QPolygonF({QPointF(8, 12.3), QPointF(10.8, 15), QPointF(16, 9.3)}));
}

void paintErrorCircle(QPainter &p, const QColor &colour)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 7), QPointF(12, 13));
    dot(p, QPointF(12, 16.5), 1.2, colour);
}

// One unbroken line winding inwards. Its four strands stand at x = 16.5, 7.5, 13.5 and 10.5, only
// 3 units apart at the closest, which is why the thin pen is used.
void paintAttachFile(QPainter &p, const QColor &colour)
{
    // A paper clip, open end up.
    QPainterPath clip;
    clip.moveTo(16.5, 6);
    clip.lineTo(16.5, 17);
    // arcTo takes whole degrees, unlike drawArc, and a negative sweep runs clockwise. This turn
    // goes from (16.5, 17) under to (7.5, 17). Each arc has to begin where the line before it
    // ended, since arcTo would otherwise add a joining line.
    clip.arcTo(QRectF(7.5, 12.5, 9, 9), 0, -180);
    clip.lineTo(7.5, 5.5);
    clip.arcTo(QRectF(7.5, 2.5, 6, 6), 180, -180);
    clip.lineTo(13.5, 16);
    clip.arcTo(QRectF(10.5, 14.5, 3, 3), 0, -180);
    clip.lineTo(10.5, 7);
    p.setPen(thinPen(colour));
    p.drawPath(clip);
}

void paintImage(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(5.5, 17.5), QPointF(10, 11), QPointF(13, 15), QPointF(15, 12.5),
                             QPointF(18.5, 17.5)}));
    p.drawEllipse(QPointF(16, 8.5), 1.6, 1.6);
}

void paintVideocam(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
    // Set only after the body is drawn, so the body stays an outline while the lens is filled. The
    // pen is kept, so the lens is also stroked and comes out slightly larger than its points.
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(16, 10.5), QPointF(21.5, 7), QPointF(21.5, 17), QPointF(16, 13.5)}));
}

void paintAudiotrack(QPainter &p, const QColor &colour)
{
    p.drawLine(QPointF(14, 4), QPointF(14, 16.5));
    p.drawLine(QPointF(14, 4), QPointF(19, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The head reaches x = 10.5 + 3.7 = 14.2, just past the stem at 14, so the two join without a
    // gap. paintMusicNote overlaps its stem in the same way.
    p.drawEllipse(QPointF(10.5, 17), 3.7, 3.2);
}

void paintCamera(QPainter &p, const QColor &)
{
    QPainterPath body;
    body.moveTo(3, 8.5);
    body.lineTo(7.5, 8.5);
    body.lineTo(9, 5.5);
    body.lineTo(15, 5.5);
    body.lineTo(16.5, 8.5);
    body.lineTo(21, 8.5);
    body.lineTo(21, 19.5);
    body.lineTo(3, 19.5);
    body.closeSubpath();
    p.drawPath(body);
    p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
}

// The outline of the cloud glyphs and the stem of their arrow.
void cloudWithStem(QPainter &p, const QColor &colour)
{
    QPainterPath cloud;
    cloud.moveTo(7, 18.5);
    cloud.cubicTo(3.5, 18.5, 2, 16, 2, 14);
    cloud.cubicTo(2, 11.5, 4, 9.8, 6.3, 9.8);
    cloud.cubicTo(7.2, 6.5, 9.5, 4.5, 12.5, 4.5);
    cloud.cubicTo(16.3, 4.5, 18.8, 7.5, 18.8, 10.5);
    cloud.cubicTo(21, 10.8, 22, 12.7, 22, 14.5);
    cloud.cubicTo(22, 16.8, 20.3, 18.5, 18, 18.5);
    // Draws the flat base from (18, 18.5) back to the start at (7, 18.5).
    cloud.closeSubpath();
    // The pen stays set on return, and both callers count on it to draw their arrowhead as thick
    // as the stem.
    p.setPen(thinPen(colour));
    p.drawPath(cloud);
    p.drawLine(QPointF(12, 9.5), QPointF(12, 16));
}

void paintCloudUpload(QPainter &p, const QColor &colour)
{
    cloudWithStem(p, colour);
    // The tip is at y = 9.3, 0.2 beyond the stem's upper end. The download glyph does the same at
    // the lower end, with its tip at 16.2 against 16.
    p.drawPolyline(QPolygonF({QPointF(9.3, 12), QPointF(12, 9.3), QPointF(14.7, 12)}));
}

void paintCloudDownload(QPainter &p, const QColor &colour)
{
    cloudWithStem(p, colour);
    p.drawPolyline(QPolygonF({QPointF(9.3, 13.5), QPointF(12, 16.2), QPointF(14.7, 13.5)}));
}

void paintMemoryFilled(QPainter &p, const QColor &colour)
{
    // The memory glyph's head, filled, with the gear cut out.
    QPainterPath head = headInProfile();
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(head);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawPath(gear(QPointF(11.5, 9.5), 4, 2.9, 1.2, 6));
}

void paintContentCopy(QPainter &p, const QColor &)
{
    p.drawRoundedRect(QRectF(8, 7, 11, 13), 1.5, 1.5);
    // Only the left and top edges of the rear sheet are drawn. The front sheet is unfilled and
    // could not hide the rest.
    p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(5, 4.5), QPointF(15, 4.5)}));
}

void paintShare(QPainter &p, const QColor &colour)
{
    // The lines end inside the discs rather than at their centres, and the discs are painted
    // afterwards so that they cover the ends.
    p.drawLine(QPointF(7, 12), QPointF(16.5, 6.5));
    p.drawLine(QPointF(7, 12), QPointF(16.5, 17.5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (const QPointF c : {QPointF(6, 12), QPointF(17.5, 6), QPointF(17.5, 18)})
        p.drawEllipse(c, 2.6, 2.6);
}

void paintFolderOpen(QPainter &p, const QColor &)
{
    QPainterPath folder;
    folder.moveTo(3.5, 18.5);
    folder.lineTo(3.5, 6);
    folder.lineTo(9, 6);
    folder.lineTo(11, 8);
    folder.lineTo(18.5, 8);
    folder.lineTo(18.5, 10.5);
    // The back of the folder stays open and ends at y = 10.5, on the top edge of the front flap,
    // which completes the shape.
    p.drawPath(folder);
    QPainterPath front;
    front.moveTo(3.5, 18.5);
    front.lineTo(6.5, 10.5);
    front.lineTo(21, 10.5);
    front.lineTo(18, 18.5);
    front.closeSubpath();
    p.drawPath(front);
}

void paintDeleteOutline(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
    p.drawPolyline(QPolygonF({QPointF(9.5, 6.5), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(14.5, 6.5)}));
    // The can has no top edge of its own; its sides begin on the lid line at y = 6.5.
    p.drawPolyline(QPolygonF({QPointF(6.5, 6.5), QPointF(7.5, 20), QPointF(16.5, 20), QPointF(17.5, 6.5)}));
    p.drawLine(QPointF(10.5, 10), QPointF(10.5, 16.5));
    p.drawLine(QPointF(13.5, 10), QPointF(13.5, 16.5));
}

void paintChecklist(QPainter &p, const QColor &)
{
    p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(5.5, 9), QPointF(9, 5)}));
    p.drawPolyline(QPolygonF({QPointF(3.5, 15), QPointF(5.5, 17), QPointF(9, 13)}));
    p.drawLine(QPointF(12, 7.5), QPointF(20.5, 7.5));
    p.drawLine(QPointF(12, 15.5), QPointF(20.5, 15.5));
}

void paintSave(QPainter &p, const QColor &)
{
    // The first point is repeated at the end because a polyline does not close itself. The top
    // right corner is cut by 4 units, the others by 1 at most.
    p.drawPolyline(QPolygonF({QPointF(16, 4), QPointF(5, 4), QPointF(4, 5), QPointF(4, 19), QPointF(5, 20),
                              QPointF(19, 20), QPointF(20, 19), QPointF(20, 8), QPointF(16, 4)}));
    p.drawRect(QRectF(7.5, 4, 7, 4.5));
    p.drawEllipse(QPointF(12, 14.5), 2.5, 2.5);
}

void paintPhotoLibrary(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(7, 3, 14, 14), 1.5, 1.5);
    p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 21), QPointF(17, 21)}));
    // The picture inside uses a thinner pen than the two frames, which need the caller's pen and
    // so come first.
    p.setPen(thinPen(colour));
    p.drawPolyline(QPolygonF({QPointF(9.5, 14), QPointF(12.5, 10.5), QPointF(14.5, 12.5), QPointF(16, 11),
                              QPointF(18.5, 14)}));
    dot(p, QPointF(11, 7), 1.2, colour);
}

void paintPlayArrow(QPainter &p, const QColor &colour)
{
    QPainterPath triangle;
    // The box around the triangle is centred on x = 13.5, but its centre of area is at 35 / 3,
    // about 11.7, so it looks balanced in the grid.
    triangle.moveTo(8, 5);
    triangle.lineTo(19, 12);
    triangle.lineTo(8, 19);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(triangle);
}

void paintChevronLeft(QPainter &p, const QColor &)
{
    p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
}

// The left chevron mirrored about x = 12: 15 becomes 9 and 8 becomes 16. Keep them paired, as a
// shift in one would make them uneven side by side.
void paintChevronRight(QPainter &p, const QColor &)
{
    p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
}

void paintSearch(QPainter &p, const QColor &)
{
    p.drawEllipse(QPointF(10, 10), 6, 6);
    // The rim crosses the diagonal at about 14.24, so the handle starts just outside the lens.
    p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
}

// Tall and short tiles swap places between the columns. Each column is 9 + 3 + 5 = 17 units high,
// so both end at y = 20.5.
void paintDashboard(QPainter &p, const QColor &)
{
    p.drawRoundedRect(QRectF(3.5, 3.5, 7, 9), 1.2, 1.2);
    p.drawRoundedRect(QRectF(13.5, 3.5, 7, 5), 1.2, 1.2);
    p.drawRoundedRect(QRectF(3.5, 15.5, 7, 5), 1.2, 1.2);
    p.drawRoundedRect(QRectF(13.5, 11.5, 7, 9), 1.2, 1.2);
}

// A large and a small T standing on the same baseline, y = 19.
void paintTextFields(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(4, 5), QPointF(14, 5));
    p.drawLine(QPointF(9, 5), QPointF(9, 19));
    p.drawLine(QPointF(13, 11), QPointF(20, 11));
    p.drawLine(QPointF(16.5, 11), QPointF(16.5, 19));
}

void paintImageOutline(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
    p.drawPolyline(QPolygonF({QPointF(5.5, 17), QPointF(10, 11.5), QPointF(13.5, 15), QPointF(15.5, 13),
                              QPointF(18.5, 17)}));
    dot(p, QPointF(15.5, 8.5), 1.4, colour);
}

void paintVideoLibrary(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(6.5, 3.5, 14, 13), 1.5, 1.5);
    p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(3.5, 20.5), QPointF(17, 20.5)}));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(11.5, 7), QPointF(16.5, 10), QPointF(11.5, 13)}));
}

void paintInsertDriveFile(QPainter &p, const QColor &)
{
    foldedPage(p);
}

void paintMusicNote(QPainter &p, const QColor &colour)
{
    p.drawLine(QPointF(12, 17), QPointF(12, 4));
    p.drawLine(QPointF(12, 4), QPointF(18, 6.5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(9.5, 17.5), 3, 2.5);
}

// A smaller can with the three sweep lines beside it.
void paintDeleteSweep(QPainter &p, const QColor &)
{
    p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
    p.drawPolyline(QPolygonF({QPointF(6, 6.5), QPointF(6, 4), QPointF(10, 4), QPointF(10, 6.5)}));
    p.drawPolyline(QPolygonF({QPointF(4, 6.5), QPointF(4.8, 19.5), QPointF(11.2, 19.5), QPointF(12, 6.5)}));
    // The sweep lines share a left end and shrink from 6 to 5 to 3 units.
    p.drawLine(QPointF(15.5, 9), QPointF(21.5, 9));
    p.drawLine(QPointF(15.5, 13), QPointF(20.5, 13));
    p.drawLine(QPointF(15.5, 17), QPointF(18.5, 17));
}

void paintPlayCircle(QPainter &p, const QColor &colour)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The corners average to (12, 12), so the triangle's centre of area falls exactly on the
    // circle's centre.
    p.drawPolygon(QPolygonF({QPointF(10, 8), QPointF(16, 12), QPointF(10, 16)}));
}

void paintPictureAsPdf(QPainter &p, const QColor &colour)
{
    p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
    p.setPen(thinPen(colour));
    p.drawLine(QPointF(7, 15.5), QPointF(7, 9));
    // Starts at the top and runs half a turn clockwise, giving the right-hand bowl of the P. The D
    // uses the same angles in a box 6.5 high, so its bowl spans the full letter.
    p.drawArc(QRectF(5.5, 9, 3.5, 3.5), 90 * 16, -180 * 16);
    p.drawLine(QPointF(11.5, 9), QPointF(11.5, 15.5));
    p.drawArc(QRectF(9.5, 9, 3.5, 6.5), 90 * 16, -180 * 16);
    p.drawLine(QPointF(15.5, 9), QPointF(15.5, 15.5));
    p.drawLine(QPointF(15.5, 9), QPointF(18, 9));
    p.drawLine(QPointF(15.5, 12), QPointF(17.5, 12));
}

void paintSchedule(QPainter &p, const QColor &)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    // One polyline bent at the circle's centre forms both hands, so they stay joined there.
    p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
}

void paintDoneAll(QPainter &p, const QColor &)
{
    p.drawPolyline(QPolygonF({QPointF(1.5, 12.5), QPointF(6.5, 17.5), QPointF(15, 7)}));
    // The second tick's short arm is only 1.5 units each way instead of 5. At full length it would
    // start at (7, 12.5) and cross the first tick's long arm.
    p.drawPolyline(QPolygonF({QPointF(10.5, 16), QPointF(12, 17.5), QPointF(22.5, 7)}));
}

void paintRemoveCircleOutline(QPainter &p, const QColor &)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
}

void paintChatBubbleOutline(QPainter &p, const QColor &)
{
    QPainterPath bubble;
    bubble.moveTo(6, 3.5);
    bubble.lineTo(18, 3.5);
    bubble.quadTo(20.5, 3.5, 20.5, 6);
    bubble.lineTo(20.5, 14);
    bubble.quadTo(20.5, 16.5, 18, 16.5);
    bubble.lineTo(8, 16.5);
    // The tail takes the place of the bottom left corner, so only the other three are rounded.
    bubble.lineTo(3.5, 20.5);
    bubble.lineTo(3.5, 6);
    bubble.quadTo(3.5, 3.5, 6, 3.5);
    bubble.closeSubpath();
    p.drawPath(bubble);
}

} // namespace

namespace AppIconGlyphs {

// The painters above have internal linkage, so this is the way to reach them: a new glyph needs
// its function and a case here. The result may be null, and callers have to check it before
// calling.
Glyph glyphOf(AppIcon icon)
{
    // There is no default case, which lets compilers that check enum switches warn when an AppIcon
    // has no glyph.
    switch (icon) {
    case AppIcon::add: return paintAdd;
    case AppIcon::groupAdd: return paintGroupAdd;
    case AppIcon::groups: return paintGroups;
    case AppIcon::groupOff: return paintGroupOff;
    case AppIcon::settings: return paintSettings;
    case AppIcon::logout: return paintLogout;
    case AppIcon::devices: return paintDevices;
    case AppIcon::memory: return paintMemory;
    case AppIcon::filterList: return paintFilterList;
    case AppIcon::arrowDownward: return paintArrowDownward;
    case AppIcon::arrowBack: return paintArrowBack;
    case AppIcon::send: return paintSend;
    case AppIcon::errorOutline: return paintErrorOutline;
    case AppIcon::warning: return paintWarning;
    case AppIcon::info: return paintInfo;
    case AppIcon::systemUpdate: return paintSystemUpdate;
    case AppIcon::download: return paintDownload;
    case AppIcon::close: return paintClose;
    case AppIcon::edit: return paintEdit;
    case AppIcon::calendar: return paintCalendar;
    case AppIcon::moreVert: return paintMoreVert;
    case AppIcon::exitToApp: return paintExitToApp;
    case AppIcon::groupRemove: return paintGroupRemove;
    case AppIcon::personRemove: return paintPersonRemove;
    case AppIcon::people: return paintPeople;
    case AppIcon::qrCode: return paintQrCode;
    case AppIcon::qrScanner: return paintQrScanner;
    case AppIcon::keyboard: return paintKeyboard;
    case AppIcon::key: return paintKey;
    case AppIcon::flashOn: return paintFlashOn;
    case AppIcon::flashOff: return paintFlashOff;
    case AppIcon::refresh: return paintRefresh;
    case AppIcon::sync: return paintSync;
    // This value and the next share one drawing, so a change to paintPhone alters both icons.
    case AppIcon::phoneIphone: return paintPhone;
    case AppIcon::phone: return paintPhone;
    case AppIcon::tablet: return paintTablet;
    case AppIcon::android: return paintAndroid;
    case AppIcon::laptopMac: return paintLaptopMac;
    case AppIcon::laptopWindows: return paintLaptopWindows;
    case AppIcon::desktop: return paintDesktop;
    case AppIcon::web: return paintWeb;
    case AppIcon::devicesOther: return paintDevicesOther;
    case AppIcon::deviceHub: return paintDeviceHub;
    case AppIcon::fingerprint: return paintFingerprint;
    case AppIcon::help: return paintHelp;
    case AppIcon::apps: return paintApps;
    case AppIcon::infoOutline: return paintInfoOutline;
    case AppIcon::privacy: return paintPrivacy;
    case AppIcon::description: return paintDescription;
    case AppIcon::openInNew: return paintOpenInNew;
    case AppIcon::message: return paintMessage;
    case AppIcon::speed: return paintSpeed;
    case AppIcon::check: return paintCheck;
    case AppIcon::checkCircle: return paintCheckCircle;
    case AppIcon::errorCircle: return paintErrorCircle;
    case AppIcon::attachFile: return paintAttachFile;
    case AppIcon::image: return paintImage;
    case AppIcon::videocam: return paintVideocam;
    case AppIcon::audiotrack: return paintAudiotrack;
    case AppIcon::camera: return paintCamera;
    case AppIcon::cloudUpload: return paintCloudUpload;
    case AppIcon::cloudDownload: return paintCloudDownload;
    case AppIcon::memoryFilled: return paintMemoryFilled;
    case AppIcon::contentCopy: return paintContentCopy;
    case AppIcon::share: return paintShare;
    case AppIcon::folderOpen: return paintFolderOpen;
    case AppIcon::deleteOutline: return paintDeleteOutline;
    case AppIcon::checklist: return paintChecklist;
    case AppIcon::save: return paintSave;
    case AppIcon::photoLibrary: return paintPhotoLibrary;
    case AppIcon::playArrow: return paintPlayArrow;
    case AppIcon::chevronLeft: return paintChevronLeft;
    case AppIcon::chevronRight: return paintChevronRight;
    case AppIcon::search: return paintSearch;
    case AppIcon::dashboard: return paintDashboard;
    case AppIcon::textFields: return paintTextFields;
    case AppIcon::imageOutline: return paintImageOutline;
    case AppIcon::videoLibrary: return paintVideoLibrary;
    case AppIcon::insertDriveFile: return paintInsertDriveFile;
    case AppIcon::musicNote: return paintMusicNote;
    case AppIcon::deleteSweep: return paintDeleteSweep;
    case AppIcon::playCircle: return paintPlayCircle;
    case AppIcon::pictureAsPdf: return paintPictureAsPdf;
    case AppIcon::schedule: return paintSchedule;
    case AppIcon::doneAll: return paintDoneAll;
    case AppIcon::removeCircleOutline: return paintRemoveCircleOutline;
    case AppIcon::chatBubbleOutline: return paintChatBubbleOutline;
    }
    // Reached only by a value that has no case above.
    return nullptr;
}

} // namespace AppIconGlyphs
