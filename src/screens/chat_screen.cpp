/*
 * Draws one conversation as a header, a filter strip and a centred text, all from fields handed in
 * by the owner. The constructor builds the widgets once; refresh() then copies the current fields
 * into them, at the end of construction and after each setFields(). A chip click or Return in the
 * keyword field goes through changeFilter(), which stores the new filter and reports it through
 * the owner's callback. The constructor also registers a jump callback with ChatScreenKeyManager,
 * and the destructor clears it.
 */
#include "screens/chat_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "screens/chat_screen_key_manager.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/snack_bar_host.h"

namespace {

// No filter, no "type" key and a value that isn't a number all give 0, the index of the "all"
// chip. The string "2" therefore counts as 0, while the number 2 gives 2.
int filterTypeOf(const std::optional<MessageFilterParams> &params)
{
    if (!params)
        return 0;
    const QJsonValue type = params->value(QStringLiteral("type"));
    return type.isDouble() ? type.toInt() : 0;
}

QString keywordOf(const std::optional<MessageFilterParams> &params)
{
    // No filter and a keyword that isn't a string both give an empty text.
    return params ? params->value(QStringLiteral("searchKeyword")).toString() : QString();
}

} // namespace

ChatScreen::ChatScreen(Services services, ConversationRecord conversation, bool showFilterPanel,
                       std::optional<MessageFilterParams> filterParams, FilterChanged onFilterChanged,
                       std::function<void()> onFilterPanelClose, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_conversation(std::move(conversation)),
      m_showFilterPanel(showFilterPanel), m_filterParams(std::move(filterParams)), m_onFilterChanged(std::move(onFilterChanged)),
      m_onFilterPanelClose(std::move(onFilterPanelClose))
{
    setObjectName(QStringLiteral("chatScreen"));
    const AppLocalizations t = AppLocalizations::of();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("chatHeader"));
    // The selector names the header's id because QLabel is itself a QFrame: a bare QFrame rule
    // would draw the border under the labels inside too.
    header->setStyleSheet(QStringLiteral("QFrame#chatHeader { border-bottom: 1px solid %1; }")
                              .arg(AppTheme::cssColour(0xFFF3F4F6)));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 12, 20, 12);
    headerLayout->setSpacing(12);
    m_avatar = Labels::make(QString(), {.pixelSize = 22, .alignment = Qt::AlignCenter}, header);
    m_avatar->setFixedSize(40, 40);
    // A radius of 20 is half the fixed side of 40, which makes the square label a circle.
    m_avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px;").arg(AppTheme::cssColour(0x1AEC445A)));
    headerLayout->addWidget(m_avatar);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(2);
    m_title = Labels::elided(QString(), {.pixelSize = 16, .weight = 600, .colour = AppTheme::textPrimary}, header);
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_subtitle = Labels::elided(QString(), {.pixelSize = 12, .colour = AppTheme::textSecondary}, header);
    m_subtitle->setObjectName(QStringLiteral("chatSubtitle"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    headerLayout->addLayout(titles, 1);
    layout->addWidget(header);

    // The filter panel: the five message types and a keyword.
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("messageFilterPanel"));
    m_panel->setStyleSheet(QStringLiteral("QFrame#messageFilterPanel { background: %1; border-bottom: 1px solid %2; }")
                               .arg(AppTheme::cssColour(0xFFFAFAFA), AppTheme::cssColour(AppTheme::border)));
    auto *panelLayout = new QHBoxLayout(m_panel);
    panelLayout->setContentsMargins(20, 10, 12, 10);
    panelLayout->setSpacing(8);
    // The position in this list is the filter's "type" value, with all at 0 and document at 4.
    // Reordering the labels changes what the chips send and which one refresh() checks.
    const QStringList typeLabels{t.all(), t.text(), t.image(), t.video(), t.document()};
    for (int i = 0; i < typeLabels.size(); ++i) {
        auto *chip = new QPushButton(typeLabels[i], m_panel);
        chip->setObjectName(QStringLiteral("filterType%1").arg(i));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %2;"
                                           " border-radius: 11px; padding: 3px 12px; min-height: 16px; font-size: 12px; }"
                                           "QPushButton:checked { background: %3; color: white; border-color: %3; }")
                                .arg(AppTheme::cssColour(AppTheme::textSecondary),
                                     AppTheme::cssColour(AppTheme::border), AppTheme::cssColour(AppTheme::accent)));
        // The keyword field is created after this loop, but the lambda reads it through this at
        // click time, when it exists. A click also sends text that was typed without pressing
        // Return: "cat" and the image chip give type 2 with keyword "cat".
        connect(chip, &QPushButton::clicked, this, [this, i] {
            changeFilter(MessageFilterParams{{QStringLiteral("type"), i},
                                             {QStringLiteral("searchKeyword"), m_keyword->text()}});
        });
        m_typeButtons << chip;
        panelLayout->addWidget(chip);
    }
    m_keyword = new QLineEdit(m_panel);
    m_keyword->setObjectName(QStringLiteral("filterKeyword"));
    m_keyword->setPlaceholderText(t.searchMessagesOrFiles());
    m_keyword->setStyleSheet(QStringLiteral("QLineEdit { padding: 4px 10px; border-radius: 11px; font-size: 12px; }"
                                            "QLineEdit:focus { padding: 3px 9px; }"));
    // Return changes the keyword alone: the type comes from the stored filter, not from the chips,
    // and is 0 when no filter is set.
    connect(m_keyword, &QLineEdit::returnPressed, this, [this] {
        changeFilter(MessageFilterParams{{QStringLiteral("type"), filterTypeOf(m_filterParams)},
                                         {QStringLiteral("searchKeyword"), m_keyword->text()}});
    });
    panelLayout->addWidget(m_keyword, 1);
    auto *close = new QPushButton(m_panel);
    close->setObjectName(QStringLiteral("filterClose"));
    close->setFlat(true);
    close->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::textSecondary), 18));
    close->setToolTip(t.close());
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &ChatScreen::closeFilterPanel);
    panelLayout->addWidget(close);
    layout->addWidget(m_panel);

    m_body = Labels::make(QString(), {.pixelSize = 14, .colour = AppTheme::textTertiary,
                                      .alignment = Qt::AlignCenter, .wordWrap = true},
                          this);
    m_body->setObjectName(QStringLiteral("chatPlaceholder"));
    layout->addWidget(m_body, 1);

    // Has to follow the creation of every label, the panel, the chips and the keyword field, since
    // refresh() writes to all of them.
    refresh();
    ChatScreenKeyManager::setJumpToLatestCallback(this, [this] { jumpToLatestMessage(); });
}

ChatScreen::~ChatScreen()
{
    // The registered lambda holds a plain pointer to this screen, so it must not stay registered
    // after the screen is gone.
    ChatScreenKeyManager::clearJumpToLatestCallback(this);
}

void ChatScreen::setFields(ConversationRecord conversation, bool showFilterPanel,
                        std::optional<MessageFilterParams> filterParams, FilterChanged onFilterChanged,
                        std::function<void()> onFilterPanelClose)
{
    // All five fields are replaced before the redraw, so refresh() never mixes old and new values.
    // The services stay as they were given to the constructor.
    m_conversation = std::move(conversation);
    m_showFilterPanel = showFilterPanel;
    m_filterParams = std::move(filterParams);
    m_onFilterChanged = std::move(onFilterChanged);
    m_onFilterPanelClose = std::move(onFilterPanelClose);
    refresh();
}

QWidget *ChatScreen::filterPanel() const
{
    // Follows the flag and not the widget's real visibility, so the answer is right even while the
    // window itself isn't shown.
    return m_showFilterPanel ? m_panel : nullptr;
}

void ChatScreen::refresh()
{
    Labels::setText(m_avatar, m_conversation.value(QStringLiteral("avatar")).toString());
    Labels::setText(m_title, m_conversation.value(QStringLiteral("title")).toString());
    Labels::setText(m_subtitle, m_conversation.value(QStringLiteral("subtitle")).toString());
    Labels::setText(m_body, m_conversation.value(QStringLiteral("lastMessage")).toString());
    m_panel->setVisible(m_showFilterPanel);
    // The panel starts from the filter it was given: all and no keyword when none.
    const int type = filterTypeOf(m_filterParams);
    // The chips share no button group; this loop is what leaves a single one checked. A type
    // outside 0 to 4 leaves them all unchecked.
    for (int i = 0; i < m_typeButtons.size(); ++i)
        m_typeButtons[i]->setChecked(i == type);
    // A redraw can arrive while the user is typing. With focus in the field its text is kept;
    // otherwise it is set back to the filter's keyword.
    if (!m_keyword->hasFocus())
        m_keyword->setText(keywordOf(m_filterParams));
}

void ChatScreen::changeFilter(const MessageFilterParams &params)
{
    // Stored before the owner is told, so a later Return or close works with this filter even if
    // the owner never calls setFields() in answer.
    m_filterParams = params;
    // The callback may redraw this screen and replace itself meanwhile.
    const auto onChanged = m_onFilterChanged;
    // Calling an empty std::function throws, so an owner that passed no callback is skipped.
    if (onChanged)
        onChanged(params);
}

void ChatScreen::closeFilterPanel()
{
    // Both callbacks are copied before either runs, because the first may lead to setFields(),
    // which replaces both members.
    const auto onChanged = m_onFilterChanged;
    const auto onClose = m_onFilterPanelClose;
    // The stored filter is reported once more before the close. Without a filter the panel just
    // closes, and keyword text that was never submitted isn't included.
    if (m_filterParams && onChanged)
        onChanged(*m_filterParams);
    if (onClose)
        onClose();
}

void ChatScreen::jumpToLatestMessage()
{
    // No message list yet: the newest message is already in view.
    SnackBarHost::show(this, {.text = AppLocalizations::of().jumpedToLatestMessage(),
                              .duration = std::chrono::milliseconds(1500)});
}
