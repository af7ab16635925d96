#pragma once

#include "widgets/app_icons.h"

class QColor;
class QPainter;

namespace AppIconGlyphs {

// Draws one glyph on the 24-unit grid, starting with the line pen and no brush.
using Glyph = void (*)(QPainter &, const QColor &);

// Null for a value the set does not know.
Glyph glyphOf(AppIcon icon);

} // namespace AppIconGlyphs
