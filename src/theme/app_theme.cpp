/*
 * Turns the colour roles and one table of text styles into Qt fonts, palettes and style sheet
 * text. applyLightTheme installs the application-wide part, while the remaining helpers style
 * single widgets or paint directly. Nothing is stored between calls, so a widget styled once keeps
 * what it was given until it is styled again.
 */
#include "theme/app_theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <QApplication>
#include <QWidget>

AppTheme::TextStyleValues AppTheme::textStyle(TextStyle style)
{
    switch (style) {
    case TextStyle::displayLarge:
        return {24, 500, -0.5, textPrimary, 0};
    case TextStyle::headlineLarge:
        return {18, 500, -0.3, textPrimary, 0};
    case TextStyle::headlineMedium:
        return {16, 500, -0.2, textPrimary, 0};
    case TextStyle::titleLarge:
        return {14, 500, -0.1, textPrimary, 0};
    case TextStyle::titleMedium:
        return {13, 400, 0, textPrimary, 0};
    case TextStyle::titleSmall:
        return {12, 400, 0, textSecondary, 0};
    case TextStyle::bodyLarge:
        return {14, 400, 0, textPrimary, 1.4};
    case TextStyle::bodyMedium:
        return {12, 400, 0, textSecondary, 1.3};
    case TextStyle::bodySmall:
        return {11, 400, 0, textTertiary, 1.2};
    case TextStyle::labelLarge:
        return {12, 400, 0.1, textPrimary, 0};
    case TextStyle::labelMedium:
        return {11, 400, 0.1, textPrimary, 0};
    case TextStyle::labelSmall:
        return {10, 400, 0.2, textPrimary, 0};
    }
    // Reached only by a value outside the enumerators; it equals bodyLarge without the line
    // height.
    return {14, 400, 0, textPrimary, 0};
}

// Family and other traits come from base. A QFont holds neither colour nor line height, so a
// caller that needs those must take them from textStyle.
QFont AppTheme::font(TextStyle style, const QFont &base)
{
    const TextStyleValues values = textStyle(style);
    QFont f(base);
    f.setPixelSize(values.size);
    // The cast works because QFont::Weight uses the same scale: 400 is Normal, 500 is Medium.
    f.setWeight(static_cast<QFont::Weight>(values.weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, values.spacing);
    return f;
}

void AppTheme::applyTextStyle(QWidget *widget, TextStyle style)
{
    widget->setFont(font(style, widget->font()));
    QPalette p = widget->palette();
    // Labels draw with WindowText and input widgets with Text, so both roles are set.
    p.setColor(QPalette::WindowText, QColor::fromRgba(textStyle(style).colour));
    p.setColor(QPalette::Text, QColor::fromRgba(textStyle(style).colour));
    widget->setPalette(p);
}

QPalette AppTheme::lightPalette()
{
    QPalette p;
    const QColor white = QColor::fromRgba(surface);
    const QColor text = QColor::fromRgba(textPrimary);
    p.setColor(QPalette::Window, white);
    p.setColor(QPalette::Base, white);
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(inputFill));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Button, white);
    p.setColor(QPalette::Highlight, QColor::fromRgba(accent));
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, QColor::fromRgba(accent));
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(textTertiary));
    p.setColor(QPalette::ToolTipBase, text);
    p.setColor(QPalette::ToolTipText, white);
    // The disabled greys must come after the general colours: setColor without a group writes
    // every group and would overwrite them.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromRgba(textTertiary));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor::fromRgba(textTertiary));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(textTertiary));
    return p;
}

// Alpha is written as 0 to 255, which Qt style sheets accept, not as the 0 to 1 of web CSS. For
// example, 0x66EC445A becomes "rgba(236, 68, 90, 102)".
QString AppTheme::cssColour(QRgb argb)
{
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A focused input field gets a border 1px thicker and padding 1px smaller, so its text stays in
// place: 1 + 14 equals 2 + 13 vertically, and 1 + 16 equals 2 + 15 horizontally. Change these
// numbers together.
QString AppTheme::styleSheet()
{
    const QString a = cssColour(accent);
    const QString t = cssColour(textPrimary);
    const QString b = cssColour(border);
    const QString secondary = cssColour(textSecondary);
    // Each arg call fills the lowest placeholders left, so the order of the calls must follow the
    // numbering in the text.
    QString css;
    // Raised buttons; flat buttons are the text buttons.
    css += QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px;"
                          " padding: 8px 16px; font-size: 13px; font-weight: 400; }"
                          "QPushButton:disabled { background: %3; color: white; }")
               .arg(a)
               .arg(buttonRadius)
               .arg(cssColour(accentDisabled));
    // Must stay after the raised rules: [flat] and :disabled weigh the same, so only the later
    // position keeps a disabled flat button transparent. Padding and font size still come from the
    // raised rule.
    css += QStringLiteral("QPushButton[flat=\"true\"] { background: transparent; color: %1; border-radius: %2px; }"
                          "QPushButton[flat=\"true\"]:disabled { color: %3; }")
               .arg(a)
               .arg(buttonRadius)
               .arg(cssColour(textTertiary));
    // Input fields.
    css += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { background: %1; border: 1px solid %2;"
                          " border-radius: %3px; padding: 14px 16px; color: %4; }"
                          "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid %5;"
                          " padding: 13px 15px; }")
               .arg(cssColour(inputFill), b)
               .arg(inputRadius)
               .arg(t, a);
    // A text view is no field: the field rule's padding and border would go unmeasured.
    css += QStringLiteral("ClickableTextWidget, ClickableTextWidget:focus { background: transparent; border: none;"
                          " padding: 0; }");
    // Cards and top bars, by property.
    css += QStringLiteral("QFrame[card=\"true\"] { background: white; border: 0.5px solid %1; border-radius: %2px; }")
               .arg(b)
               .arg(cardRadius);
    // Equal minimum and maximum fix the bar's height; one arg call fills both uses of %2.
    css += QStringLiteral("QWidget[appBar=\"true\"] { background: white; color: %1; min-height: %2px;"
                          " max-height: %2px; }")
               .arg(t)
               .arg(appBarHeight);
    css += QStringLiteral("QToolTip { color: white; background: %1; border: none; padding: 4px 8px; }").arg(t);
    css += QStringLiteral("QLabel[secondary=\"true\"] { color: %1; }").arg(secondary);
    return css;
}

void AppTheme::applyLightTheme(QApplication &app)
{
    app.setPalette(lightPalette());
    QFont f = app.font();
    // Only the size is taken from bodyLarge, 14 pixels; the family and weight stay the
    // application's own.
    f.setPixelSize(textStyle(TextStyle::bodyLarge).size);
    app.setFont(f);
    app.setStyleSheet(styleSheet());
}

bool AppTheme::isSmallScreen(qreal width)
{
    return width < 400.0;
}

// Measures the top-level window, so a narrow child in a wide window does not count as small. A
// null context gives false, and so a padding of 24.
bool AppTheme::isSmallScreen(const QWidget *context)
{
    const QWidget *w = context ? context->window() : nullptr;
    return w ? isSmallScreen(static_cast<qreal>(w->width())) : false;
}

int AppTheme::getPadding(qreal width)
{
    return isSmallScreen(width) ? 16 : 24;
}

int AppTheme::getPadding(const QWidget *context)
{
    return isSmallScreen(context) ? 16 : 24;
}

// Runs the gradient from the top left to the bottom right corner. The painter keeps the changed
// hint, pen and brush, so a caller that draws on with its own must save and restore them.
void AppTheme::paintAccentTile(QPainter &painter, const QRectF &rect, qreal radius)
{
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, QColor::fromRgba(accent));
    g.setColorAt(1, QColor::fromRgba(accentDark));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawRoundedRect(rect, radius, radius);
}

void AppTheme::fillBackground(QWidget *widget, const QColor &colour)
{
    // Automatic filling uses the widget's background role, normally Window, which is why the
    // colour goes there.
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, colour);
    widget->setPalette(pal);
}
