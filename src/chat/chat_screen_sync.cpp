// The server's sync answers, confirmations, status changes and deletions,
// merged into the open conversation.
#include <QJsonArray>
#include <QPointer>

#include "chat/chat_screen_state.h"
#include "models/chat_message.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "realtime/socket_events.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"

namespace {

// A missing or non-array value becomes an empty array through toArray(), and processSyncedMessages
// returns at once on that.
QJsonArray listOf(const QJsonObject &record)
{
    return RealtimeEvent::payloadValue(record, MessageKey::messages).toArray();
}

} // namespace

void ChatScreenState::handleRecentMessages(const QJsonObject &record)
{
    processSyncedMessages(listOf(record), SocketEvent::recentMessages);
}

void ChatScreenState::handleOfflineMessages(const QJsonObject &record)
{
    processSyncedMessages(listOf(record), SocketEvent::offlineMessages);
}

void ChatScreenState::handleGroupMessagesSynced(const QJsonObject &record)
{
    processSyncedMessages(listOf(record), SocketEvent::groupMessagesSynced);
}

// The last argument marks a private answer, so records without a group are dropped and just those
// naming this conversation's group get in.
void ChatScreenState::handlePrivateMessagesSynced(const QJsonObject &record)
{
    processSyncedMessages(listOf(record), SocketEvent::privateMessagesSynced, true);
}

void ChatScreenState::handleSyncGroupMessagesResponse(const QJsonObject &record)
{
    processSyncedMessages(listOf(record), SocketEvent::syncGroupMessagesResponse);
}

void ChatScreenState::handleSyncPrivateMessagesResponse(const QJsonObject &record)
{
    processSyncedMessages(listOf(record), SocketEvent::syncPrivateMessagesResponse, true);
}

// Works in two stages: the loop sorts out and converts the new records, then all of them go into
// the list in one insertion, followed by one filter pass and one save.
void ChatScreenState::processSyncedMessages(const QJsonArray &records, const QString &syncType, bool privateAnswer)
{
    if (records.isEmpty())
        return;
    const auto mine = myServerDeviceId();
    const auto group = groupId();
    // Read before the loop, because the loop itself adds ids to the known set and would end the
    // "first sync" state.
    const bool firstSync = m_messages.isEmpty() && knownMessageIds().isEmpty();
    bool reinstall = false;
    // An empty list for which the server still has messages from this device means the local data
    // was lost. Then the device's own records are let in; otherwise they are skipped, since the
    // sender puts its own record in the list.
    if (firstSync && mine) {
        for (const QJsonValue &value : records) {
            if (ChatMessage::idText(value.toObject().value(MessageKey::sourceDeviceId)) == mine) {
                reinstall = true;
                break;
            }
        }
    }
    Console::print(QStringLiteral("🔄 同步消息 [%1] 会话: %2, 首次同步: %3, 重装后首次同步: %4, 消息数: %5")
                       .arg(syncType, conversationId(), firstSync ? QStringLiteral("true") : QStringLiteral("false"),
                            reinstall ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(records.size()));

    ChatMessage::ConversionOptions options{mine};
    options.neverMine = true;
    QList<QJsonObject> fresh;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const auto id = RecordField::idOf(record);
        if (!id)
            continue;
        if (mine && ChatMessage::idText(record.value(MessageKey::sourceDeviceId)) == mine && !reinstall) {
            Console::print(QStringLiteral("🚫 跳过自己发送的消息: ") + *id);
            continue;
        }
        const auto recordGroup = ChatMessage::idText(record.value(MessageKey::groupId));
        // Both sides are optionals: when the conversation has no group, a record that names one
        // differs and is dropped.
        if (recordGroup && recordGroup != group)
            continue;
        // Private records carry no group: they never belong to a group conversation.
        if (!recordGroup && (privateAnswer || record.contains(MessageKey::targetDeviceId)))
            continue;
        // The known ids also catch repeats within one answer, because an accepted id is added
        // below. With ids 7, 7, 8 the second 7 stops here and two records remain.
        if (knownMessageIds().contains(*id) || containsMessage(*id) || wasDeleted(*id))
            continue;
        const auto converted = ChatMessage::fromServerRecord(record, options);
        if (!converted)
            continue;
        // Added after the conversion has succeeded, so a record that could not be converted may
        // still be taken from a later answer.
        knownMessageIds().insert(*id);
        fresh << *converted;
    }
    if (fresh.isEmpty() || !m_mounted)
        return;
    // insertMessages returns what it really added, and just those records are offered to the
    // downloads. The save comes last so that it starts from the merged list; it is not awaited.
    const QList<QJsonObject> added = insertMessages(fresh);
    applyMessageFilter();
    downloadReceivedFiles(added);
    saveMessages();
}

void ChatScreenState::handleMessageSentConfirmation(const QJsonObject &record)
{
    const auto id = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::messageId));
    if (!id)
        return;
    updateMessage(*id, [](QJsonObject &m) { m.insert(MessageKey::status, QStringLiteral("sent")); });
}

void ChatScreenState::handleMessageStatusUpdate(const QJsonObject &record)
{
    const auto id = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::messageId));
    const QJsonValue status = RealtimeEvent::payloadValue(record, MessageKey::status);
    if (!id || !RecordField::present(status))
        return;
    updateMessage(*id, [status](QJsonObject &m) { m.insert(MessageKey::status, status); });
}

// An event without a group is ignored. That needs its own test, because two empty optionals
// compare equal and would match a conversation that has no group.
void ChatScreenState::handleMessageDeleted(const QJsonObject &record)
{
    const auto id = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::messageId));
    if (!id)
        return;
    const auto eventGroup = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::groupId));
    if (!eventGroup || eventGroup != groupId())
        return;
    // The deletion is noted in the storage before the id leaves the known ids. From then on
    // wasDeleted() keeps a late sync answer from bringing the message back.
    m_services.storage->noteRemovedMessages(conversationId(), {*id});
    removeMessageFromLocal(*id);
    knownMessageIds().remove(*id);
    Console::print(QStringLiteral("🗑️ 消息已删除: ") + *id);
}

bool ChatScreenState::wasDeleted(const QString &id) const
{
    return m_services.storage->messageRemoved(conversationId(), id);
}

void ChatScreenState::removeMessageFromLocal(const QString &id)
{
    bool removed = false;
    // Repeats until no message holds the id, so a duplicate does not stay behind; the list is then
    // saved once, and not at all when nothing was removed.
    while (removeMessage(id))
        removed = true;
    if (removed)
        saveMessages();
}
