#pragma once

#include <QLabel>
#include <QRgb>
#include <QString>

#include "theme/app_theme.h"

// Labels in the pixel sizes, weights and colours the screens give.
namespace Labels {

struct Style
{
    int pixelSize = 14;
    int weight = 400;
    QRgb colour = AppTheme::textPrimary;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool wordWrap = false;
    // Line height as a factor of the font size; 0 leaves the font's own.
    qreal lineHeight = 0;
    qreal letterSpacing = 0;
};

QLabel *make(const QString &text, const Style &style, QWidget *parent = nullptr);
// Sets the text again, keeping the style's line height.
void setText(QLabel *label, const QString &text);
// A label that cuts its one line with an ellipsis instead of growing.
QLabel *elided(const QString &text, const Style &style, QWidget *parent = nullptr);
// A tooltip that shows text as written: tooltips take anything that looks
// like markup for markup.
QString plainToolTip(const QString &text);

} // namespace Labels
