/*
 * Builds QLabels from a Style and keeps the text format, line height and elision consistent when
 * the text changes later. make stores the line height as a property on the label, and setText
 * reads it back, so the two work together without a subclass. Labels from elided keep the whole
 * text beside the cut one and cut it again when width, font or text changes. Text is escaped
 * before it goes into markup, so it appears as written.
 */
#include "widgets/labels.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QtMath>

#include "theme/app_theme.h"

namespace {

// Dynamic property holding the line height factor; make writes it and setText reads it.
const char *kLineHeight = "parvelaLineHeight";

// Wraps the text in a div with a percentage line height, so 1.5 becomes 150%.
QString withLineHeight(const QString &text, qreal lineHeight, Qt::Alignment alignment)
{
    const QString align = alignment & Qt::AlignHCenter ? QStringLiteral("center")
                          : alignment & Qt::AlignRight ? QStringLiteral("right")
                                                        : QStringLiteral("left");
    // Escaping must come before the line breaks go in, or the br tags would be escaped too.
    QString body = text.toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The body goes in with the last arg call, so a "%1" in the user's text is not taken for a
    // place marker.
    return QStringLiteral("<div style=\"line-height: %1%;\" align=\"%2\">%3</div>")
        .arg(qRound(lineHeight * 100))
        .arg(align, body);
}

// One line, cut with an ellipsis to the width it is given.
class ElidedLabel : public QLabel
{
public:
    ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), m_full(text)
    {
        // Ignored lets a layout make the label narrower than its size hint.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(QString());
        refresh();
    }
    void setFull(const QString &text)
    {
        m_full = text;
        refresh();
        updateGeometry();
    }
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    // The whole text's width, so a label that may shrink asks for all of it.
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        const int text = qCeil(QFontMetricsF(font()).horizontalAdvance(m_full)) + 1; // rounding must not elide it
        return QSize(text + m.left() + m.right() + 2 * margin(),
                     QLabel::sizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refresh();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            refresh();
            updateGeometry();
        }
    }

private:
    // Always cuts from m_full, so widening the label brings letters back. The base class setText
    // receives the shown text; m_full stays whole.
    void refresh()
    {
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, contentsRect().width()));
        if (shown != text())
            QLabel::setText(shown);
    }
    QString m_full;
};

void applyStyle(QLabel *label, const Labels::Style &style)
{
    QFont f = label->font();
    f.setPixelSize(style.pixelSize);
    f.setWeight(static_cast<QFont::Weight>(style.weight));
    if (style.letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(AppTheme::cssColour(style.colour)));
    label->setAlignment(style.alignment);
    label->setWordWrap(style.wordWrap);
}

} // namespace

namespace Labels {

QLabel *make(const QString &text, const Style &style, QWidget *parent)
{
    // The style comes before the text: setText reads both the alignment and the line height
    // property from the label.
    auto *label = new QLabel(parent);
    applyStyle(label, style);
    if (style.lineHeight > 0) {
        label->setProperty(kLineHeight, style.lineHeight);
        label->setTextFormat(Qt::RichText);
    } else {
        label->setTextFormat(Qt::PlainText);
    }
    setText(label, text);
    return label;
}

void setText(QLabel *label, const QString &text)
{
    // ElidedLabel has no Q_OBJECT, so qobject_cast could not tell it from a plain QLabel.
    if (auto *elided = dynamic_cast<ElidedLabel *>(label)) {
        elided->setFull(text);
        return;
    }
    // Without the property this is 0, and the text is set unwrapped.
    const qreal lineHeight = label->property(kLineHeight).toReal();
    label->setText(lineHeight > 0 ? withLineHeight(text, lineHeight, label->alignment()) : text);
}

QString plainToolTip(const QString &text)
{
    // Wrapping an empty text would give a non-empty string and so a blank tooltip.
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style=\"white-space: pre\">%1</p>").arg(text.toHtmlEscaped());
}

QLabel *elided(const QString &text, const Style &style, QWidget *parent)
{
    auto *label = new ElidedLabel(text, parent);
    // Wrapping is turned off on a copy, since the cut assumes one line.
    Style s = style;
    s.wordWrap = false;
    applyStyle(label, s);
    label->setTextFormat(Qt::PlainText);
    label->setFull(text);
    return label;
}

} // namespace Labels
