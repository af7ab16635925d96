/*
 * Shows the current group's conversation, or a page asking the user to pick a group while there is
 * none, in one stacked layout. The constructor and setFields both store the filter state and its
 * callbacks and then run build(), which reads the current group from the provider, turns it into a
 * conversation record and compares its key with the one on screen. An equal key hands the new
 * values to the open ChatScreen, another key replaces that screen, and no group drops it and
 * brings back the empty page.
 */
#include "screens/home/messages_tab.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "chat/chat_sender.h"
#include "chat_screen/chat_screen.h"
#include "l10n/app_localizations.h"
#include "models/conversation_id.h"
#include "models/record_fields.h"
#include "providers/group_provider.h"
#include "theme/app_theme.h"
#include "utils/time_utils.h"
#include "widgets/app_icons.h"
#include "widgets/fade_veil.h"
#include "widgets/labels.h"

MessagesTab::MessagesTab(const HomeScreen::Services &services, bool showFilterPanel,
                         std::optional<MessageFilterParams> filterParams,
                         std::function<void(const MessageFilterParams &)> onFilterChanged,
                         std::function<void()> onFilterPanelClose, QWidget *parent)
    : QWidget(parent), m_services(chatServices(services)), m_groups(services.groups), m_showFilterPanel(showFilterPanel), m_filterParams(std::move(filterParams)),
      m_onFilterChanged(std::move(onFilterChanged)), m_onFilterPanelClose(std::move(onFilterPanelClose))
{
    setObjectName(QStringLiteral("messagesTab"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The empty page has to be in the stack before build() runs, because build() switches to it
    // when no group is current. It stays there while chat screens come and go beside it.
    m_empty = buildNoGroupSelectedState();
    m_stack->addWidget(m_empty);
    build();

    // Fades in once, when the tab is made; group switches do not fade again.
    FadeVeil::fadeIn(this, 600, QEasingCurve::OutQuad);
}

ChatScreen::Services MessagesTab::chatServices(const HomeScreen::Services &services)
{
    ChatScreen::Services out;
    // Assigning through the base reference copies the fields both structs share and leaves the
    // sender at its default. The sender stays null when the chat service, the storage or the
    // preferences are missing, since it is built from all three.
    static_cast<ScreenServices &>(out) = services;
    // One sender for the tab's screens: a send outlives the screen it started from.
    if (out.chat && out.storage && out.preferences)
        out.sender = std::make_shared<ChatSender>(out.chat, *out.storage, *out.preferences,
                                                  ChatSender::Options{out.serverBaseUrl});
    return out;
}

void MessagesTab::setFields(bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                         std::function<void(const MessageFilterParams &)> onFilterChanged,
                         std::function<void()> onFilterPanelClose)
{
    // All four values are replaced before build() runs, so the chat screen does not get a new
    // filter together with an old callback.
    m_showFilterPanel = showFilterPanel;
    m_filterParams = std::move(filterParams);
    m_onFilterChanged = std::move(onFilterChanged);
    m_onFilterPanelClose = std::move(onFilterPanelClose);
    build();
}

ChatScreen *MessagesTab::chatScreen() const
{
    return m_chat;
}

void MessagesTab::build()
{
    const std::optional<QJsonObject> group = m_groups ? m_groups->currentGroup() : std::nullopt;
    if (!group) {
        if (m_chat) {
            m_stack->removeWidget(m_chat);
            // Deletion waits for the event loop, so a build() reached from one of this screen's
            // own signals or callbacks does not destroy it while its code is still on the stack.
            m_chat->deleteLater();
            m_chat = nullptr;
        }
        m_chatKey.clear();
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    const ConversationRecord record = buildConversationRecord(*group);
    // The key decides between updating and replacing: a group with id 7 gives "chat_7", and a
    // later build() for the same group finds the same key even if its name or devices have
    // changed.
    const QString key = QStringLiteral("chat_") + RecordField::idOf(*group).value_or(QString());
    if (m_chat && key == m_chatKey) {
        m_chat->setFields(record, m_showFilterPanel, m_filterParams, m_onFilterChanged, m_onFilterPanelClose);
        return;
    }
    // Another group: the old conversation closes, a new one opens.
    if (m_chat) {
        m_stack->removeWidget(m_chat);
        // Hidden at once, because the old screen is still a child of this tab until its deferred
        // deletion runs.
        m_chat->hide();
        m_chat->deleteLater();
    }
    m_chat = new ChatScreen(m_services, record, m_showFilterPanel, m_filterParams, m_onFilterChanged, m_onFilterPanelClose, this);
    m_chatKey = key;
    connect(m_chat, &ChatScreen::memorySpaceRequested, this, &MessagesTab::memorySpaceRequested);
    m_stack->addWidget(m_chat);
    m_stack->setCurrentWidget(m_chat);
    // Sent once the screen is in the stack and chatScreen() returns it. When the constructor's
    // build() opens the first screen, outside code cannot be connected yet and has to ask
    // chatScreen() instead.
    Q_EMIT chatScreenOpened(m_chat);
}

QWidget *MessagesTab::buildNoGroupSelectedState()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *state = new QWidget(this);
    state->setObjectName(QStringLiteral("noGroupSelected"));
    auto *layout = new QVBoxLayout(state);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(0);
    layout->addStretch(1);
    auto *tile = new QWidget(state);
    tile->setFixedSize(96, 96);
    tile->setObjectName(QStringLiteral("noGroupTile"));
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(QStringLiteral("QWidget#noGroupTile { background: %1; border-radius: 24px; }")
                            .arg(AppTheme::cssColour(AppTheme::accentTint)));
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new IconView(AppIcon::groups, 48, QColor::fromRgba(AppTheme::accent), tile), 0,
                          Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    QLabel *title = Labels::make(t.pleaseSelectGroup(), {.pixelSize = 20, .weight = 600, .colour = AppTheme::textPrimary,
                                                        .alignment = Qt::AlignHCenter, .wordWrap = true},
                                 state);
    title->setObjectName(QStringLiteral("pleaseSelectGroup"));
    layout->addWidget(title);
    layout->addSpacing(8);
    QLabel *hint = Labels::make(t.clickGroupSelectorHint(), {.pixelSize = 14, .colour = AppTheme::textSecondary,
                                                             .alignment = Qt::AlignHCenter, .wordWrap = true},
                                state);
    hint->setObjectName(QStringLiteral("clickGroupSelectorHint"));
    layout->addWidget(hint);
    layout->addStretch(1);
    return state;
}

ConversationRecord MessagesTab::buildConversationRecord(const QJsonObject &group)
{
    const AppLocalizations t = AppLocalizations::of();
    const QJsonValue devicesValue = group.value(DeviceKey::devices);
    const QJsonArray devices = devicesValue.isArray() ? devicesValue.toArray() : QJsonArray();
    const qsizetype count = devices.size();
    bool anyOnline = false;
    for (const QJsonValue &d : devices)
        anyOnline = anyOnline || RecordField::isTrue(d.toObject(), DeviceKey::isOnline);
    const QJsonValue name = group.value(DeviceKey::name);

    ConversationRecord record;
    record.insert(ConversationKey::id, ConversationId::forGroup(RecordField::idOf(group).value_or(QString())));
    record.insert(ConversationKey::type, QStringLiteral("group"));
    record.insert(ConversationKey::title, name.isString() ? name.toString() : t.groups());
    // A group of one device is described as the user alone; other counts, zero included, go
    // through the counted text. The last-message line below splits the same way.
    record.insert(ConversationKey::subtitle, count == 1 ? t.onlyMyself() : t.devicesCount(count));
    record.insert(ConversationKey::avatar, getGroupAvatar(devices));
    record.insert(ConversationKey::lastMessage, count == 1 ? t.parvela() : t.clickToStartGroupChat());
    // This is the time of the call, so two records of an unchanged group can differ in this field.
    record.insert(ConversationKey::lastTime, TimeUtils::nowLocalIso());
    record.insert(ConversationKey::unreadCount, 0);
    record.insert(ConversationKey::isOnline, anyOnline);
    record.insert(ConversationKey::groupData, group);
    return record;
}

QString MessagesTab::getGroupAvatar(const QJsonArray &devices)
{
    // Matches part of the type text with case respected, so "iPhone 15" counts as an iPhone and
    // "iphone" does not. Devices whose type is not a string are passed over.
    const auto anyType = [&devices](const QString &part) {
        for (const QJsonValue &d : devices) {
            const QJsonValue type = d.toObject().value(DeviceKey::type);
            if (type.isString() && type.toString().contains(part, Qt::CaseSensitive))
                return true;
        }
        return false;
    };
    // The order sets the priority: a group with both an iPhone and a "电脑" device gets the phone,
    // and a group with neither, or with no devices, gets the people emoji.
    if (anyType(QStringLiteral("iPhone")))
        return QStringLiteral("📱");
    if (anyType(QStringLiteral("电脑")))
        return QStringLiteral("💻");
    return QStringLiteral("👥");
}
