/*
 * Paints the logo from fractions of the widget's width, so its proportions hold at different
 * sizes. The tile comes first and the glyph over it, both under the same scaling, which changes
 * the drawing but not the widget's fixed size.
 */
#include "widgets/app_logo.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/app_theme.h"

AppLogo::AppLogo(int size, bool bordered, QWidget *parent) : QWidget(parent), m_bordered(bordered)
{
    setFixedSize(size, size);
}

void AppLogo::setScale(qreal scale)
{
    m_scale = scale;
    update();
}

void AppLogo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_scale != 1) {
        const QPointF centre = QRectF(rect()).center();
        // Moving the centre to the origin and back keeps it in place while the rest scales around
        // it.
        p.translate(centre);
        p.scale(m_scale, m_scale);
        p.translate(-centre);
    }
    QColor accent = QColor::fromRgba(AppTheme::accent);
    const qreal s = width();
    const qreal radius = s * 0.25;

    QColor fill = accent;
    fill.setAlphaF(0.1);
    // The inset of 1 is half the border's width, which keeps the 2-wide line within the widget.
    QRectF tile = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_bordered) {
        QColor line = accent;
        line.setAlphaF(0.2);
        p.setPen(QPen(line, 2));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(fill);
    p.drawRoundedRect(tile, radius, radius);

    // The devices glyph, half the tile's size.
    const qreal g = s / 2;
    // Centres the glyph: a size of 120 gives g 60 and an origin of (30, 30).
    const QPointF o((s - g) / 2, (s - g) / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    // Laptop screen (outline) and base.
    QPainterPath screen;
    screen.addRoundedRect(QRectF(o.x() + g * 0.04, o.y() + g * 0.18, g * 0.66, g * 0.46), g * 0.04, g * 0.04);
    screen.addRect(QRectF(o.x() + g * 0.11, o.y() + g * 0.25, g * 0.52, g * 0.32));
    // The inner rectangle becomes a hole showing the tile, with a frame of 0.07 g on each side.
    screen.setFillRule(Qt::OddEvenFill);
    p.drawPath(screen);
    p.drawRoundedRect(QRectF(o.x(), o.y() + g * 0.68, g * 0.74, g * 0.08), g * 0.03, g * 0.03);
    // Phone beside it.
    QPainterPath phone;
    // The phone ends at 0.76 g, level with the bottom of the laptop's base.
    phone.addRoundedRect(QRectF(o.x() + g * 0.76, o.y() + g * 0.34, g * 0.24, g * 0.42), g * 0.04, g * 0.04);
    phone.addRect(QRectF(o.x() + g * 0.80, o.y() + g * 0.40, g * 0.16, g * 0.30));
    phone.setFillRule(Qt::OddEvenFill);
    p.drawPath(phone);
}
