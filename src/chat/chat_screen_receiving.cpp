// Live messages from the chat stream: the dispatch by type, the test that a
// message is new and belongs here, the receipt and the 50 ms batch.
#include <QHash>
#include <QTimer>

#include "chat/chat_screen_state.h"
#include "models/chat_message.h"
#include "models/realtime_event.h"
#include "realtime/websocket_service.h"
#include "utils/time_scale.h"

namespace {
const QLatin1String kId("id");
} // namespace

void ChatScreenState::subscribeToChatMessages()
{
    if (!m_services.socket)
        return;
    chatMessageSubscription =
        connect(m_services.socket, &WebSocketService::onChatMessage, this, &ChatScreenState::handleChatEvent);
}

void ChatScreenState::handleChatEvent(const QJsonObject &record)
{
    if (!m_mounted)
        return;
    using Handler = void (ChatScreenState::*)(const QJsonObject &);
    static const QHash<QString, Handler> table = {
        {QStringLiteral("recent_messages"), &ChatScreenState::handleRecentMessages},
        {QStringLiteral("offline_messages"), &ChatScreenState::handleOfflineMessages},
        {QStringLiteral("group_messages_synced"), &ChatScreenState::handleGroupMessagesSynced},
        {QStringLiteral("private_messages_synced"), &ChatScreenState::handlePrivateMessagesSynced},
        {QStringLiteral("sync_group_messages_response"), &ChatScreenState::handleSyncGroupMessagesResponse},
        {QStringLiteral("sync_private_messages_response"), &ChatScreenState::handleSyncPrivateMessagesResponse},
        {QStringLiteral("message_sent_confirmation"), &ChatScreenState::handleMessageSentConfirmation},
        {QStringLiteral("group_message_sent_confirmation"), &ChatScreenState::handleMessageSentConfirmation},
        {QStringLiteral("message_status_updated"), &ChatScreenState::handleMessageStatusUpdate},
        {QStringLiteral("memory_status_updated"), &ChatScreenState::handleMemoryStatusUpdate},
        {QStringLiteral("message_permanently_deleted"), &ChatScreenState::handleMessageDeleted},
        {QStringLiteral("message_deleted"), &ChatScreenState::handleMessageDeleted},
    };
    const QString type = RealtimeEvent::type(record);
    if (type == QLatin1String("new_private_message"))
        handleIncomingMessage(record, false);
    else if (type == QLatin1String("new_group_message"))
        handleIncomingMessage(record, true);
    else if (const auto it = table.constFind(type); it != table.constEnd())
        (this->*(*it))(record);
}

void ChatScreenState::handleIncomingMessage(const QJsonObject &record, bool isGroupEvent)
{
    const QJsonValue value = record.value(QLatin1String("message"));
    if (!value.isObject())
        return;
    const QJsonObject message = value.toObject();
    lastMessageReceivedAt = now();
    const auto id = ChatMessage::idText(message.value(kId));
    if (!id || processedMessageIds.contains(*id))
        return;
    processedMessageIds.insert(*id);
    processedMessageTimes.insert(*id, now());
    if (!isMessageForCurrentConversation(message, isGroupEvent))
        return;
    addMessageToChat(message);
    if (m_services.socket)
        m_services.socket->sendMessageReceived(*id);
}

bool ChatScreenState::isMessageForCurrentConversation(const QJsonObject &message, bool isGroupEvent) const
{
    const bool group = m_conversation.value(QLatin1String("type")).toString() == QLatin1String("group");
    if (isGroupEvent) {
        const auto mine = groupId();
        return group && mine && ChatMessage::idText(message.value(QLatin1String("groupId"))) == mine;
    }
    if (group)
        return false;
    const auto peer = ChatMessage::idText(m_conversation.value(QLatin1String("deviceData")).toObject().value(kId));
    if (!peer)
        return false;
    return ChatMessage::idText(message.value(QLatin1String("sourceDeviceId"))) == peer
           || ChatMessage::idText(message.value(QLatin1String("targetDeviceId"))) == peer;
}

void ChatScreenState::addMessageToChat(const QJsonObject &message)
{
    const auto id = ChatMessage::idText(message.value(kId));
    if (!id || containsMessage(*id))
        return;
    const ChatMessage::ConversionOptions options(myServerDeviceId());
    const auto converted = ChatMessage::fromServerRecord(message, options);
    if (!converted || !m_mounted)
        return;
    pendingMessages.append(*converted);
    scheduleBatchUpdate();
}

void ChatScreenState::scheduleBatchUpdate()
{
    if (batchTimer)
        batchTimer->start(TimeScale::scaledMs(kBatchDelay.count()));
}

void ChatScreenState::processPendingMessages()
{
    if (pendingMessages.isEmpty() || !m_mounted)
        return;
    ChatScrollPosition *position = scrollController;
    const bool stayAtBottom = !position || !position->hasPosition()
                              || position->maxScrollExtent() - position->pixels() <= kStayAtBottomPx;
    const QList<QJsonObject> batch = std::exchange(pendingMessages, {});
    // Ids a merge brought in meanwhile, and repeats within the batch, count once.
    downloadReceivedFiles(insertMessages(batch));
    saveMessages();
    if (stayAtBottom && position && position->hasPosition())
        smoothScrollToBottom();
}

void ChatScreenState::forceClearDuplicationRecords()
{
    processedMessageIds.clear();
    processedMessageTimes.clear();
    if (chatMessageSubscription)
        disconnect(chatMessageSubscription);
    chatMessageSubscription = {};
    subscribeToChatMessages();
}
