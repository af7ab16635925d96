// The realtime memory events (a memory's status, the list of all memory ids,
// a memory's order) and the memory lists another writer saves.
#include <QHash>
#include <algorithm>

#include "memory/memory_space_local.h"
#include "memory/memory_space_screen_state.h"
#include "models/chat_message.h"
#include "utils/app_error.h"

using MemorySpaceLocal::isTrue;
using MemorySpaceLocal::kOrigin;
using MemorySpaceLocal::log;
using MemorySpaceLocal::present;
using MemorySpaceLocal::textOf;

namespace {

// A key of an event: from its payload (`data`) first, then from the event itself.
QJsonValue eventValue(const QJsonObject &event, QLatin1String key)
{
    const QJsonValue data = event.value(QLatin1String("data"));
    if (data.isObject() && data.toObject().contains(key))
        return data.toObject().value(key);
    return event.value(key);
}

} // namespace

void MemorySpaceScreenState::handleChatEvent(const QJsonObject &event)
{
    const QString type = event.value(QLatin1String("type")).toString();
    if (type == QLatin1String("memory_status_updated"))
        handleMemoryStatusUpdate(event);
    else if (type == QLatin1String("memory_order_updated"))
        handleMemoryOrderUpdate(event);
}

bool MemorySpaceScreenState::acceptsEvent(const QJsonValue &groupId, const QJsonValue &message) const
{
    if (m_groupId)
        return present(groupId) && textOf(groupId) == *m_groupId;
    if (m_deviceId) {
        if (!message.isObject())
            return false;
        const QJsonObject m = message.toObject();
        return textOf(m.value(QLatin1String("sourceDeviceId"))) == *m_deviceId
               || textOf(m.value(QLatin1String("targetDeviceId"))) == *m_deviceId;
    }
    return false;
}

bool MemorySpaceScreenState::heldUntilLoaded(const QJsonObject &event)
{
    if (m_loaded)
        return false;
    m_early.append(event);
    return true;
}

void MemorySpaceScreenState::handleMemoryStatusUpdate(const QJsonObject &event)
{
    if (!heldUntilLoaded(event))
        applyStatusUpdate(event);
}

void MemorySpaceScreenState::applyStatusUpdate(const QJsonObject &event)
{
    const QString messageId = textOf(eventValue(event, QLatin1String("messageId")));
    if (messageId.isEmpty())
        return;
    const QJsonValue data = event.value(QLatin1String("data"));
    const bool isMemory = (data.isObject() && isTrue(data.toObject().value(QLatin1String("isMemory"))))
                          || isTrue(event.value(QLatin1String("isMemory")));
    const QJsonValue message = eventValue(event, QLatin1String("message"));
    if (!acceptsEvent(eventValue(event, QLatin1String("groupId")), message))
        return;
    const QJsonValue allIds = eventValue(event, QLatin1String("allMemoryIds"));
    if (allIds.isArray()) {
        syncMemoryListFromIds(allIds.toArray());
        return;
    }

    const auto found = std::find_if(m_original.begin(), m_original.end(),
                                    [&messageId](const MemoryRecord &r) { return idOf(*r) == messageId; });
    if (found != m_original.end()) {
        if (isMemory) {
            (*found)->insert(QLatin1String("isMemory"), true);
            (*found)->insert(QLatin1String("isConvertedToMemory"), true);
            if (message.isObject() && message.toObject().contains(QLatin1String("convertedToMemoryAt")))
                (*found)->insert(QLatin1String("convertedToMemoryAt"),
                                 message.toObject().value(QLatin1String("convertedToMemoryAt")));
        } else {
            m_original.erase(found);
        }
    } else if (isMemory && message.isObject()) {
        if (const auto converted = ChatMessage::fromServerRecord(message.toObject(), myServerDeviceId(), true))
            m_original.prepend(std::make_shared<QJsonObject>(*converted));
    }
    // The user's order stays: the same order as a reload.
    MemoryOrder::sort(m_original);
    categorizeMemories();
}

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

void MemorySpaceScreenState::applyOrderUpdate(const QJsonObject &event)
{
    const QString messageId = textOf(eventValue(event, QLatin1String("messageId")));
    const QJsonValue at = eventValue(event, QLatin1String("convertedToMemoryAt"));
    if (messageId.isEmpty() || !present(at))
        return;
    if (!acceptsEvent(eventValue(event, QLatin1String("groupId")), eventValue(event, QLatin1String("message"))))
        return;
    const QJsonValue order = eventValue(event, QLatin1String("memoryOrder"));
    if (present(order)) {
        const auto found = std::find_if(m_original.begin(), m_original.end(),
                                        [&messageId](const MemoryRecord &r) { return idOf(*r) == messageId; });
        if (found != m_original.end()) {
            (*found)->insert(QLatin1String("memoryOrder"), order);
            MemoryOrder::sort(m_original);
            categorizeMemories();
        }
    }
    saveOriginal();
}

void MemorySpaceScreenState::foldInSavedList(const QString &memoryKey, const QList<QJsonObject> &list,
                                             const QString &origin)
{
    // Another writer (the chat) decides which memories there are; the order
    // made here stays, as the order requests may not have reached the server.
    if (origin == kOrigin || !m_loaded || memoryKey != this->memoryKey())
        return;
    QHash<QString, MemoryRecord> held;
    for (const MemoryRecord &r : std::as_const(m_original)) {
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
        const QJsonValue order = mine->value(QLatin1String("memoryOrder"));
        *mine = saved;
        if (present(order))
            mine->insert(QLatin1String("memoryOrder"), order);
        next.append(mine);
    }
    MemoryOrder::sort(next);
    setOriginal(std::move(next));
}
