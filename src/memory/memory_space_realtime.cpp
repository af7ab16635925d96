// The realtime memory events (a memory's status, the list of all memory ids,
// a memory's order) and the memory lists another writer saves.
#include <QHash>
#include <algorithm>

#include "memory/memory_space_local.h"
#include "memory/memory_space_screen_state.h"
#include "models/chat_message.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "realtime/socket_events.h"
#include "utils/app_error.h"

using MemorySpaceLocal::kOrigin;
using MemorySpaceLocal::log;
using RecordField::idOf;
using RecordField::isTrue;
using RecordField::plainText;
using RecordField::present;

void MemorySpaceScreenState::handleChatEvent(const QJsonObject &event)
{
    const QString type = RealtimeEvent::type(event);
    if (type == SocketEvent::memoryStatusUpdated)
        handleMemoryStatusUpdate(event);
    else if (type == SocketEvent::memoryOrderUpdated)
        handleMemoryOrderUpdate(event);
}

// With a group id set, only the event's group id decides and the message is not looked at. With a
// device id, the message must be an object that names the device as its source or target. With
// neither set, no event is accepted.
bool MemorySpaceScreenState::acceptsEvent(const QJsonValue &groupId, const QJsonValue &message) const
{
    if (m_groupId)
        return present(groupId) && plainText(groupId) == *m_groupId;
    if (m_deviceId) {
        if (!message.isObject())
            return false;
        const QJsonObject m = message.toObject();
        return plainText(m.value(MessageKey::sourceDeviceId)) == *m_deviceId
               || plainText(m.value(MessageKey::targetDeviceId)) == *m_deviceId;
    }
    return false;
}

// Returns true when the event was put aside, and the caller must then not apply it. The queue is
// bounded: at kMaxEarlyEvents the oldest event gives way to the new one and is counted in
// m_earlyDropped.
bool MemorySpaceScreenState::heldUntilLoaded(const QJsonObject &event)
{
    if (m_loaded)
        return false;
    if (m_early.size() >= kMaxEarlyEvents) {
        m_early.removeFirst();
        ++m_earlyDropped;
    }
    m_early.append(event);
    return true;
}

void MemorySpaceScreenState::handleMemoryStatusUpdate(const QJsonObject &event)
{
    if (!heldUntilLoaded(event))
        applyStatusUpdate(event);
}

// Applies one status change to the list. An array of all memory ids takes precedence and leads to
// a full sync; otherwise the record named by the event is marked, removed or added, and the list
// is sorted and divided again.
void MemorySpaceScreenState::applyStatusUpdate(const QJsonObject &event)
{
    const QString messageId = plainText(RealtimeEvent::payloadValue(event, MessageKey::messageId));
    if (messageId.isEmpty())
        return;
    const QJsonValue data = event.value(EventKey::data);
    // The flag may stand in the data object or on the event itself; true in either place is
    // enough.
    const bool isMemory = (data.isObject() && isTrue(data.toObject().value(MessageKey::isMemory)))
                          || isTrue(event.value(MessageKey::isMemory));
    const QJsonValue message = RealtimeEvent::payloadValue(event, MessageKey::message);
    if (!acceptsEvent(RealtimeEvent::payloadValue(event, MessageKey::groupId), message))
        return;
    const QJsonValue allIds = RealtimeEvent::payloadValue(event, EventKey::allMemoryIds);
    if (allIds.isArray()) {
        syncMemoryListFromIds(allIds.toArray());
        return;
    }

    const auto found = std::find_if(m_original.begin(), m_original.end(),
                                    [&messageId](const MemoryRecord &r) { return idOf(*r) == messageId; });
    if (found != m_original.end()) {
        if (isMemory) {
            (*found)->insert(MessageKey::isMemory, true);
            (*found)->insert(MessageKey::isConvertedToMemory, true);
            // An event without this time leaves the one already held untouched.
            if (message.isObject() && message.toObject().contains(MessageKey::convertedToMemoryAt))
                (*found)->insert(MessageKey::convertedToMemoryAt,
                                 message.toObject().value(MessageKey::convertedToMemoryAt));
        } else {
            m_original.erase(found);
        }
    } else if (isMemory && message.isObject()) {
        // A message that cannot be converted leaves the list as it was. Prepending settles the
        // place only among records with equal keys; the sort below moves the new one by its own
        // order or time.
        if (const auto converted = ChatMessage::fromServerRecord(message.toObject(), myServerDeviceId(), true))
            m_original.prepend(std::make_shared<QJsonObject>(*converted));
    }
    // The user's order stays: the same order as a reload.
    MemoryOrder::sort(m_original);
    categorizeMemories();
}

// The ids serve only for the log line: their arrival is what starts the full sync. Its failure is
// caught here because applyStatusUpdate does not await this task.
QCoro::Task<> MemorySpaceScreenState::syncMemoryListFromIds(QJsonArray ids)
{
    log(QStringLiteral("📋 收到完整记忆ID列表: ") + QString::number(ids.size()) + QStringLiteral("个"));
    try {
        co_await fullSyncMemoryMessages();
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 记忆同步失败: ") + AppError::textOf(e));
    }
}

void MemorySpaceScreenState::handleMemoryOrderUpdate(const QJsonObject &event)
{
    if (!heldUntilLoaded(event))
        applyOrderUpdate(event);
}

// Takes over a new order number for one record. An event without a message id or without
// convertedToMemoryAt is dropped before anything is changed or saved.
void MemorySpaceScreenState::applyOrderUpdate(const QJsonObject &event)
{
    const QString messageId = plainText(RealtimeEvent::payloadValue(event, MessageKey::messageId));
    const QJsonValue at = RealtimeEvent::payloadValue(event, MessageKey::convertedToMemoryAt);
    if (messageId.isEmpty() || !present(at))
        return;
    if (!acceptsEvent(RealtimeEvent::payloadValue(event, MessageKey::groupId),
                      RealtimeEvent::payloadValue(event, MessageKey::message)))
        return;
    const QJsonValue order = RealtimeEvent::payloadValue(event, MessageKey::memoryOrder);
    if (present(order)) {
        const auto found = std::find_if(m_original.begin(), m_original.end(),
                                        [&messageId](const MemoryRecord &r) { return idOf(*r) == messageId; });
        if (found != m_original.end()) {
            (*found)->insert(MessageKey::memoryOrder, order);
            // A new number does not move the record by itself, so the list must be sorted before
            // it is divided again.
            MemoryOrder::sort(m_original);
            categorizeMemories();
        }
    }
    saveOriginal();
}

// Rebuilds the list from the saved one: records missing there are dropped, unknown ones are added,
// and held ones take over the saved fields. Saves of this state's own origin are skipped, as are
// those for another memory key or before loading.
void MemorySpaceScreenState::foldInSavedList(const QString &memoryKey, const QList<QJsonObject> &list,
                                             const QString &origin)
{
    // Another writer (the chat) decides which memories there are; the order
    // made here stays, as the order requests may not have reached the server.
    if (origin == kOrigin || !m_loaded || memoryKey != this->memoryKey())
        return;
    QHash<QString, MemoryRecord> held;
    for (const MemoryRecord &r : std::as_const(m_original)) {
        // Records without an id cannot be matched; their saved counterparts come in as new objects
        // below.
        if (const auto id = idOf(*r))
            held.insert(*id, r);
    }
    QList<MemoryRecord> next;
    next.reserve(list.size());
    for (const QJsonObject &saved : list) {
        const auto id = idOf(saved);
        const MemoryRecord mine = id ? held.value(*id) : MemoryRecord();
        if (!mine) {
            next.append(std::make_shared<QJsonObject>(saved));
            continue;
        }
        // Read before the assignment, which overwrites the whole object. With 7 held and 3 saved,
        // the record ends up with the saved fields and order 7. Assigning through the pointer
        // keeps the shared object, so other lists that hold it see the change.
        const QJsonValue order = mine->value(MessageKey::memoryOrder);
        *mine = saved;
        if (present(order))
            mine->insert(MessageKey::memoryOrder, order);
        next.append(mine);
    }
    // The saved sequence counts only among records with equal keys, since the kept numbers decide
    // first.
    MemoryOrder::sort(next);
    setOriginal(std::move(next));
}
