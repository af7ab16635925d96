#include "screens/chat_screen.h"

#include <QVBoxLayout>

#include "screens/chat_screen_key_manager.h"

ChatScreen::ChatScreen(ConversationRecord conversation, bool showFilterPanel,
                       std::optional<MessageFilterParams> filterParams,
                       std::function<void(const MessageFilterParams &)> onFilterChanged,
                       std::function<void()> onFilterPanelClose, QWidget *parent)
    : QWidget(parent), m_conversation(std::move(conversation)), m_showFilterPanel(showFilterPanel),
      m_filterParams(std::move(filterParams)), m_onFilterChanged(std::move(onFilterChanged)),
      m_onFilterPanelClose(std::move(onFilterPanelClose))
{
    setObjectName(QStringLiteral("chatScreen"));
    new QVBoxLayout(this);
    ChatScreenKeyManager::registerScreen(this);
}

ChatScreen::~ChatScreen()
{
    ChatScreenKeyManager::unregisterScreen(this);
}

void ChatScreen::jumpToLatestMessage() {}
