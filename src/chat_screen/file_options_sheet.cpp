/*
 * Offers the attachment kinds as a grid of painted cards in a bottom sheet. Each card's click
 * becomes the picked signal with its option, and show() listens to that signal, closes the sheet
 * and passes the option on. The caller's callback runs from a zero timer and not inside the click,
 * so it starts after the handler for the closing sheet has returned. Guards on the route and on
 * the context widget cover either of them going away in between.
 */
#include "chat_screen/file_options_sheet.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "chat_screen/chat_composer_widget.h"
#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/bottom_sheet.h"

namespace {
// A button that paints itself whole. It keeps the click handling of QAbstractButton and uses its
// text as the label.
class OptionCard : public QAbstractButton
{
public:
    OptionCard(AppIcon icon, const QString &label, QColor accent, int width, QWidget *parent)
        : QAbstractButton(parent),
          m_icon(icon),
          m_accent(accent)
    {
        setText(label);
        setFixedSize(width, 88);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QPainterPath hover;
            hover.addRoundedRect(QRectF(rect()), 12, 12);
            p.fillPath(hover, QColor(AppTheme::optionHoverFill));
        }
        // The heights add up to the fixed 88: the tile runs from 8 to 56, and the label from 62 to
        // 82. For a width of 125 the tile starts at 38.5, which centres it.
        const QRectF square(width() / 2.0 - 24, 8, 48, 48);
        QPainterPath tile;
        tile.addRoundedRect(square, 12, 12);
        // The accent at an alpha of 26 out of 255, about a tenth, gives a pale tile behind the
        // icon in full accent.
        p.fillPath(tile, QColor(m_accent.red(), m_accent.green(), m_accent.blue(), 26));
        // Taking 12 off each side of the 48-pixel tile leaves a 24-pixel icon.
        AppIcons::paint(p, square.adjusted(12, 12, -12, -12), m_icon, m_accent);
        p.setPen(QColor(AppTheme::textPrimary));
        p.setFont(AppTheme::font(AppTheme::TextStyle::labelMedium, font()));
        p.drawText(QRectF(0, 62, width(), 20), Qt::AlignCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width() - 4));
    }

private:
    AppIcon m_icon;
    QColor m_accent;
};
} // namespace

QWidget *FileOptionsSheet::buildFileOptionCard(AppIcon icon, const QString &label, QColor accent,
                                               std::function<void()> action, int width, QWidget *parent)
{
    auto *card = new OptionCard(icon, label, accent, width, parent);
    // The callback is copied into the connection and may be empty, in which case a click does
    // nothing.
    QObject::connect(card, &QAbstractButton::clicked, card, [action] {
        if (action)
            action();
    });
    return card;
}

FileOptionsSheet::FileOptionsSheet(QColor accent, QWidget *parent)
    : QWidget(parent)
{
    const AppLocalizations l10n = AppLocalizations::of();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 8, 20, 24);
    layout->setSpacing(16);
    auto *title = new QLabel(l10n.selectFileType(), this);
    AppTheme::applyTextStyle(title, AppTheme::TextStyle::titleMedium);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    const int available = 400;
    // Three cards and the two gaps of 12 share 400 pixels: 376 / 3 gives 125. The 24 must follow
    // the grid's horizontal spacing if that changes.
    const int width = (available - 24) / 3;
    const struct {
        AppIcon icon;
        QString label;
        Option option;
    } entries[] = {
        {AppIcon::camera, l10n.takePhoto(), Option::takePhoto},
        {AppIcon::image, l10n.imageLabel(), Option::image},
        {AppIcon::videocam, l10n.video(), Option::video},
        {AppIcon::description, l10n.document(), Option::document},
        {AppIcon::audiotrack, l10n.audioLabel(), Option::audio},
    };
    int i = 0;
    for (const auto &entry : entries) {
        // Copied so that the lambda holds a value; the entry belongs to a local array that is gone
        // when the click comes.
        const Option option = entry.option;
        QWidget *card = buildFileOptionCard(
            entry.icon, entry.label, accent, [this, option] { Q_EMIT picked(option); }, width, this);
        m_cards << card;
        // Fills row by row: the fifth card, with i = 4, lands in row 1, column 1.
        grid->addWidget(card, i / 3, i % 3, Qt::AlignLeft);
        ++i;
    }
    layout->addLayout(grid);
}

DialogRoute *FileOptionsSheet::show(QWidget *context, bool memoryMode, std::function<void(Option)> onPick)
{
    // Created without a parent, so it belongs to this function until a route has been returned.
    auto *sheet = new FileOptionsSheet(ChatComposerWidget::accentFor(memoryMode));
    DialogRoute *route = BottomSheet::show(Navigator::of(context), sheet);
    // No route means nobody took the sheet, so it is deleted here and the caller gets null.
    if (!route) {
        delete sheet;
        return nullptr;
    }
    QPointer<DialogRoute> guard(route);
    QPointer<QWidget> owner(context);
    // The route is the context, so the connection ends with it. The lambda keeps its own copy of
    // onPick, since show() has long returned when a card is tapped.
    connect(sheet, &FileOptionsSheet::picked, route, [guard, owner, onPick](Option option) {
        if (guard)
            guard->close();
        // After the close, as a task of its own.
        QTimer::singleShot(0, owner, [owner, onPick, option] {
            // The page may have gone since the tap, and onPick may be empty; either way nothing
            // runs.
            if (owner && onPick)
                onPick(option);
        });
    });
    return route;
}
