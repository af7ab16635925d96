#include "widgets/page_bar.h"

#include <QLayout>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "theme/app_theme.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"
#include "widgets/soft_shadow.h"
#include "widgets/spinner.h"

QColor withAlpha(QRgb colour, qreal alpha)
{
    QColor c = QColor::fromRgba(colour);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

QPushButton *makeIconButton(AppIcon icon, const QColor &colour, const QString &tooltip, QWidget *parent,
                            int glyphSize)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    button->setIcon(AppIcons::icon(icon, colour, glyphSize));
    button->setIconSize(QSize(glyphSize, glyphSize));
    button->setFixedSize(glyphSize + 18, glyphSize + 18);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: %1px; }"
                                         "QPushButton:hover { background: rgba(127, 127, 127, 30); }")
                              .arg((glyphSize + 18) / 2));
    return button;
}

// ---------------------------------------------------------------------------

PageBar::PageBar(QWidget *page, const QString &title, Style style, QWidget *parent) : QWidget(parent), m_style(style), m_titleText(title)
{
    setObjectName(QStringLiteral("pageBar"));
    setFixedHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    m_back = makeIconButton(AppIcon::arrowBack, style.foreground, QString(), this, 20);
    m_back->setObjectName(QStringLiteral("backButton"));
    if (style.backTile) {
        m_back->setFixedSize(40, 40);
        m_back->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; border-radius: 12px; }"
                                             "QPushButton:hover { background: #F3F4F6; }"));
    }
    QPointer<QWidget> owner(page);
    connect(m_back, &QPushButton::clicked, this, [owner] {
        if (Navigator *n = owner ? Navigator::of(owner) : nullptr)
            n->removePage(owner);
    });
    row->addWidget(m_back);
    m_title = Labels::elided(title, {.pixelSize = 18, .weight = 600, .colour = style.foreground.rgba(),
                                     .alignment = style.centredTitle ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter},
                             this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    row->addWidget(m_title, 1);
    m_actions = new QHBoxLayout();
    m_actions->setSpacing(2);
    row->addLayout(m_actions);
    // A centred title sits in the middle of the bar, not of what is left.
    if (style.centredTitle)
        row->addSpacing(0);
}

void PageBar::setTitle(const QString &title)
{
    m_titleText = title;
    Labels::setText(m_title, title);
}

QPushButton *PageBar::addAction(AppIcon icon, const QString &tooltip, const QString &objectName)
{
    QPushButton *b = makeIconButton(icon, m_style.foreground, tooltip, this);
    b->setObjectName(objectName);
    m_actions->addWidget(b);
    return b;
}

void PageBar::setActionIcon(QPushButton *action, AppIcon icon, const QColor &colour)
{
    action->setIcon(AppIcons::icon(icon, colour, action->iconSize().width()));
}

void PageBar::paintEvent(QPaintEvent *)
{
    if (m_style.background.alpha() == 0)
        return;
    QPainter p(this);
    p.fillRect(rect(), m_style.background);
}

// ---------------------------------------------------------------------------

ShadowCard::ShadowCard(Look look, QWidget *parent) : QWidget(parent), m_look(look), m_body(new QWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    const int side = static_cast<int>(look.shadowBlur / 2);
    layout->setContentsMargins(side, side, side, side + static_cast<int>(look.shadowOffsetY));
    layout->setSpacing(0);
    layout->addWidget(m_body);
}

void ShadowCard::setBorder(const QColor &colour, qreal width)
{
    m_look.border = colour;
    m_look.borderWidth = width;
    update();
}

void ShadowCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_body->geometry());
    if (m_look.shadowOpacity > 0)
        paintSoftShadow(p, card, m_look.radius, Qt::black, m_look.shadowOpacity, m_look.shadowBlur,
                        m_look.shadowOffsetY);
    p.setBrush(m_look.fill);
    if (m_look.borderWidth > 0) {
        p.setPen(QPen(m_look.border, m_look.borderWidth));
        const qreal half = m_look.borderWidth / 2;
        p.drawRoundedRect(card.adjusted(half, half, -half, -half), m_look.radius, m_look.radius);
    } else {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(card, m_look.radius, m_look.radius);
    }
}

// ---------------------------------------------------------------------------

TapArea::TapArea(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void TapArea::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TapArea::mouseReleaseEvent(QMouseEvent *event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (m_pressed && event->button() == Qt::LeftButton && inside)
        Q_EMIT tapped();
    m_pressed = false;
    event->accept();
}

// ---------------------------------------------------------------------------

QLabel *makeChip(const QString &text, QRgb ground, QRgb textColour, int pixelSize, QWidget *parent)
{
    QLabel *chip = Labels::make(text, {.pixelSize = pixelSize, .weight = 500, .colour = textColour}, parent);
    chip->setAlignment(Qt::AlignCenter);
    chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 2px 8px; }")
                            .arg(AppTheme::cssColour(ground), AppTheme::cssColour(textColour)));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

namespace {

class IconTile : public QWidget
{
public:
    IconTile(AppIcon icon, int size, int glyphSize, int radius, QColor ground, QColor glyph, QWidget *parent)
        : QWidget(parent), m_icon(icon), m_glyphSize(glyphSize), m_radius(radius), m_ground(ground), m_glyph(glyph)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_ground);
        p.drawRoundedRect(rect(), m_radius, m_radius);
        const qreal off = (width() - m_glyphSize) / 2.0;
        AppIcons::paint(p, QRectF(off, off, m_glyphSize, m_glyphSize), m_icon, m_glyph);
    }

private:
    AppIcon m_icon;
    int m_glyphSize;
    int m_radius;
    QColor m_ground;
    QColor m_glyph;
};

} // namespace

QWidget *makeIconTile(AppIcon icon, int size, int glyphSize, int radius, const QColor &ground, const QColor &glyph,
                      QWidget *parent)
{
    return new IconTile(icon, size, glyphSize, radius, ground, glyph, parent);
}

// ---------------------------------------------------------------------------

BusyButton::BusyButton(const QString &label, int radius, qreal disabledAlpha, QWidget *parent)
    : QPushButton(label, parent), m_label(label), m_spinner(new Spinner(Qt::white, 20, 2, this))
{
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px;"
                                 " font-size: 16px; font-weight: 600; }"
                                 "QPushButton:disabled { background: %3; color: rgba(255, 255, 255, 200); }")
                      .arg(AppTheme::cssColour(AppTheme::accent))
                      .arg(radius)
                      .arg(AppTheme::cssColour(withAlpha(AppTheme::accent, disabledAlpha).rgba())));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy)
{
    m_busy = busy;
    setText(busy ? QString() : m_label);
    m_spinner->setVisible(busy);
}
