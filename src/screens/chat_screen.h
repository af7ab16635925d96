#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "models/conversation_record.h"
#include "models/message_filter_params.h"

// The conversation screen of one conversation.
class ChatScreen : public QWidget
{
    Q_OBJECT
public:
    ChatScreen(ConversationRecord conversation, bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
               std::function<void(const MessageFilterParams &)> onFilterChanged,
               std::function<void()> onFilterPanelClose, QWidget *parent = nullptr);
    ~ChatScreen() override;

    const ConversationRecord &conversation() const { return m_conversation; }
    bool showFilterPanel() const { return m_showFilterPanel; }
    const std::optional<MessageFilterParams> &filterParams() const { return m_filterParams; }

    // Scrolls to the newest message. The message list is not there yet, so
    // there is nothing to scroll.
    void jumpToLatestMessage();

private:
    ConversationRecord m_conversation;
    bool m_showFilterPanel;
    std::optional<MessageFilterParams> m_filterParams;
    std::function<void(const MessageFilterParams &)> m_onFilterChanged;
    std::function<void()> m_onFilterPanelClose;
};
