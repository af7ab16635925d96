/*
 * Shows a message's actions as a card of coloured rows and hands back the one chosen. The
 * constructor asks MessageActionMenu which actions the message offers and builds one row for each,
 * keeping actions and rows in parallel lists. open puts the card in a dialog route and makes each
 * row close that route with its action as a number; showMessageActionMenu waits for the close and
 * turns the number back into an action.
 */
#include "chat_screen/message_action_sheet.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/navigator.h"
#include "widgets/soft_shadow.h"

namespace {

struct Entry
{
    AppIcon icon;
    QRgb colour;
    QString label;
};

// Labels are looked up on each call, so a row keeps the text that applied when its sheet was
// built. An action without a case of its own gets the info icon and an empty label.
Entry entryOf(MessageAction action)
{
    const AppLocalizations t = AppLocalizations::of();
    switch (action) {
    case MessageAction::copy:
        return {AppIcon::contentCopy, AppTheme::actionNeutral, t.copy()};
    case MessageAction::forward:
        return {AppIcon::send, AppTheme::actionNeutral, t.forward()};
    case MessageAction::shareToSystem:
        return {AppIcon::share, AppTheme::actionShare, t.share()};
    case MessageAction::openFileLocation:
        return {AppIcon::folderOpen, AppTheme::actionOpen, t.openFileLocation()};
    case MessageAction::multiSelect:
        return {AppIcon::checklist, AppTheme::actionNeutral, t.multiSelect()};
    case MessageAction::revoke:
        return {AppIcon::arrowBack, AppTheme::actionLeave, t.recall()};
    case MessageAction::delete_:
        return {AppIcon::deleteOutline, AppTheme::actionDestructive, t.deleteAction()};
    default:
        return {AppIcon::info, AppTheme::actionNeutral, QString()};
    }
}

// One full-width row: icon, gap and label, with a hover ink of radius 8.
class EntryRow : public QAbstractButton
{
public:
    EntryRow(const Entry &entry, QWidget *parent) : QAbstractButton(parent), m_entry(entry)
    {
        setText(entry.label);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(16);
        setFont(f);
        // Makes Qt repaint the row when the pointer enters or leaves, which the hover ink in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Across: margin, icon, gap, label, margin, so a label 60 wide gives 16 + 20 + 16 + 60 + 16 =
    // 128. The height is at least 14 + 20 + 14 = 48 and grows with a taller font. paintEvent uses
    // the same offsets, so change both together.
    QSize sizeHint() const override
    {
        return QSize(16 + 20 + 16 + fontMetrics().horizontalAdvance(text()) + 16,
                     14 + std::max(20, fontMetrics().height()) + 14);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor ink(m_entry.colour);
            ink.setAlphaF(isDown() ? 0.12 : 0.06);
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawRoundedRect(rect(), 8, 8);
        }
        const int iconTop = (height() - 20) / 2;
        AppIcons::paint(p, QRectF(16, iconTop, 20, 20), m_entry.icon, QColor(m_entry.colour));
        p.setPen(QColor(m_entry.colour));
        // The 68 is the 52 before the label plus the 16 right margin: a row 300 wide leaves 232
        // for the text.
        p.drawText(QRect(16 + 20 + 16, 0, width() - 68, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Entry m_entry;
};

constexpr int kShadow = 16;

} // namespace

// onActionSelected may be empty, and a click then does nothing through it; open relies on that and
// connects the rows itself.
MessageActionSheet::MessageActionSheet(const QJsonObject &message,
                                       std::function<void(MessageAction)> onActionSelected, QWidget *parent)
    : QWidget(parent), m_entries(MessageActionMenu::entriesFor(message))
{
    // Lets the page behind show through around the card, since paintEvent fills only the card's
    // rounded shape and its shadow.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 16);
    m_card = new QWidget(this);
    outer->addWidget(m_card);
    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(0);
    auto *grab = new QWidget(m_card);
    grab->setFixedSize(36, 4);
    grab->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 2px;").arg(AppTheme::cssColour(AppTheme::actionSheetHandle)));
    layout->addWidget(grab, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    for (MessageAction action : m_entries) {
        auto *row = new EntryRow(entryOf(action), m_card);
        connect(row, &QAbstractButton::clicked, this, [onActionSelected, action] {
            if (onActionSelected)
                onActionSelected(action);
        });
        layout->addWidget(row);
        m_rows.append(row);
    }
    setMinimumWidth(320);
}

// Works because the constructor appends rows in the order of m_entries, so one index serves both
// lists.
QWidget *MessageActionSheet::row(MessageAction action) const
{
    const qsizetype i = m_entries.indexOf(action);
    return i < 0 ? nullptr : m_rows.at(i);
}

// The white card is painted here rather than by m_card, because the shadow falls outside m_card's
// own area. Children paint after their parent, so the rows land on top.
void MessageActionSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_card->geometry());
    paintSoftShadow(p, card, AppTheme::cardRadius, Qt::black, 0.1, kShadow / 2.0, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, AppTheme::cardRadius, AppTheme::cardRadius);
}

DialogRoute *MessageActionSheet::open(QWidget *context, const QJsonObject &message)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        return nullptr;
    DialogOptions options;
    options.placement = DialogOptions::Placement::bottom;
    options.barrierColor = QColor::fromRgba(AppTheme::actionSheetBarrier);
    options.maxWidth = 560;
    // The route exists only after showDialog, so the sheet starts with an empty callback and the
    // rows are connected below.
    auto *sheet = new MessageActionSheet(message, {});
    DialogRoute *route = navigator->showDialog(sheet, options);
    QPointer<DialogRoute> guard(route);
    for (MessageAction action : sheet->entries()) {
        // The cast holds because the constructor puts only EntryRow objects, which are
        // QAbstractButtons, into the list.
        auto *row = static_cast<QAbstractButton *>(sheet->row(action));
        QObject::connect(row, &QAbstractButton::clicked, route, [guard, action] {
            if (guard)
                guard->close(int(action));
        });
    }
    return route;
}

// The message is taken by value so that the coroutine's frame keeps its own copy; context is used
// only before the first suspension.
QCoro::Task<std::optional<MessageAction>> MessageActionSheet::showMessageActionMenu(QWidget *context,
                                                                                    QJsonObject message)
{
    QPointer<DialogRoute> route = open(context, message);
    if (!route)
        co_return std::nullopt;
    const QVariant result = co_await DialogRoute::waitClosed(route);
    // An invalid result means no action was chosen. Testing validity rather than the number keeps
    // an action numbered 0 distinct from a dismissal.
    if (!result.isValid())
        co_return std::nullopt;
    co_return MessageAction(result.toInt());
}
