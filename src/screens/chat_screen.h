#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/conversation_record.h"
#include "models/message_filter_params.h"

class AppLifecycle;
class AuthProvider;
class ChatService;
class GroupProvider;
class LocalStorageService;
class QLabel;
class QLineEdit;
class QPushButton;
class SystemShareService;
class WebSocketManager;
class WebSocketService;

// The conversation screen of one conversation. This stand-in shows which
// conversation it holds, hands the filter panel's changes back and answers a
// jump with its notice; the message list, sending and receiving come with the
// real screen.
class ChatScreen : public QWidget
{
    Q_OBJECT
public:
    using FilterChanged = std::function<void(const MessageFilterParams &)>;

    // The collaborators, handed down from the home window's.
    struct Services {
        AuthProvider *auth = nullptr;
        GroupProvider *groups = nullptr;
        WebSocketService *socket = nullptr;
        WebSocketManager *connection = nullptr;
        LocalStorageService *storage = nullptr;
        SystemShareService *share = nullptr;
        AppLifecycle *lifecycle = nullptr;
        std::shared_ptr<ChatService> chat;
    };

    ChatScreen(Services services, ConversationRecord conversation, bool showFilterPanel,
               std::optional<MessageFilterParams> filterParams, FilterChanged onFilterChanged,
               std::function<void()> onFilterPanelClose, QWidget *parent = nullptr);
    ~ChatScreen() override;

    const Services &services() const { return m_services; }

    // A redraw with new field values; the screen keeps its own state.
    void setFields(ConversationRecord conversation, bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                FilterChanged onFilterChanged, std::function<void()> onFilterPanelClose);

    const ConversationRecord &conversation() const { return m_conversation; }
    bool showFilterPanel() const { return m_showFilterPanel; }
    const std::optional<MessageFilterParams> &filterParams() const { return m_filterParams; }
    // The filter panel while it is shown, else null.
    QWidget *filterPanel() const;

    // Scrolls to the newest message and says so. The message list is not
    // there yet, so only the notice shows.
    void jumpToLatestMessage();

    // The panel's steps: a new filter chosen, and the panel closed.
    void changeFilter(const MessageFilterParams &params);
    void closeFilterPanel();

private:
    void refresh();

    Services m_services;
    ConversationRecord m_conversation;
    bool m_showFilterPanel;
    std::optional<MessageFilterParams> m_filterParams;
    FilterChanged m_onFilterChanged;
    std::function<void()> m_onFilterPanelClose;

    QLabel *m_avatar;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_body;
    QWidget *m_panel;
    QList<QPushButton *> m_typeButtons;
    QLineEdit *m_keyword;
};
