/*
 * Screens enter themselves per conversation in m_holders through hold and release, and each socket
 * event is checked against that table before the storage is touched. An event reaches the storage
 * only when its type is one of the two deletions, it carries a message id and a non-empty group,
 * and isHeld finds no living screen for the conversation. A screen must therefore call hold before
 * it relies on applying deletions itself.
 */
#include "chat/closed_chat_deletions.h"

#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"

ClosedChatDeletions::ClosedChatDeletions(WebSocketService &socket, LocalStorageService &storage, QObject *parent)
    : QObject(parent), m_storage(storage)
{
    connect(&socket, &WebSocketService::onChatMessage, this, &ClosedChatDeletions::handleChatEvent);
}

void ClosedChatDeletions::hold(const QString &conversationId, QObject *screen)
{
    QList<QPointer<QObject>> &holders = m_holders[conversationId];
    // Holds are not counted: a second hold by the same screen adds nothing, and one release ends
    // it.
    if (!holders.contains(screen))
        holders.append(screen);
}

void ClosedChatDeletions::release(const QString &conversationId, QObject *screen)
{
    const auto it = m_holders.find(conversationId);
    if (it == m_holders.end())
        return;
    it->removeAll(screen);
    // A QPointer turns null when its screen is destroyed, so dead entries are swept out here too.
    // Otherwise the list would never become empty and its hash entry would stay.
    it->removeAll(nullptr);
    if (it->isEmpty())
        m_holders.erase(it);
}

bool ClosedChatDeletions::isHeld(const QString &conversationId) const
{
    const auto it = m_holders.constFind(conversationId);
    if (it == m_holders.constEnd())
        return false;
    // A non-empty list does not prove a holder, as a screen destroyed without release leaves a
    // null pointer behind until the next release for this conversation.
    for (const QPointer<QObject> &screen : *it) {
        if (screen)
            return true;
    }
    return false;
}

void ClosedChatDeletions::handleChatEvent(const QJsonObject &record)
{
    const QString type = RealtimeEvent::type(record);
    if (type != SocketEvent::messageDeleted && type != SocketEvent::messagePermanentlyDeleted)
        return;
    const auto id = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::messageId));
    const auto group = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::groupId));
    // Without a group the conversation is unknown; an open screen ignores it too.
    if (!id || !group || group->isEmpty())
        return;
    const QString conversationId = ConversationId::forGroup(*group);
    if (isHeld(conversationId))
        return;
    // A batch delete elsewhere comes as one event per message: the store
    // gathers them and rewrites the file once, off this thread.
    m_storage.removeChatMessagesSoon(conversationId, {*id}, QStringLiteral("remote_delete"));
    Console::print(QStringLiteral("🗑️ 消息已删除（会话未打开）: ") + *id);
}
