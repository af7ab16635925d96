/*
 * Paints a flat button by hand from three pieces of state: active, hover and badge. The setters
 * and the enter and leave events store a value and call update(), and the next paint reads it
 * back. Sizing, eliding and painting share one layout: a 12 pixel margin, an 18 pixel icon and a 6
 * pixel gap, so the label starts at 36. Change those numbers together.
 */
#include "widgets/toolbar_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include "theme/app_theme.h"

ToolbarButton::ToolbarButton(AppIcon icon, const QString &label, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_label(label)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setToolTip(label);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
}

void ToolbarButton::setActive(bool active)
{
    m_active = active;
    update();
}

void ToolbarButton::setBadge(std::optional<int> count)
{
    m_badge = count;
    update();
}

QSize ToolbarButton::sizeHint() const
{
    // Room for the active look's semi-bold label, rounded up: a label laid
    // out wider than a rounded-down width would lose its last letters.
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    const int label = qCeil(QFontMetricsF(f).horizontalAdvance(m_label));
    // A label measuring 50.3 pixels counts as 51, giving a width of 99. The look doesn't enter
    // into it, so setActive() needs only a repaint, not a new layout.
    return QSize(12 + 18 + 6 + label + 12, 34);
}

QFont ToolbarButton::labelFont() const
{
    QFont f = font();
    f.setWeight(m_active ? QFont::DemiBold : QFont::Medium);
    return f;
}

// Undoes the sizeHint() sum: at width 99 the room is 99 - 36 - 12 = 51. Below 48 it is held at 0
// rather than going negative.
QString ToolbarButton::shownLabel() const
{
    // A narrow window squeezes the buttons: the label gives way, its tooltip keeps it whole.
    const int room = std::max(0, width() - 36 - 12);
    return QFontMetrics(labelFont()).elidedText(m_label, Qt::ElideRight, room);
}

void ToolbarButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 pixel border on whole pixels, so its outer half isn't
    // clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_active) {
        p.setPen(QPen(AppTheme::toolbarActiveBorder(), 1));
        p.setBrush(AppTheme::toolbarActiveFill());
        p.drawRoundedRect(box, 8, 8);
    } else if (m_hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::hoverFill));
        p.drawRoundedRect(box, 8, 8);
    }
    const QColor colour = QColor::fromRgba(m_active ? AppTheme::accent : AppTheme::textSecondary);
    const QRectF iconRect(12, (height() - 18) / 2.0, 18, 18);
    p.drawPixmap(iconRect.topLeft(), AppIcons::pixmap(m_icon, 18, colour, devicePixelRatioF()));
    p.setFont(labelFont());
    p.setPen(colour);
    p.drawText(QRectF(36, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft, shownLabel());
    if (m_badge && *m_badge > 0) {
        QFont bf = font();
        bf.setPixelSize(9);
        bf.setWeight(QFont::Bold);
        const QString text = QString::number(*m_badge);
        // At least as wide as it is high, so a single digit gets a circle; longer numbers stretch
        // it to a pill.
        const qreal w = std::max<qreal>(14, QFontMetricsF(bf).horizontalAdvance(text) + 6);
        const QRectF badge(iconRect.right() - w / 2 + 1, iconRect.top() - 6, w, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::accent));
        p.drawRoundedRect(badge, 7, 7);
        p.setPen(Qt::white);
        p.setFont(bf);
        p.drawText(badge, Qt::AlignCenter, text);
    }
}

void ToolbarButton::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // A release after dragging off the button doesn't count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void ToolbarButton::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hover = true;
    update();
}

void ToolbarButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hover = false;
    update();
}
