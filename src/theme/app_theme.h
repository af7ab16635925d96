#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

#include "theme/app_colours.h"

class QApplication;
class QPainter;
class QRectF;
class QWidget;

// The light theme: its colours (by role, in app_colours.h), text styles, the
// rules of the application's style sheet, and two small layout helpers.
class AppTheme : public AppColours
{
public:
    static constexpr int appBarHeight = 48;
    static constexpr int cardRadius = 12;
    static constexpr int buttonRadius = 8;
    static constexpr int inputRadius = 8;

    enum class TextStyle {
        displayLarge,
        headlineLarge,
        headlineMedium,
        titleLarge,
        titleMedium,
        titleSmall,
        bodyLarge,
        bodyMedium,
        bodySmall,
        labelLarge,
        labelMedium,
        labelSmall,
    };
    struct TextStyleValues {
        int size;         // logical pixels
        int weight;       // 100..900
        qreal spacing;    // letter spacing in logical pixels
        QRgb colour;
        qreal lineHeight; // 0 when not set
    };
    static TextStyleValues textStyle(TextStyle style);
    static QFont font(TextStyle style, const QFont &base = QFont());
    // The style's font and colour on a widget.
    static void applyTextStyle(QWidget *widget, TextStyle style);

    static QPalette lightPalette();
    static QString styleSheet();
    // Palette, style sheet and default font for the whole application.
    static void applyLightTheme(QApplication &app);

    // True when the screen area is narrower than 400 logical pixels.
    static bool isSmallScreen(qreal width);
    static bool isSmallScreen(const QWidget *context);
    // 16 on a small screen, else 24.
    static int getPadding(qreal width);
    static int getPadding(const QWidget *context);

    static QString cssColour(QRgb argb);

    // A rounded tile filled with the accent gradient (accent to accentDark).
    static void paintAccentTile(QPainter &painter, const QRectF &rect, qreal radius);
    // The widget paints its whole area in the colour before its children.
    static void fillBackground(QWidget *widget, const QColor &colour);
};
