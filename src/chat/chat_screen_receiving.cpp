// Live messages from the chat stream: the dispatch by type, the test that a
// message is new and belongs here, the receipt and the 50 ms batch.
#include <QHash>
#include <QTimer>

#include "chat/chat_screen_state.h"
#include "chat/closed_chat_deletions.h"
#include "models/chat_message.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_service.h"
#include "utils/time_scale.h"

// Runs 500 ms after initState() and again from forceClearDuplicationRecords(). Nothing here drops
// an earlier connection, so a caller that subscribes again must disconnect first, or each event
// would be handled twice.
void ChatScreenState::subscribeToChatMessages()
{
    if (!m_services.socket)
        return;
    chatMessageSubscription =
        connect(m_services.socket, &WebSocketService::onChatMessage, this, &ChatScreenState::handleChatEvent);
    // Deletions are ours from now on; until then they reach the stored file
    // and come back through chatMessagesRemoved.
    if (m_services.closedDeletions)
        m_services.closedDeletions->hold(conversationId(), this);
}

// The two live message types are tested by hand because their handler takes a second argument,
// which the table's one-argument member pointer cannot carry. A type found in neither place is
// ignored.
void ChatScreenState::handleChatEvent(const QJsonObject &record)
{
    if (!m_mounted)
        return;
    using Handler = void (ChatScreenState::*)(const QJsonObject &);
    // Built on the first call and shared by all states: it holds member pointers, not objects, so
    // the call below supplies this. Both confirmations share one handler, and so do both
    // deletions.
    static const QHash<QString, Handler> table = {
        {SocketEvent::recentMessages, &ChatScreenState::handleRecentMessages},
        {SocketEvent::offlineMessages, &ChatScreenState::handleOfflineMessages},
        {SocketEvent::groupMessagesSynced, &ChatScreenState::handleGroupMessagesSynced},
        {SocketEvent::privateMessagesSynced, &ChatScreenState::handlePrivateMessagesSynced},
        {SocketEvent::syncGroupMessagesResponse, &ChatScreenState::handleSyncGroupMessagesResponse},
        {SocketEvent::syncPrivateMessagesResponse, &ChatScreenState::handleSyncPrivateMessagesResponse},
        {SocketEvent::messageSentConfirmation, &ChatScreenState::handleMessageSentConfirmation},
        {SocketEvent::groupMessageSentConfirmation, &ChatScreenState::handleMessageSentConfirmation},
        {SocketEvent::messageStatusUpdated, &ChatScreenState::handleMessageStatusUpdate},
        {SocketEvent::memoryStatusUpdated, &ChatScreenState::handleMemoryStatusUpdate},
        {SocketEvent::messagePermanentlyDeleted, &ChatScreenState::handleMessageDeleted},
        {SocketEvent::messageDeleted, &ChatScreenState::handleMessageDeleted},
    };
    const QString type = RealtimeEvent::type(record);
    if (type == SocketEvent::newPrivateMessage)
        handleIncomingMessage(record, false);
    else if (type == SocketEvent::newGroupMessage)
        handleIncomingMessage(record, true);
    else if (const auto it = table.constFind(type); it != table.constEnd())
        (this->*(*it))(record);
}

void ChatScreenState::handleIncomingMessage(const QJsonObject &record, bool isGroupEvent)
{
    const QJsonValue value = record.value(MessageKey::message);
    if (!value.isObject())
        return;
    const QJsonObject message = value.toObject();
    // Set before the duplicate test, so a repeat or a message for another conversation also counts
    // as the latest one received.
    lastMessageReceivedAt = now();
    const auto id = RecordField::idOf(message);
    if (!id || processedMessageIds.contains(*id))
        return;
    // Noted before the conversation test, so a message for another chat is dropped at the id test
    // if it comes again. The set and the map of times are filled together and cleared together.
    processedMessageIds.insert(*id);
    processedMessageTimes.insert(*id, now());
    if (!isMessageForCurrentConversation(message, isGroupEvent))
        return;
    // The message is queued before its receipt goes out, but it is not stored yet. That is why
    // dispose() still stores what waits in pendingMessages.
    addMessageToChat(message);
    if (m_services.socket)
        m_services.socket->sendMessageReceived(*id);
}

// A group event needs an open group with the same id, and a private event needs an open private
// chat whose peer is either end. With peer 7, messages 7 to 3 and 3 to 7 pass, while 3 to 9 does
// not. A conversation without an id of its own matches nothing.
bool ChatScreenState::isMessageForCurrentConversation(const QJsonObject &message, bool isGroupEvent) const
{
    const bool group = m_conversation.value(ConversationKey::type).toString() == QLatin1String("group");
    if (isGroupEvent) {
        const auto mine = groupId();
        return group && mine && ChatMessage::idText(message.value(MessageKey::groupId)) == mine;
    }
    if (group)
        return false;
    const auto peer = RecordField::idOf(m_conversation.value(ConversationKey::deviceData).toObject());
    if (!peer)
        return false;
    return ChatMessage::idText(message.value(MessageKey::sourceDeviceId)) == peer
           || ChatMessage::idText(message.value(MessageKey::targetDeviceId)) == peer;
}

// Only converts and queues; the list itself changes in processPendingMessages().
void ChatScreenState::addMessageToChat(const QJsonObject &message)
{
    const auto id = RecordField::idOf(message);
    if (!id || containsMessage(*id))
        return;
    const ChatMessage::ConversionOptions options(myServerDeviceId());
    const auto converted = ChatMessage::fromServerRecord(message, options);
    if (!converted || !m_mounted)
        return;
    pendingMessages.append(*converted);
    scheduleBatchUpdate();
}

// Starting a running timer restarts it, so the batch waits until no message has come for the whole
// delay. With 50 ms, messages at 0, 30 and 60 ms go in together at about 110 ms.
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
    // Measured before the insert, because new rows raise maxScrollExtent and a reader at the end
    // would then seem to have scrolled up. A list without a position yet counts as being at the
    // end.
    const bool stayAtBottom = !position || !position->hasPosition()
                              || position->maxScrollExtent() - position->pixels() <= kStayAtBottomPx;
    // Empties the queue before the list changes, so a message queued during the insert starts a
    // new batch.
    const QList<QJsonObject> batch = std::exchange(pendingMessages, {});
    // Ids a merge brought in meanwhile, and repeats within the batch, count once.
    downloadReceivedFiles(insertMessages(batch));
    saveMessages();
    if (stayAtBottom && position && position->hasPosition())
        smoothScrollToBottom();
}

// Forgets which ids were seen, so a message delivered again is examined anew; containsMessage() in
// addMessageToChat() still keeps out those already listed.
void ChatScreenState::forceClearDuplicationRecords()
{
    processedMessageIds.clear();
    processedMessageTimes.clear();
    if (chatMessageSubscription)
        disconnect(chatMessageSubscription);
    chatMessageSubscription = {};
    subscribeToChatMessages();
}
