/*
 * Builds small styled widgets for other code to place: a chip, an icon tile and an icon button.
 * Chip and button are stock Qt widgets dressed with style sheets, while the tile is a private
 * class that paints itself and is handed out as a plain QWidget. Each result belongs to the parent
 * passed in; with a null parent the caller has to delete it.
 */
#include "widgets/widget_factories.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "theme/app_theme.h"
#include "widgets/labels.h"

namespace {

// Takes no mouse events, so a click on the tile reaches the widget beneath it.
class IconTile : public QWidget
{
public:
    IconTile(AppIcon icon, int size, int glyphSize, int radius, QColor ground, QColor glyph, QWidget *parent)
        : QWidget(parent), m_icon(icon), m_glyphSize(glyphSize), m_radius(radius), m_ground(ground), m_glyph(glyph)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_ground);
        p.drawRoundedRect(rect(), m_radius, m_radius);
        // One offset serves both axes because the tile is square: size 40 with glyph 20 gives 10
        // on each side.
        const qreal off = (width() - m_glyphSize) / 2.0;
        AppIcons::paint(p, QRectF(off, off, m_glyphSize, m_glyphSize), m_icon, m_glyph);
    }

private:
    AppIcon m_icon;
    int m_glyphSize;
    int m_radius;
    QColor m_ground;
    QColor m_glyph;
};

} // namespace

QLabel *makeChip(const QString &text, QRgb ground, QRgb textColour, int pixelSize, QWidget *parent)
{
    QLabel *chip = Labels::make(text, {.pixelSize = pixelSize, .weight = 500, .colour = textColour}, parent);
    chip->setAlignment(Qt::AlignCenter);
    chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 2px 8px; }")
                            .arg(AppTheme::cssColour(ground), AppTheme::cssColour(textColour)));
    // Keeps a layout from stretching the chip beyond its size hint.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

QWidget *makeIconTile(AppIcon icon, int size, int glyphSize, int radius, const QColor &ground, const QColor &glyph,
                      QWidget *parent)
{
    return new IconTile(icon, size, glyphSize, radius, ground, glyph, parent);
}

QPushButton *makeIconButton(AppIcon icon, const QColor &colour, const QString &tooltip, QWidget *parent,
                            int glyphSize)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    button->setIcon(AppIcons::icon(icon, colour, glyphSize));
    button->setIconSize(QSize(glyphSize, glyphSize));
    // Leaves 9 pixels around the glyph. The default 22 gives a 40 pixel square, and the radius
    // below, half of that, turns the hover ground into a circle.
    button->setFixedSize(glyphSize + 18, glyphSize + 18);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: %1px; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg((glyphSize + 18) / 2)
                              .arg(AppTheme::cssColour(AppTheme::iconButtonHover)));
    return button;
}
