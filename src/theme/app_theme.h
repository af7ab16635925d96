#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;
class QPainter;
class QRectF;
class QWidget;

// The light theme: colours, text styles and the rules of the application's
// style sheet, and two small layout helpers.
class AppTheme
{
public:
    // Colours (ARGB).
    static constexpr QRgb accent = 0xFFEC445A;
    static constexpr QRgb accentDark = 0xFFD63651;
    static constexpr QRgb textPrimary = 0xFF111827;
    static constexpr QRgb textSecondary = 0xFF6B7280;
    static constexpr QRgb textTertiary = 0xFF9CA3AF;
    static constexpr QRgb border = 0xFFE5E7EB;
    static constexpr QRgb inputFill = 0xFFFAFAFA;
    static constexpr QRgb surface = 0xFFFFFFFF;
    static constexpr QRgb success = 0xFF10B981;
    static constexpr QRgb error = 0xFFEF4444;
    static constexpr QRgb warning = 0xFFFF9800;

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
};
