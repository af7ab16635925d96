#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "chat/message_filter_params.h"
#include "chat_screen/chat_screen.h"
#include "models/conversation_record.h"
#include "screens/home/home_screen.h"

class QStackedLayout;

// The home window's main pane below the toolbar: the current group's
// conversation, or an empty state while no group is current. Drawn again by
// the home screen through setFields (which follows GroupProvider for it, so
// that a new conversation starts with the filter already cleared); the
// conversation screen is made anew only when the current group's id changes.
class MessagesTab : public QWidget
{
    Q_OBJECT
public:
    MessagesTab(const HomeScreen::Services &services, bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                std::function<void(const MessageFilterParams &)> onFilterChanged,
                std::function<void()> onFilterPanelClose, QWidget *parent = nullptr);

    // The home screen draws the pane again with new field values and the
    // provider's current group.
    void setFields(bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                std::function<void(const MessageFilterParams &)> onFilterChanged,
                std::function<void()> onFilterPanelClose);

    // The open conversation screen, or null in the empty state.
    ChatScreen *chatScreen() const;
    // "chat_" + the group's id while a conversation is open.
    QString chatKey() const { return m_chatKey; }
    QWidget *emptyState() const { return m_empty; }

    // What the conversation screens get of the home window's collaborators.
    static ChatScreen::Services chatServices(const HomeScreen::Services &services);

    // The record by which the conversation screen opens the group's conversation.
    static ConversationRecord buildConversationRecord(const QJsonObject &group);
    // The group's emoji from its devices' types.
    static QString getGroupAvatar(const QJsonArray &devices);

Q_SIGNALS:
    // A conversation screen was made, with the fields it starts from.
    void chatScreenOpened(ChatScreen *screen);
    // The open conversation asks for its memory space (the sideways swipe).
    void memorySpaceRequested();

private:
    void build();
    QWidget *buildNoGroupSelectedState();

    ChatScreen::Services m_services;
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
