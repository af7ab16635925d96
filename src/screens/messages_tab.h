#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/conversation_record.h"
#include "models/message_filter_params.h"

class ChatScreen;
class GroupProvider;
class QStackedLayout;

// The home window's main pane below the toolbar: the current group's
// conversation, or an empty state while no group is current. Follows
// GroupProvider; the conversation screen is made anew only when the current
// group's id changes.
class MessagesTab : public QWidget
{
    Q_OBJECT
public:
    MessagesTab(GroupProvider *groups, bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                std::function<void(const MessageFilterParams &)> onFilterChanged,
                std::function<void()> onFilterPanelClose, QWidget *parent = nullptr);

    // The home screen draws the pane again with new field values.
    void update(bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                std::function<void(const MessageFilterParams &)> onFilterChanged,
                std::function<void()> onFilterPanelClose);

    // The open conversation screen, or null in the empty state.
    ChatScreen *chatScreen() const;
    // "chat_" + the group's id while a conversation is open.
    QString chatKey() const { return m_chatKey; }
    QWidget *emptyState() const { return m_empty; }

    // The record by which the conversation screen opens the group's conversation.
    static ConversationRecord buildConversationRecord(const QJsonObject &group);
    // The group's emoji from its devices' types.
    static QString getGroupAvatar(const QJsonArray &devices);

private:
    void build();
    QWidget *buildNoGroupSelectedState();

    QPointer<GroupProvider> m_groups;
    bool m_showFilterPanel;
    std::optional<MessageFilterParams> m_filterParams;
    std::function<void(const MessageFilterParams &)> m_onFilterChanged;
    std::function<void()> m_onFilterPanelClose;

    QStackedLayout *m_stack;
    QWidget *m_empty;
    QPointer<ChatScreen> m_chat;
    QString m_chatKey;
};
