/*
 * Derives translucent shades from the opaque role constants, so changing a base such as accent
 * changes its shades too.
 */
#include "theme/app_colours.h"

#include "theme/colour_alpha.h"

QColor AppColours::iconTileFill()
{
    // An opacity of 0.1 is 25.5 of 255, which a QRgb would have to make 25 or 26.
    return withAlpha(accent, 0.1);
}

QColor AppColours::selectedBubbleTint()
{
    return withAlpha(accent, 0.1);
}

QColor AppColours::selectedBubbleBorder()
{
    return withAlpha(accent, 0.5);
}

QColor AppColours::toolbarActiveFill()
{
    return withAlpha(accent, 0.1);
}

QColor AppColours::toolbarActiveBorder()
{
    return withAlpha(accent, 0.3);
}

QColor AppColours::currentMemberBorder()
{
    return withAlpha(accent, 0.3);
}

QColor AppColours::viewerHeaderFade()
{
    return withAlpha(accent, 0.8);
}

QColor AppColours::messageDelivered()
{
    return withAlpha(messageRead, 0.8);
}

QColor AppColours::messageStatusIdle()
{
    return withAlpha(textTertiary, 0.8);
}

QColor AppColours::memoryMarkIdle()
{
    return withAlpha(textTertiary, 0.5);
}

QColor AppColours::memberAvatarFill()
{
    return withAlpha(success, 0.1);
}
