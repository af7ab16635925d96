#include "widgets/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "widgets/screen_icons.h"

namespace {

QPainterPath person(qreal cx, qreal headY, qreal headR, qreal shoulderW, qreal bottom)
{
    QPainterPath p;
    p.addEllipse(QPointF(cx, headY), headR, headR);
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
    p.setFillRule(Qt::OddEvenFill);
    return p;
}

void exclamation(QPainter &p, QPointF top, qreal length, const QColor &colour)
{
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(top, top + QPointF(0, length));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(top + QPointF(0, length + 3), 1.2, 1.2);
}

} // namespace

namespace AppIcons {

void paint(QPainter &p, const QRectF &rect, AppIcon icon, const QColor &colour)
{
    switch (icon) {
    case AppIcon::edit:
        return ScreenIcons::paint(p, rect, ScreenIcon::edit, colour);
    case AppIcon::personRemove:
        return ScreenIcons::paint(p, rect, ScreenIcon::personRemove, colour);
    case AppIcon::groupRemove:
        return ScreenIcons::paint(p, rect, ScreenIcon::groupRemove, colour);
    case AppIcon::qrScanner:
        return ScreenIcons::paint(p, rect, ScreenIcon::qrScanner, colour);
    default:
        break;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.topLeft());
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    const QPen line(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);

    switch (icon) {
    case AppIcon::add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case AppIcon::groupAdd:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(person(9, 8, 3.2, 10, 19));
        p.setPen(line);
        p.drawLine(QPointF(19, 7), QPointF(19, 15));
        p.drawLine(QPointF(15, 11), QPointF(23, 11));
        break;
    case AppIcon::groups:
    case AppIcon::groupOff: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        QColor side = colour;
        side.setAlphaF(colour.alphaF() * 0.7);
        p.setBrush(side);
        p.drawPath(person(5.5, 9, 2.3, 6.5, 18));
        p.drawPath(person(18.5, 9, 2.3, 6.5, 18));
        p.setBrush(colour);
        p.drawPath(person(12, 7.5, 3, 9, 19));
        if (icon == AppIcon::groupOff) {
            p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(line);
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
        }
        break;
    }
    case AppIcon::settings:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(gear(QPointF(12, 12), 9.5, 7, 3, 8));
        break;
    case AppIcon::logout: {
        QPainterPath door;
        door.moveTo(11, 4);
        door.lineTo(6, 4);
        door.quadTo(4, 4, 4, 6);
        door.lineTo(4, 18);
        door.quadTo(4, 20, 6, 20);
        door.lineTo(11, 20);
        p.drawPath(door);
        p.drawLine(QPointF(10, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    }
    case AppIcon::devices: {
        QPainterPath laptop;
        laptop.addRoundedRect(QRectF(3, 5, 13, 9.5), 1, 1);
        p.drawPath(laptop);
        p.drawLine(QPointF(1.5, 17.5), QPointF(15.5, 17.5));
        p.drawRoundedRect(QRectF(17.5, 8.5, 5, 9), 1, 1);
        break;
    }
    case AppIcon::memory: {
        // A head in profile with a gear inside.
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
        p.drawPath(head);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(gear(QPointF(11.5, 9.5), 4, 2.9, 1.2, 6));
        break;
    }
    case AppIcon::filterList:
        p.drawLine(QPointF(3, 7), QPointF(21, 7));
        p.drawLine(QPointF(6.5, 12), QPointF(17.5, 12));
        p.drawLine(QPointF(10, 17), QPointF(14, 17));
        break;
    case AppIcon::arrowDownward:
        p.drawLine(QPointF(12, 4), QPointF(12, 19));
        p.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(12, 19), QPointF(18, 13)}));
        break;
    case AppIcon::arrowBack:
        p.drawLine(QPointF(5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case AppIcon::send: {
        QPainterPath plane;
        plane.moveTo(2.5, 3.5);
        plane.lineTo(21.5, 12);
        plane.lineTo(2.5, 20.5);
        plane.lineTo(5, 12);
        plane.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(plane);
        break;
    }
    case AppIcon::errorOutline:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        exclamation(p, QPointF(12, 7), 5.5, colour);
        break;
    case AppIcon::warning: {
        QPainterPath tri;
        tri.moveTo(12, 2.5);
        tri.lineTo(22.5, 20.5);
        tri.lineTo(1.5, 20.5);
        tri.closeSubpath();
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour);
        p.drawPath(tri);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        exclamation(p, QPointF(12, 9), 4.5, Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    case AppIcon::info:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    case AppIcon::systemUpdate:
        p.drawRoundedRect(QRectF(6, 2, 12, 20), 2, 2);
        p.drawLine(QPointF(12, 7), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(12, 15), QPointF(15, 12)}));
        break;
    case AppIcon::download:
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
        p.drawLine(QPointF(5, 20), QPointF(19, 20));
        break;
    case AppIcon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    default:
        break;
    }
    p.restore();
}

QPixmap pixmap(AppIcon icon, int size, const QColor &colour, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size), icon, colour);
    return pm;
}

QIcon icon(AppIcon glyph, const QColor &colour, int size)
{
    QIcon out;
    out.addPixmap(pixmap(glyph, size, colour), QIcon::Normal);
    QColor faded = colour;
    faded.setAlphaF(colour.alphaF() * 0.4);
    out.addPixmap(pixmap(glyph, size, faded), QIcon::Disabled);
    return out;
}

} // namespace AppIcons

IconView::IconView(AppIcon icon, int size, QColor colour, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_colour(colour)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setColour(const QColor &colour)
{
    m_colour = colour;
    update();
}

void IconView::setGlyph(AppIcon icon)
{
    m_icon = icon;
    update();
}

void IconView::paintEvent(QPaintEvent *)
{
    // Drawn into a layer, so that the glyphs that cut holes cut them only in
    // themselves.
    const QPixmap pm = AppIcons::pixmap(m_icon, width(), m_colour, devicePixelRatioF());
    QPainter p(this);
    p.drawPixmap(0, 0, pm);
}
