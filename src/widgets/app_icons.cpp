/*
 * Turns an icon value into pixels. Painting maps the 24-unit grid onto a rectangle and runs the
 * glyph's function there; the pixmap, the icon and the widget all reach it through a transparent
 * layer.
 */
#include "widgets/app_icons.h"

#include <QPainter>

#include "widgets/app_icon_glyphs.h"
#include "widgets/app_icon_strokes.h"

namespace AppIcons {

void paint(QPainter &p, const QRectF &rect, AppIcon icon, const QColor &colour)
{
    const AppIconGlyphs::Glyph glyph = AppIconGlyphs::glyphOf(icon);
    if (!glyph)
        return;
    // Glyphs may change pen, brush and transform freely, since the state is restored after them.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.topLeft());
    // A rectangle 48 wide doubles the grid, and the 2-unit line pen with it.
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    p.setPen(IconStrokes::linePen(colour));
    p.setBrush(Qt::NoBrush);
    glyph(p, colour);
    p.restore();
}

QPixmap pixmap(AppIcon icon, int size, const QColor &colour, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    // Set before the painter opens, so that drawing uses logical units: size 24 at ratio 2 gives
    // 48 pixels a side, still addressed as 24.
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
    // The fading multiplies the colour's own alpha: 0.5 becomes 0.2.
    faded.setAlphaF(colour.alphaF() * 0.4);
    out.addPixmap(pixmap(glyph, size, faded), QIcon::Disabled);
    return out;
}

} // namespace AppIcons

IconView::IconView(AppIcon icon, int size, QColor colour, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_colour(colour)
{
    setFixedSize(size, size);
    // Clicks pass through to the widget the icon lies on.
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
