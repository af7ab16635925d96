/*
 * Shows a bubble's text in a box that cuts it off at a fixed height until the user expands it.
 * layoutFor() works out the heights for a given width, and both heightForWidth() and place() go
 * through it, so the height asked of the parent matches where the children are put. The fade and
 * the pill are built by ensurePieces() on the first long layout or the first call of their
 * accessors; after that they stay and are shown or hidden. A change of text or state runs
 * refreshControl(), updateGeometry() and place(), in that order.
 */
#include "chat_screen/message_clickable_text.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"

namespace {

// The fade over the bottom of a collapsed text.
class TextFade : public QWidget
{
public:
    TextFade(bool isMemory, QWidget *parent) : QWidget(parent), m_isMemory(isMemory)
    {
        // Clicks go through to the text beneath, so a link under the fade can still be opened.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        QColor c = m_isMemory ? QColor(AppTheme::accent) : QColor(Qt::white);
        const qreal stops[3] = {m_isMemory ? 0.02 : 0.1, m_isMemory ? 0.08 : 0.4, m_isMemory ? 0.12 : 0.85};
        // The stops share one colour and differ in alpha alone. On a fade 25 high they lie at y 0,
        // 10, 20 and 25; the last is 0.85 opaque in white and 0.12 in the accent.
        c.setAlphaF(0);
        g.setColorAt(0, c);
        const qreal at[3] = {0.4, 0.8, 1.0};
        for (int i = 0; i < 3; ++i) {
            c.setAlphaF(stops[i]);
            g.setColorAt(at[i], c);
        }
        p.fillRect(rect(), g);
    }

private:
    bool m_isMemory;
};

// "Show more" / "Show less" in a rounded pill with its arrow.
class TogglePill : public QAbstractButton
{
public:
    TogglePill(bool isMemory, QWidget *parent) : QAbstractButton(parent), m_isMemory(isMemory)
    {
        setFont(fontFrom(font()));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    void setState(const QString &label, bool expanded)
    {
        setText(label);
        m_up = expanded;
        updateGeometry();
        // The arrow's direction is not part of the text, so a repaint is asked for even if the
        // label stays the same.
        update();
    }
    QSize sizeHint() const override { return sizeFor(font(), text()); }
    static QFont fontFrom(QFont f)
    {
        f.setPixelSize(11);
        f.setWeight(QFont::Medium);
        return f;
    }
    static QSize sizeFor(const QFont &font, const QString &label)
    {
        const QFontMetrics fm(font);
        // paintEvent() repeats these insets, so the two must change together. A label 50 wide and
        // 13 high gives 12 + 50 + 4 + 12 + 12 = 90 by 13 + 10 = 23.
        return QSize(12 + fm.horizontalAdvance(label) + 4 + kArrow + 12, std::max(fm.height(), kArrow) + 10);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = m_isMemory ? QColor(Qt::white) : QColor(AppTheme::accent);
        QColor fill = ink;
        fill.setAlphaF(m_isMemory ? 0.15 : 0.08);
        QColor edge = ink;
        edge.setAlphaF(m_isMemory ? 0.3 : 0.2);
        // Half the pen's width comes off at each side, or the widget's edge would cut the outline.
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        p.setPen(QPen(edge, 0.5));
        p.setBrush(fill);
        p.drawRoundedRect(r, std::min(16.0, r.height() / 2), std::min(16.0, r.height() / 2));
        p.setPen(ink);
        const QFontMetrics fm(font());
        const int textWidth = fm.horizontalAdvance(text());
        p.drawText(QRect(12, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        const qreal ax = 12 + textWidth + 4 + kArrow / 2.0;
        const qreal ay = height() / 2.0;
        // The sign turns the arrow: with 2.5 its tip lies about 2.1 below the middle and its ends
        // as far above, with -2.5 the reverse.
        const qreal d = m_up ? -2.5 : 2.5;
        QPainterPath arrow;
        arrow.moveTo(ax - 4, ay - d / 1.2);
        arrow.lineTo(ax, ay + d / 1.2);
        arrow.lineTo(ax + 4, ay - d / 1.2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(arrow);
    }

private:
    static constexpr int kArrow = 12;
    bool m_isMemory;
    bool m_up = false;
};

} // namespace

MessageClickableText::MessageClickableText(QString text, bool isMemory, bool hasFile, QWidget *parent)
    : QWidget(parent), m_isMemory(isMemory), m_hasFile(hasFile)
{
    // A child is clipped to its parent, which is how the box cuts off a text that keeps its full
    // height.
    m_box = new QWidget(this);
    Labels::Style style;
    style.pixelSize = 13;
    style.weight = 400;
    style.colour = textColor().rgba();
    style.lineHeight = 1.4;
    style.letterSpacing = 0;
    m_text = new ClickableTextWidget(std::move(text), style, true,
                                     [this](const QString &url) { handleUrlTap(url); }, getUrlColor(), m_box);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The fade and the control come with the first long layout; the children
    // are placed when the view gets its size.
}

bool MessageClickableText::isTextTooLong(const QString &text, int layoutHeight)
{
    // Length alone is enough: 200 units count as long even at a height of 90, while 199 units do
    // so from 121.
    return text.size() >= kLongTextUnits || layoutHeight > kCollapsedHeight;
}

bool MessageClickableText::isTextTooLong() const
{
    return layoutFor(width()).isLong;
}

bool MessageClickableText::onAccentFill() const
{
    // A memory's bubble is filled with the accent only without a file; with one it stays white.
    return m_isMemory && !m_hasFile;
}

QColor MessageClickableText::getUrlColor() const
{
    return onAccentFill() ? QColor(Qt::white) : QColor(AppTheme::accent);
}

QColor MessageClickableText::textColor() const
{
    return onAccentFill() ? QColor(Qt::white) : QColor(AppTheme::textPrimary);
}

QAbstractButton *MessageClickableText::toggleControl() const
{
    // Building on demand keeps the accessor from returning null before the first long layout.
    const_cast<MessageClickableText *>(this)->ensurePieces();
    return m_control;
}

QWidget *MessageClickableText::fade() const
{
    const_cast<MessageClickableText *>(this)->ensurePieces();
    return m_fade;
}

void MessageClickableText::ensurePieces()
{
    if (m_control)
        return;
    m_fade = new TextFade(onAccentFill(), m_box);
    // An explicit hide keeps the piece from appearing along with its parent; place() decides when
    // it shows.
    m_fade->hide();
    m_control = new TogglePill(onAccentFill(), this);
    m_control->hide();
    connect(m_control, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    refreshControl();
    // m_control is set by now, so place() goes on to position the pieces instead of calling back
    // here.
    place();
}

QString MessageClickableText::controlLabel() const
{
    const bool tables = AppLocalizations::hasCurrent();
    return m_expanded ? (tables ? AppLocalizations::of().collapseText() : QStringLiteral("Show less"))
                      : (tables ? AppLocalizations::of().expandFullText() : QStringLiteral("Show more"));
}

QSize MessageClickableText::controlSize() const
{
    if (m_control)
        return m_control->sizeHint();
    // Measured as the control would be, in the font it would inherit.
    const QString label = controlLabel();
    // Each layout of a long text asks for this size, so the label is measured again only when it
    // or the font has changed.
    if (label != m_controlSizeLabel || font() != m_controlSizeFont) {
        m_controlSizeLabel = label;
        m_controlSizeFont = font();
        m_controlSize = TogglePill::sizeFor(TogglePill::fontFrom(font()), label);
    }
    return m_controlSize;
}

void MessageClickableText::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    if (m_control)
        refreshControl();
    updateGeometry();
    // The children's places depend on the width and not on the height, so they can be set before
    // the parent answers updateGeometry().
    place();
    Q_EMIT expandedChanged(expanded);
}

void MessageClickableText::setText(const QString &text)
{
    m_text->setText(text);
    // This collapse is silent: expandedChanged is not emitted.
    m_expanded = false;
    if (m_control)
        refreshControl();
    updateGeometry();
    place();
}

void MessageClickableText::setUrlOpener(UrlOpener *opener)
{
    m_opener = opener;
    m_text->setUrlOpener(opener);
}

void MessageClickableText::handleUrlTap(const QString &url)
{
    ClickableTextWidget::openLink(url, m_opener, QStringLiteral("URL点击处理失败: "));
}

MessageClickableText::Layout MessageClickableText::layoutFor(int width) const
{
    Layout l;
    l.textHeight = m_text->heightForWidth(std::max(1, width));
    l.isLong = isTextTooLong(m_text->text(), l.textHeight);
    l.boxHeight = m_expanded ? l.textHeight : std::min(l.textHeight, kCollapsedHeight);
    // A long text keeps room for the control in both states, so that it can be collapsed again. A
    // text 300 high with a pill 23 high takes 120 + 6 + 23 = 149 collapsed and 300 + 6 + 23 = 329
    // expanded.
    l.total = l.boxHeight + (l.isLong ? kControlGap + controlSize().height() : 0);
    return l;
}

int MessageClickableText::heightForWidth(int width) const
{
    return layoutFor(width).total;
}

QSize MessageClickableText::sizeHint() const
{
    const int width = std::max(m_text->sizeHint().width(), controlSize().width());
    return QSize(width, heightForWidth(width));
}

QSize MessageClickableText::minimumSizeHint() const
{
    return QSize(controlSize().width(), m_text->minimumSizeHint().height());
}

void MessageClickableText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void MessageClickableText::refreshControl()
{
    // The cast holds because ensurePieces() alone sets m_control; callers make sure that it is not
    // null.
    static_cast<TogglePill *>(m_control)->setState(controlLabel(), m_expanded);
}

void MessageClickableText::place()
{
    const int w = std::max(1, width());
    const Layout l = layoutFor(w);
    m_box->setGeometry(0, 0, w, l.boxHeight);
    m_text->setGeometry(0, 0, w, l.textHeight);
    // A short text without the pieces is done here. Once they exist, the code below must run even
    // for a short text, to hide them.
    if (!l.isLong && !m_control)
        return;
    if (!m_control) {
        // ensurePieces() calls place() again with the control set, and that inner call does the
        // rest.
        ensurePieces();
        return;
    }
    const bool faded = l.isLong && !m_expanded;
    m_fade->setGeometry(0, l.boxHeight - kFadeHeight, w, kFadeHeight);
    m_fade->setVisible(faded);
    m_fade->raise();
    const QSize pill = m_control->sizeHint();
    // A memory's pill ends at the right edge: at a width of 300, a pill 90 wide starts at 210.
    const int x = m_isMemory ? w - pill.width() : 0;
    m_control->setGeometry(x, l.boxHeight + kControlGap, pill.width(), pill.height());
    m_control->setVisible(l.isLong);
}
