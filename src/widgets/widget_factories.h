#pragma once

#include <QColor>
#include <QString>

#include "widgets/app_icons.h"

class QLabel;
class QPushButton;
class QWidget;

// A small rounded label with a coloured ground.
QLabel *makeChip(const QString &text, QRgb ground, QRgb textColour, int pixelSize, QWidget *parent);
// A tile of the size with rounded corners, a ground colour and a glyph.
QWidget *makeIconTile(AppIcon icon, int size, int glyphSize, int radius, const QColor &ground,
                      const QColor &glyph, QWidget *parent);
// Flat icon button with a tooltip.
QPushButton *makeIconButton(AppIcon icon, const QColor &colour, const QString &tooltip, QWidget *parent,
                            int glyphSize = 22);
