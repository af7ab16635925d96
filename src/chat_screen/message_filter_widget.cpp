/*
 * Builds a panel that edits a private copy of the conversation's filter. m_input holds the filter
 * last given by the owner and m_filter the one being edited; chips and keyword field both change
 * the latter through updateFilter(), after which refresh() brings the chips and the status label
 * in line. confirm() hands m_filter to the owner, while cancel(), a close by the owner and a
 * differing new input go back to m_input through showInput(). Setting the field's text from code
 * also passes through updateFilter(), because the field's change signal is connected to it.
 */
#include "chat_screen/message_filter_widget.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"

namespace {

// Lays its items out in rows, wrapping where the width runs out.
class WrapLayout : public QLayout
{
public:
    // arrange() uses the whole rectangle it is given and takes no margins off, so they are set to
    // zero here.
    WrapLayout(QWidget *parent, int spacing) : QLayout(parent), m_gap(spacing) { setContentsMargins(0, 0, 0, 0); }
    ~WrapLayout() override
    {
        // The layout owns its items and has to delete them itself; takeAt() returns null once the
        // list is empty, which ends the loop. The chips belong to their parent widget and are not
        // deleted with the items.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items << item; }
    int count() const override { return m_items.size(); }
    // An index out of range gives null, which is how Qt finds the end of a layout.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // The same pass that places the items also measures them, so the height promised for a width
    // is the height used.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        // The minimum is the widest item by the tallest one, enough for a single chip; the height
        // of the wrapped rows comes from heightForWidth().
        QSize size;
        for (const QLayoutItem *item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    int arrange(const QRect &rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            // The first item of a row stays there even if it is too wide, or it would leave an
            // empty row above. QRect::right() is one less than x plus width, hence the + 1. In a
            // width of 150 with a gap of 8, items 60, 80 and 70 wide put the second at 68, ending
            // at 148, and wrap the third, which would end at 226.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + m_gap;
                rowHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_gap;
            rowHeight = qMax(rowHeight, hint.height());
        }
        // The last row has no gap below it. Two rows 30 high with a gap of 8 give 68, and an empty
        // layout gives 0.
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
    int m_gap;
};

// A message-type chip. Its style sheet draws the selected chip's label in
// semi-bold, which the button's own size does not count: the chip takes the
// width of its label in the wider of the two weights.
class FilterChip : public QPushButton
{
public:
    FilterChip(const QString &label, QWidget *parent) : QPushButton(label, parent) {}
    QSize sizeHint() const override
    {
        QSize size = QPushButton::sizeHint();
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        const int extra = QFontMetrics(bold).horizontalAdvance(text()) - fontMetrics().horizontalAdvance(text());
        // A label 40 wide in the normal weight and 43 in semi-bold adds 3. As the width is the
        // same in both states, selecting a chip does not move the others to new rows. A narrower
        // semi-bold takes nothing off.
        size.rwidth() += std::max(0, extra);
        return size;
    }
    // The chip cannot be squeezed below its full label; WrapLayout::minimumSize() takes its width
    // from this.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QToolButton *roundButton(AppIcon icon, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    // The style sheet's radius of 16 is half this size and makes the button a circle, so the two
    // go together.
    button->setFixedSize(32, 32);
    button->setIcon(AppIcons::icon(icon, QColor::fromRgba(AppTheme::textSecondary), 16));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 16px; }")
                              .arg(AppTheme::cssColour(AppTheme::filterFill)));
    return button;
}

} // namespace

MessageFilterWidget::MessageFilterWidget(MessageFilter filter,
                                         std::function<void(const MessageFilter &)> onFilterChanged,
                                         std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), m_input(filter), m_filter(filter), m_onFilterChanged(std::move(onFilterChanged)),
      m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("messageFilterPanel"));
    // A plain QWidget subclass does not paint a style sheet's background or border without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The selector names the panel itself, so that its child widgets do not inherit the border.
    setStyleSheet(QStringLiteral("QWidget#messageFilterPanel { background: white; border-bottom: 1px solid %1; }")
                      .arg(AppTheme::cssColour(AppTheme::border)));
    const AppLocalizations t = AppLocalizations::of();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    auto *tile = new QWidget(this);
    tile->setFixedSize(36, 36);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 10px;").arg(AppTheme::cssColour(AppTheme::filterTint)));
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(8, 8, 8, 8);
    tileLayout->addWidget(new IconView(AppIcon::filterList, 20, QColor::fromRgba(AppTheme::accent), tile));
    header->addWidget(tile);
    header->addWidget(Labels::make(t.messageFilter(), {.pixelSize = 18, .weight = 600}, this), 1);
    QToolButton *close = roundButton(AppIcon::close, QStringLiteral("filterClose"), this);
    close->setToolTip(t.close());
    connect(close, &QToolButton::clicked, this, [this] {
        // The callback may delete the panel or replace m_onClose through setInputs(), so a copy is
        // run. The edits are not dropped here: hideEvent() does that when the owner hides the
        // panel.
        const auto onClose = m_onClose;
        if (onClose)
            onClose();
    });
    header->addWidget(close);
    layout->addLayout(header);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("filterKeyword"));
    m_search->setPlaceholderText(t.searchMessagesOrFiles());
    m_search->addAction(AppIcons::icon(AppIcon::search, QColor::fromRgba(AppTheme::textTertiary), 18),
                        QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(40);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1.5px solid transparent;"
                                           " border-radius: 20px; padding: 0 8px; font-size: 14px; }"
                                           "QLineEdit:focus { border-color: %2; }")
                                .arg(AppTheme::cssColour(AppTheme::filterFill),
                                     AppTheme::cssColour(AppTheme::filterFocusBorder)));
    // The field's own clear button stands at its end while it holds text.
    m_search->setClearButtonEnabled(true);
    // A cleared field passes an empty string, which is a keyword of its own and differs from
    // std::nullopt, the value for no keyword given.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { updateFilter(std::nullopt, text); });
    layout->addWidget(m_search);

    layout->addWidget(Labels::make(t.messageType(), {.pixelSize = 14, .weight = 600}, this));
    auto *chipBox = new QWidget(this);
    auto *chips = new WrapLayout(chipBox, 8);
    // The order must follow the values of MessageFilterType: the index is cast to the type on a
    // click, and chip() and refresh() turn the type back into an index.
    const QStringList labels{t.allLabel(), t.textLabel(), t.imageLabel(), t.video(), t.document()};
    for (int i = 0; i < labels.size(); ++i) {
        auto *chip = new FilterChip(labels[i], chipBox);
        chip->setObjectName(QStringLiteral("filterType%1").arg(i));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1.5px solid %3;"
                                           " border-radius: 16px; padding: 6px 16px; font-size: 13px; }"
                                           "QPushButton:checked { background: %2; color: white; border-color: %2;"
                                           " font-weight: 600; }")
                                .arg(AppTheme::cssColour(AppTheme::filterChipFill), AppTheme::cssColour(AppTheme::accent),
                                     AppTheme::cssColour(AppTheme::filterChipBorder)));
        // clicked is used rather than toggled because setChecked() in refresh() emits toggled,
        // which would lead back into updateFilter(). A click on the selected chip unchecks it for
        // a moment, and refresh() checks it again.
        connect(chip, &QPushButton::clicked, this,
                [this, i] { updateFilter(static_cast<MessageFilterType>(i), std::nullopt); });
        chips->addWidget(chip);
        m_chips << chip;
    }
    layout->addWidget(chipBox);

    auto *statusRow = new QHBoxLayout();
    statusRow->addStretch(1);
    // The label starts empty and gets its text and colours from refresh() at the end of the
    // constructor.
    m_status = Labels::make(QString(), {.pixelSize = 12}, this);
    m_status->setObjectName(QStringLiteral("filterStatus"));
    statusRow->addWidget(m_status);
    layout->addLayout(statusRow);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    auto *cancelButton = new QPushButton(t.cancel(), this);
    cancelButton->setObjectName(QStringLiteral("filterCancel"));
    cancelButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                               " border-radius: 20px; min-height: 40px; font-size: 14px; }")
                                    .arg(AppTheme::cssColour(AppTheme::filterFill),
                                         AppTheme::cssColour(AppTheme::textPrimary)));
    auto *confirmButton = new QPushButton(t.confirm(), this);
    confirmButton->setObjectName(QStringLiteral("filterConfirm"));
    confirmButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                                " border-radius: 20px; min-height: 40px; font-size: 14px;"
                                                " font-weight: 600; }")
                                     .arg(AppTheme::cssColour(AppTheme::accent)));
    for (QPushButton *button : {cancelButton, confirmButton}) {
        button->setCursor(Qt::PointingHandCursor);
        // Equal stretch gives both buttons the same share of the row.
        buttons->addWidget(button, 1);
    }
    connect(cancelButton, &QPushButton::clicked, this, &MessageFilterWidget::cancel);
    connect(confirmButton, &QPushButton::clicked, this, &MessageFilterWidget::confirm);
    layout->addLayout(buttons);

    m_search->setText(m_filter.searchKeyword());
    // setText() signals only a changed text, so this call is needed for a keyword that equals what
    // the field already holds. It must come after the chips and the status label are made.
    refresh();
}

void MessageFilterWidget::setInputs(MessageFilter filter, std::function<void(const MessageFilter &)> onFilterChanged,
                                    std::function<void()> onClose)
{
    // The callbacks are taken over even when the filter is equal, since the new ones may hold
    // newer state of the owner.
    m_onFilterChanged = std::move(onFilterChanged);
    m_onClose = std::move(onClose);
    // The comparison is with the last input and not with m_filter, so a rebuild of the owner in
    // the middle of an edit does not wipe what the user has chosen.
    if (filter == m_input)
        return;
    m_input = filter;
    showInput();
}

void MessageFilterWidget::showInput()
{
    // The filter is restored before the field, so that the update set off by setText() already
    // builds on the input's type.
    m_filter = m_input;
    m_search->setText(m_input.searchKeyword());
    refresh();
}

void MessageFilterWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden with the page under another one, the panel keeps its edits.
    const bool closed = isHidden() || (parentWidget() && parentWidget()->isHidden());
    // isHidden() is true for a widget hidden itself, not for one that is out of sight because of
    // an ancestor. A hidden panel or direct parent therefore resets the edits, while a page hidden
    // further up leaves them. Spontaneous events come from the window system, as when the window
    // is minimised, and reset nothing.
    if (!event->spontaneous() && closed)
        showInput();
}

QPushButton *MessageFilterWidget::chip(MessageFilterType type) const
{
    // A type without a chip gives null.
    return m_chips.value(static_cast<int>(type));
}

void MessageFilterWidget::updateFilter(std::optional<MessageFilterType> type, std::optional<QString> searchKeyword)
{
    m_filter = m_filter.copyWith(type, std::move(searchKeyword));
    refresh();
}

void MessageFilterWidget::confirm()
{
    // Either callback may rebuild or remove this panel.
    const MessageFilter chosen = m_filter;
    // Both callbacks are copied before the first one runs, so no member is read after the panel
    // may have gone.
    const auto onChanged = m_onFilterChanged;
    const auto onClose = m_onClose;
    // The change is reported before the close: hiding the panel puts m_filter back to m_input, and
    // by then the owner has had the chance to pass the chosen filter in through setInputs().
    if (onChanged)
        onChanged(chosen);
    if (onClose)
        onClose();
}

void MessageFilterWidget::cancel()
{
    // The edits are dropped first, because the panel may no longer exist once onClose returns.
    showInput();
    const auto onClose = m_onClose;
    if (onClose)
        onClose();
}

void MessageFilterWidget::refresh()
{
    // Each chip is set from the filter, so a choice also clears the chip selected before.
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setChecked(i == static_cast<int>(m_filter.type()));
    const AppLocalizations t = AppLocalizations::of();
    const bool active = m_filter.hasActiveFilters();
    Labels::setText(m_status, active ? t.filterActive() : t.filterInactive());
    // Text and background colours both depend on the state, so the whole style sheet is set anew:
    // accent on a tint while a filter is active, grey text on the plain fill otherwise.
    m_status->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 12px;"
                                           " padding: 4px 10px; }")
                                .arg(AppTheme::cssColour(active ? AppTheme::accent : AppTheme::textTertiary),
                                     AppTheme::cssColour(active ? AppTheme::filterTint : AppTheme::filterFill)));
}
