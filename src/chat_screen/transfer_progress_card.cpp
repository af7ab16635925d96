/*
 * Shows one transfer as a card that is part child widgets, part painting: labels, chips and the
 * cancel button are laid out, while the ground, icon tile and bar are drawn in paintEvent. New
 * values arrive through setValues, which updates the texts at once through refresh and lets two
 * animations carry the bar and the turning icon to their new places. The card only signals a wish
 * to cancel. The question to the user is a separate coroutine, which runs the given action after a
 * confirm.
 */
#include "chat_screen/transfer_progress_card.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "chat_screen/chat_composer_widget.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_helper.h"
#include "l10n/transfer_texts.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/modern_dialog.h"
#include "widgets/spinner.h"

namespace {
constexpr int kTile = 36;
// The tile is painted, not a widget, so its offset of 12 has to match the card's layout margins,
// and the top row keeps kTile of empty width for it.
const QRectF kTileRect(12, 12, kTile, kTile);

// Wraps a layout in a rounded ground. setLayout hands the layout to the chip and makes the widgets
// already in it the chip's children, so hiding the chip hides them too. The object name in the
// selector keeps the style off those children.
QWidget *chip(QWidget *parent, QLayout *content)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("transferChip"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("#transferChip { background: %1; border-radius: 9px; }")
                         .arg(AppTheme::cssColour(AppTheme::mutedFill)));
    content->setContentsMargins(7, 2, 7, 2);
    w->setLayout(content);
    return w;
}

QLabel *small(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    AppTheme::applyTextStyle(label, AppTheme::TextStyle::labelSmall);
    return label;
}
} // namespace

TransferProgressCard::TransferProgressCard(const TransferProgress &values, QWidget *parent)
    : QWidget(parent),
      m_values(values),
      m_barAnimation(new QVariantAnimation(this)),
      m_turnAnimation(new QVariantAnimation(this))
{
    setFixedHeight(130);
    setMaximumWidth(300);
    setMinimumWidth(220);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addSpacing(kTile);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_name = new QLabel(this);
    // A file name may contain markup characters; plain text shows them as they are.
    m_name->setTextFormat(Qt::PlainText);
    AppTheme::applyTextStyle(m_name, AppTheme::TextStyle::titleSmall);
    texts->addWidget(m_name);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    auto *state = new QHBoxLayout;
    state->setSpacing(4);
    state->addWidget(new Spinner(QColor(AppTheme::accent), 10, 1.5, this));
    m_label = small(QString(), this);
    state->addWidget(m_label);
    chips->addWidget(chip(this, state));
    auto *percent = new QHBoxLayout;
    m_percent = small(QString(), this);
    m_percent->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(AppTheme::cssColour(AppTheme::accent)));
    percent->addWidget(m_percent);
    chips->addWidget(chip(this, percent));
    chips->addStretch();
    texts->addLayout(chips);
    top->addLayout(texts, 1);
    m_cancel = new RoundIconButton(AppIcon::close, this);
    m_cancel->setFixedSize(28, 28);
    m_cancel->setLook(QColor(AppTheme::mutedFill), QColor(AppTheme::textSecondary));
    top->addWidget(m_cancel, 0, Qt::AlignTop);
    layout->addLayout(top);

    m_barSlot = new QWidget(this); // the bar is painted here
    m_barSlot->setFixedHeight(5);
    layout->addWidget(m_barSlot);

    auto *bottom = new QHBoxLayout;
    auto *bytes = new QHBoxLayout;
    m_bytes = small(QString(), this);
    bytes->addWidget(m_bytes);
    m_bytesChip = chip(this, bytes);
    bottom->addWidget(m_bytesChip);
    bottom->addStretch();
    auto *speed = new QHBoxLayout;
    speed->setSpacing(4);
    speed->addWidget(new IconView(AppIcon::speed, 12, QColor(AppTheme::textSecondary), this));
    m_speed = small(QString(), this);
    speed->addWidget(m_speed);
    m_speedChip = chip(this, speed);
    bottom->addWidget(m_speedChip);
    layout->addLayout(bottom);
    layout->addStretch();

    m_barAnimation->setDuration(300);
    m_barAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_barAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shownProgress = v.toReal();
        update();
    });
    // No easing curve is set, so the turn runs linearly while the bar slows towards its end.
    m_turnAnimation->setDuration(300);
    connect(m_turnAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shownTurns = v.toReal();
        update();
    });
    // The id and direction are read at the click, so they belong to the values set last.
    connect(m_cancel, &QAbstractButton::clicked, this,
            [this] { Q_EMIT cancelRequested(m_values.messageId, m_values.isUpload); });
    // The first values are shown directly; only later changes are animated.
    m_shownProgress = std::clamp(values.progress, 0.0, 1.0);
    m_shownTurns = turns();
    refresh();
}

void TransferProgressCard::setValues(const TransferProgress &values)
{
    const TransferProgress old = m_values;
    m_values = values;
    const auto animate = [this](QVariantAnimation *animation, qreal from, qreal to) {
        animation->stop();
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->start();
    };
    if (values.progress != old.progress) {
        animate(m_barAnimation, m_shownProgress, std::clamp(values.progress, 0.0, 1.0));
        animate(m_turnAnimation, m_shownTurns, turns());
    }
    refresh();
}

// Rounds down, so 0.426 gives 42% and 0.999 still gives 99%; 100% is not shown before progress
// reaches 1.
QString TransferProgressCard::percentText() const
{
    return QString::number(static_cast<int>(std::floor(m_values.progress * 100.0))) + QLatin1Char('%');
}

// The bytes done are derived from the progress: 2000 bytes at 0.25 count as 500. The test asks
// whether a size is known, so a known size of zero still yields a text.
QString TransferProgressCard::bytesText() const
{
    if (!m_values.fileSize)
        return {};
    const qint64 done = static_cast<qint64>(std::floor(static_cast<double>(*m_values.fileSize) * m_values.progress));
    return TransferTexts::formatBytes(done) + QStringLiteral(" / ") + TransferTexts::formatBytes(*m_values.fileSize);
}

// The time left is shown only beside a speed; without one, a given eta is dropped as well.
QString TransferProgressCard::speedText() const
{
    if (m_values.speed <= 0)
        return {};
    QString text = TransferTexts::formatTransferSpeed(m_values.speed);
    if (m_values.eta)
        text += QStringLiteral(" • ") + TransferTexts::formatETA(*m_values.eta);
    return text;
}

// The texts follow m_values directly, so the percentage can be ahead of the gliding bar. The name
// is cut to 170 pixels and the tooltip keeps it whole. Each chip is hidden under the same
// condition that leaves its text empty.
void TransferProgressCard::refresh()
{
    m_name->setText(m_name->fontMetrics().elidedText(m_values.fileName, Qt::ElideRight, 170));
    m_name->setToolTip(Labels::plainToolTip(m_values.fileName));
    m_label->setText(m_values.isUpload ? LocalizationHelper::uploading() : LocalizationHelper::downloading());
    m_percent->setText(percentText());
    m_bytes->setText(bytesText());
    m_bytesChip->setVisible(m_values.fileSize.has_value());
    m_speed->setText(speedText());
    m_speedChip->setVisible(m_values.speed > 0);
    update();
}

void TransferProgressCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half pixel inset puts the centre of the 1px border on pixel centres, so it stays sharp
    // and inside the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(card, Qt::white);
    p.setPen(QPen(QColor(AppTheme::border), 1));
    p.drawPath(card);

    const QColor accent(AppTheme::accent);
    QPainterPath tile;
    tile.addRoundedRect(kTileRect, 10, 10);
    p.fillPath(tile, QColor::fromRgba(AppTheme::accentTint));
    const AppIcon glyph = m_values.isUpload ? AppIcon::cloudUpload : AppIcon::cloudDownload;
    const QRectF icon = kTileRect.adjusted(7, 7, -7, -7);
    p.save();
    // Moving the origin to the icon's centre and back makes the copy turn in place instead of
    // around the card's corner. At progress 0.25 it has made half a turn, 180 degrees; at 0.5 and
    // at 1 it is upright again, hidden behind the accent icon drawn over it.
    p.translate(icon.center());
    p.rotate(m_shownTurns * 360.0);
    p.translate(-icon.center());
    AppIcons::paint(p, icon, glyph, QColor::fromRgba(AppTheme::transferGlyphTrail));
    p.restore();
    AppIcons::paint(p, icon, glyph, accent);

    // The slot is a direct child of the card, so its geometry is already in the painter's
    // coordinates. On a card 300 wide the track is 276, and progress 0.5 fills 138 of it.
    const QRectF track(m_barSlot->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(AppTheme::mutedFill));
    p.drawRoundedRect(track, 2.5, 2.5);
    if (m_shownProgress > 0) {
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * m_shownProgress, track.height())), 2.5, 2.5);
    }
}

QCoro::Task<> confirmCancelTransfer(QWidget *context, bool isUpload, std::function<void()> perform)
{
    const AppLocalizations l10n = AppLocalizations::of();
    ConfirmDialogOptions options;
    options.icon = AppIcon::close;
    options.isDestructive = true;
    // The context may be destroyed while the dialog is open, and the guard then turns null, so
    // perform is not run. A null context has the same effect.
    QPointer<QWidget> guard(context);
    const QString title = isUpload ? l10n.cancelUpload() : l10n.cancelDownload();
    const QString message = isUpload ? l10n.confirmCancelUpload() : l10n.confirmCancelDownload();
    const QString confirm = l10n.confirmCancel();
    const QString keepOn = l10n.continueTransfer();
    const std::optional<bool> answer
        = co_await ModernDialog::showConfirmDialog(context, title, message, confirm, keepOn, options);
    // The answer is an optional: comparing it with true rejects both a refusal and an empty
    // answer.
    if (guard && answer == true && perform)
        perform();
}
