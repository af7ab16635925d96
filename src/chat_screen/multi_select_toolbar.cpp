/*
 * Builds a bar with a close control that carries the count, and round share and delete buttons.
 * The selection state stays in the controller: its changed signal leads to refresh, which rewrites
 * the count, and a click on the close control asks the controller to leave the mode. Share and
 * delete go to the callbacks given at construction. The controller is held by reference, so it
 * must outlive the toolbar.
 */
#include "chat_screen/multi_select_toolbar.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>

#include "chat/multi_select_controller.h"
#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"

namespace {

// The 22px radius is half of the 44px side, which makes the ground a circle. Its colour is the
// icon's own at a tenth of the opacity, and HexArgb is needed because the default colour name
// drops the alpha.
QToolButton *iconButton(AppIcon icon, QRgb colour, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(AppIcons::icon(icon, QColor(colour), 24));
    b->setIconSize(QSize(24, 24));
    b->setFixedSize(44, 44);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    QColor ground(colour);
    ground.setAlphaF(0.1);
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 22px; }")
                         .arg(ground.name(QColor::HexArgb)));
    return b;
}

} // namespace

MultiSelectToolbar::MultiSelectToolbar(MultiSelectController &controller, std::function<void()> onShare,
                                       std::function<void()> onDelete, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setFixedHeight(kHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(0);
    const AppLocalizations t = AppLocalizations::of();
    // The close icon and the count are one control: either leaves the mode.
    auto *close = new QToolButton(this);
    close->setIcon(AppIcons::icon(AppIcon::close, QColor(AppTheme::textSecondary), 24));
    close->setIconSize(QSize(24, 24));
    close->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; color: %1;"
                                        " font-size: 16px; spacing: 8px; }")
                             .arg(AppTheme::cssColour(AppTheme::textPrimary)));
    m_close = close;
    layout->addWidget(m_close);
    layout->addStretch(1);
    m_share = iconButton(AppIcon::share, AppTheme::actionShare, t.share(), this);
    m_delete = iconButton(AppIcon::deleteOutline, AppTheme::actionDestructive, t.deleteAction(), this);
    layout->addSpacing(12);
    layout->addWidget(m_share);
    layout->addSpacing(12);
    layout->addWidget(m_delete);

    connect(m_close, &QAbstractButton::clicked, this, [this] { m_controller.exitMultiSelectMode(); });
    // The callback is copied into the connection. Calling an empty std::function throws, so a
    // missing one makes the click do nothing.
    connect(m_share, &QAbstractButton::clicked, this, [onShare] {
        if (onShare)
            onShare();
    });
    connect(m_delete, &QAbstractButton::clicked, this, [onDelete] {
        if (onDelete)
            onDelete();
    });
    connect(&m_controller, &MultiSelectController::changed, this, &MultiSelectToolbar::refresh);
    // The signal reports later changes only, so the first count is fetched here.
    refresh();
}

QString MultiSelectToolbar::countText() const
{
    return m_close->text();
}

void MultiSelectToolbar::refresh()
{
    m_close->setText(AppLocalizations::of().selectedMessages(m_controller.selectedCount()));
}

// The top line is drawn after the fill, which would otherwise cover it.
void MultiSelectToolbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(AppTheme::border));
    p.drawLine(0, 0, width(), 0);
}
