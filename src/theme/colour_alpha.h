#pragma once

#include <QColor>

// A colour with the given opacity.
QColor withAlpha(QRgb colour, qreal alpha);
