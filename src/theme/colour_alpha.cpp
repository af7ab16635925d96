/*
 * Keeps red, green and blue; alpha replaces the colour's own opacity.
 */
#include "theme/colour_alpha.h"

QColor withAlpha(QRgb colour, qreal alpha)
{
    QColor c = QColor::fromRgba(colour);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
