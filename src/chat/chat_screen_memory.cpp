// Memory flags of the conversation's messages: pins from the chat, memory
// events, and the reconciliation with the server's memory list.
#include <QJsonArray>
#include <QPointer>

#include "api/chat_service.h"
#include "chat/chat_screen_state.h"
#include "l10n/app_localizations.h"
#include "memory/memory_order.h"
#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

// Ids that exist only on this device; no server list can speak for them.
bool isLocalOnlyId(const QString &id)
{
    return id.startsWith(QLatin1String("local_")) || id.startsWith(QLatin1String("temp_"));
}

// Accepts two reply shapes: the messages inside a data object, or at the top level when data is
// not an object. A missing or wrongly typed list comes back as an empty array, not as an error.
QJsonArray memoryRecordsOf(const QJsonObject &reply)
{
    const QJsonValue data = reply.value(ResultKey::data);
    if (data.isObject())
        return data.toObject().value(MessageKey::messages).toArray();
    return reply.value(MessageKey::messages).toArray();
}

} // namespace

using RecordField::isTrue;
using RecordField::present;

// Sets the flag in the list first and asks the server afterwards, putting the old value back if
// that throws. The new value is the opposite of the flag in the record passed in, not of the one
// in the list. Without an id nothing happens.
QCoro::Task<> ChatScreenState::toggleMessageMemory(QJsonObject message)
{
    const auto id = RecordField::idOf(message);
    if (!id)
        co_return;
    const bool wasMemory = isTrue(message.value(MessageKey::isMemory));
    const bool pin = !wasMemory;
    const QString status = message.value(MessageKey::status).toString();
    // For records still on their way to the server, or never sent, the server is not asked; their
    // flag is kept in the local list alone.
    const bool localOnly = isTrue(message.value(MessageKey::isTemporary)) || isLocalOnlyId(*id)
                           || status == QLatin1String("failed") || status == QLatin1String("uploading")
                           || status == QLatin1String("sending");
    const auto setFlag = [this, id = *id](bool value) {
        updateMessage(id, [value](QJsonObject &m) { m.insert(MessageKey::isMemory, value); });
    };
    // The screen state may be destroyed while a call below is suspended; after each wait self is
    // tested before any member is touched.
    QPointer<ChatScreenState> self(this);
    const AppLocalizations t = AppLocalizations::of();
    setFlag(pin);
    if (localOnly) {
        co_await saveMessages();
        if (self && m_mounted)
            showNotice({.text = pin ? t.addedToMemorySpaceLocal() : t.removedFromMemorySpaceLocal(),
                        .duration = 2000ms});
        co_return;
    }
    try {
        const QString messageId = *id;
        co_await m_chatService->toggleMessageMemory(messageId, pin);
        if (!self)
            co_return;
        co_await saveMessages();
        if (self && m_mounted)
            showNotice({.text = pin ? t.addedToMemorySpace() : t.removedFromMemorySpace(), .duration = 2000ms});
    } catch (const std::exception &error) {
        if (!self || !m_mounted)
            co_return;
        setFlag(wasMemory);
        showNotice({.text = t.operationFailed(AppError::textOf(error)), .kind = ChatNotice::Kind::error,
                    .duration = 2000ms, .icon = ChatNotice::Icon::error});
    }
}

// Applies a memory event for the open group only. An event that carries the whole id list is
// handed on as such and its single message id is ignored; otherwise just that message changes.
void ChatScreenState::handleMemoryStatusUpdate(const QJsonObject &record)
{
    const auto messageId = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::messageId));
    const bool flag = isTrue(RealtimeEvent::payloadValue(record, MessageKey::isMemory));
    const auto eventGroup = ChatMessage::idText(RealtimeEvent::payloadValue(record, MessageKey::groupId));
    const QJsonValue message = RealtimeEvent::payloadValue(record, MessageKey::message);
    const QJsonValue allIds = RealtimeEvent::payloadValue(record, QLatin1String("allMemoryIds"));
    // Both sides are optional, and two empty ones compare equal; the first test keeps an event
    // without a group from matching a conversation without one.
    if (!eventGroup || eventGroup != groupId())
        return;
    // An empty array counts too: it unpins every stored memory that has an id, local-only ids
    // apart.
    if (allIds.isArray()) {
        QStringList ids;
        for (const QJsonValue &v : allIds.toArray()) {
            if (const auto text = ChatMessage::idText(v))
                ids << *text;
        }
        // Not awaited: the handler goes on at the first suspension, and the task works on its own
        // copy of the ids.
        syncChatMemoryListFromIds(ids);
        return;
    }
    if (!messageId)
        return;
    updateMessage(*messageId, [flag, message](QJsonObject &m) {
        m.insert(MessageKey::isMemory, flag);
        m.insert(MessageKey::isConvertedToMemory, flag);
        // A null here is copied as well; without the key the time already in the record stays,
        // also on an unpin.
        if (message.isObject() && message.toObject().contains(MessageKey::convertedToMemoryAt))
            m.insert(MessageKey::convertedToMemoryAt, message.toObject().value(MessageKey::convertedToMemoryAt));
    });
    saveMessages();
}

// Carries the flags of the stored list over to the open one and saves that. Needed after a save
// made here, because onConversationSaved ignores saves with this screen's own origin. When an id
// occurs twice in mapped, its last record counts.
void ChatScreenState::takeMemoryFlags(const QList<QJsonObject> &mapped, bool appendNewMemories)
{
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        if (const auto id = RecordField::idOf(mapped.at(i)))
            byId.insert(*id, i);
    }
    QList<QJsonObject> fresh;
    for (auto it = byId.constBegin(); it != byId.constEnd(); ++it) {
        const QJsonObject &source = mapped.at(*it);
        const bool listed = updateMessage(it.key(), [&source](QJsonObject &m) {
            m.insert(MessageKey::isMemory, isTrue(source.value(MessageKey::isMemory)));
            m.insert(MessageKey::isConvertedToMemory, isTrue(source.value(MessageKey::isConvertedToMemory)));
            if (present(source.value(MessageKey::convertedToMemoryAt)))
                m.insert(MessageKey::convertedToMemoryAt, source.value(MessageKey::convertedToMemoryAt));
        });
        if (!listed && appendNewMemories && isTrue(source.value(MessageKey::isMemory)))
            fresh << source;
    }
    // A hash has no order, so fresh is unsorted; insertMessages puts each record where its time
    // belongs.
    if (!fresh.isEmpty())
        insertMessages(fresh);
    saveMessages();
}

// Makes the stored conversation match the server's full list of memory ids, then the open list,
// then the memory cache.
QCoro::Task<> ChatScreenState::syncChatMemoryListFromIds(QStringList ids)
{
    QPointer<ChatScreenState> self(this);
    const auto group = groupId();
    if (!group) {
        Console::print(QStringLiteral("❌ 同步记忆列表失败: 没有群组ID"));
        co_return;
    }
    try {
        const QSet<QString> wanted(ids.cbegin(), ids.cend());
        const QString conversation = ConversationId::forGroup(*group);
        QList<QJsonObject> stored = m_services.storage->loadChatMessages(conversation);
        bool changed = false;
        for (QJsonObject &m : stored) {
            const auto id = RecordField::idOf(m);
            if (!id)
                continue;
            const bool memory = isTrue(m.value(MessageKey::isMemory));
            // With a and b wanted, and a unpinned but b, c and local_1 pinned in the file, a is
            // pinned, c is unpinned, and b and local_1 stay as they are.
            if (wanted.contains(*id) && !memory) {
                m.insert(MessageKey::isMemory, true);
                m.insert(MessageKey::isConvertedToMemory, true);
                changed = true;
            } else if (!wanted.contains(*id) && memory && !isLocalOnlyId(*id)) {
                m.insert(MessageKey::isMemory, false);
                changed = true;
            }
        }
        // The file already agrees, but the open list may not, so it still takes the flags from the
        // file.
        if (!changed) {
            co_await refreshMessagesFromStorage();
            co_return;
        }
        m_services.storage->saveChatMessages(conversation, stored, m_saveOrigin);
        if (!self)
            co_return;
        takeMemoryFlags(stored, false);
        try {
            const std::optional<QString> groupValue = *group;
            const QJsonObject reply = co_await m_chatService->getMemoryMessages(groupValue, std::nullopt, 500);
            if (!self)
                co_return;
            const QString groupText = *group;
            co_await refreshMemorySpaceCacheInBackground(groupText, std::nullopt, memoryRecordsOf(reply));
        } catch (const std::exception &error) {
            Console::print(QStringLiteral("❌ 获取服务器记忆列表失败: ") + AppError::textOf(error));
        }
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("❌ 同步记忆列表失败: ") + AppError::textOf(error));
    }
}

// Reconciles with the server's memory list in three steps: the stored conversation is corrected
// and saved, the open list takes over the result, and the memory cache is rebuilt from the same
// records. The stored file is read only after the reply, so changes saved during the wait are
// included.
QCoro::Task<> ChatScreenState::syncMemoryListAfterMessageSync()
{
    QPointer<ChatScreenState> self(this);
    const auto group = groupId();
    if (!group) {
        Console::print(QStringLiteral("❌ 记忆同步跳过: 没有群组ID"));
        co_return;
    }
    try {
        // Serves as page size and as the test for a full page: 999 records count as the complete
        // list and unpin what it lacks, 1000 leave those pins alone.
        constexpr int kLimit = 1000;
        const std::optional<QString> groupValue = *group;
        const QJsonObject reply = co_await m_chatService->getMemoryMessages(groupValue, std::nullopt, kLimit);
        if (!self)
            co_return;
        const QJsonArray records = memoryRecordsOf(reply);
        // An empty list also results from a reply without the expected fields, so it is not read
        // as everything being unpinned.
        if (records.isEmpty()) {
            Console::print(QStringLiteral("📝 服务器没有记忆消息，保留本地标记"));
            co_return;
        }
        // A full page may be cut short: what it lacks is not known to be unpinned.
        const bool fullPage = records.size() >= kLimit;
        // Has its own catch so that a failed reconciliation still lets the refresh and the cache
        // rebuild below run.
        try {
            QHash<QString, QJsonObject> server;
            // Keeps the reply's order, which the hash loses; an id sent twice appears twice here,
            // and mappedIds stops the second insert.
            QStringList serverOrder;
            for (const QJsonValue &v : records) {
                const QJsonObject r = v.toObject();
                if (const auto id = RecordField::idOf(r)) {
                    server.insert(*id, r);
                    serverOrder << *id;
                }
            }
            const QString conversation = ConversationId::forGroup(*group);
            QList<QJsonObject> mapped = m_services.storage->loadChatMessages(conversation);
            bool changed = false;
            QSet<QString> mappedIds;
            for (QJsonObject &m : mapped) {
                const auto id = RecordField::idOf(m);
                if (!id)
                    continue;
                mappedIds.insert(*id);
                const bool memory = isTrue(m.value(MessageKey::isMemory));
                if (server.contains(*id) && !memory) {
                    const QJsonValue at = server.value(*id).value(MessageKey::convertedToMemoryAt);
                    m.insert(MessageKey::isMemory, true);
                    m.insert(MessageKey::isConvertedToMemory, true);
                    m.insert(MessageKey::convertedToMemoryAt, present(at) ? at : QJsonValue(TimeUtils::nowLocalIso()));
                    changed = true;
                } else if (!server.contains(*id) && memory && !fullPage && !isLocalOnlyId(*id)) {
                    m.insert(MessageKey::isMemory, false);
                    m.insert(MessageKey::isConvertedToMemory, false);
                    changed = true;
                }
            }
            ChatMessage::ConversionOptions options{std::nullopt};
            options.myServerDeviceId = myServerDeviceId();
            options.memoryEntry = true;
            for (const QString &id : std::as_const(serverOrder)) {
                if (mappedIds.contains(id))
                    continue;
                const auto converted = ChatMessage::fromServerRecord(server.value(id), options);
                if (!converted)
                    continue;
                const QString text = converted->value(MessageKey::text).toString();
                Console::print(QStringLiteral("➕ 插入服务器记忆: %1 %2 %3 isMe=%4")
                                   .arg(id, text.size() > 50 ? text.left(50) + QStringLiteral("...") : text,
                                        converted->value(MessageKey::timestamp).toString(),
                                        converted->value(MessageKey::isMe).toBool() ? QStringLiteral("true")
                                                                                          : QStringLiteral("false")));
                // Goes to the front regardless of time, so new records a, b end up as b, a before
                // the stored ones; the open list places them by time in takeMemoryFlags and is
                // then saved itself.
                mapped.prepend(*converted);
                mappedIds.insert(id);
                changed = true;
            }
            if (changed) {
                m_services.storage->saveChatMessages(conversation, mapped, m_saveOrigin);
                if (!self)
                    co_return;
                // Passes true because the records added from the server may be lacking in the open
                // list too and then have to be inserted.
                takeMemoryFlags(mapped, true);
            }
        } catch (const std::exception &error) {
            Console::print(QStringLiteral("❌ 记忆标记对账失败: ") + AppError::textOf(error));
        }
        co_await refreshMessagesFromStorage();
        if (!self)
            co_return;
        const QString groupText = *group;
        co_await refreshMemorySpaceCacheInBackground(groupText, std::nullopt, records);
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("❌ 记忆同步失败: ") + AppError::textOf(error));
    }
}

// Rebuilds the cached memory list under the group's key, or the device's without a group, from two
// sources: stored messages the server also lists, and server records the file does not hold. The
// conversation file is only read; copies carry the changed flags. Errors are logged and not passed
// on.
QCoro::Task<> ChatScreenState::refreshMemorySpaceCacheInBackground(std::optional<QString> group,
                                                                   std::optional<QString> device, QJsonArray records)
{
    const std::optional<QString> key = group ? group : device;
    if (!key) {
        Console::print(QStringLiteral("❌ 记忆缓存刷新跳过: 没有群组或设备ID"));
        co_return;
    }
    try {
        const QList<QJsonObject> stored
            = m_services.storage->loadChatMessages(ConversationId::forGroup(group.value_or(QString())));
        QHash<QString, QJsonObject> server;
        QStringList serverOrder;
        for (const QJsonValue &v : std::as_const(records)) {
            const QJsonObject r = v.toObject();
            if (const auto id = RecordField::idOf(r)) {
                server.insert(*id, r);
                serverOrder << *id;
            }
        }
        QList<QJsonObject> result;
        QSet<QString> storedIds;
        for (const QJsonObject &m : stored) {
            const auto id = RecordField::idOf(m);
            if (!id)
                continue;
            // Noted before the test below, so a stored message left out there counts as stored and
            // is not brought back from the server's record by the second loop.
            storedIds.insert(*id);
            const QJsonValue flag = m.value(MessageKey::isMemory);
            // Of the messages the server lists, only one flagged false here is left out; a record
            // with no flag at all is kept. What the server does not list is dropped whatever its
            // flag.
            if (!server.contains(*id) || (flag.isBool() && !flag.toBool()))
                continue;
            QJsonObject copy = m;
            copy.insert(MessageKey::isMemory, true);
            copy.insert(MessageKey::isConvertedToMemory, true);
            copy.insert(MessageKey::convertedToMemoryAt,
                        RecordField::firstPresentOr({server.value(*id).value(MessageKey::convertedToMemoryAt),
                                                     m.value(MessageKey::convertedToMemoryAt),
                                                     m.value(MessageKey::createdAt), m.value(MessageKey::timestamp)},
                                                    TimeUtils::nowLocalIso()));
            result << copy;
        }
        ChatMessage::ConversionOptions options{std::nullopt};
        options.myServerDeviceId = myServerDeviceId();
        options.memoryEntry = true;
        for (const QString &id : std::as_const(serverOrder)) {
            if (storedIds.contains(id))
                continue;
            const QJsonObject r = server.value(id);
            auto converted = ChatMessage::fromServerRecord(r, options);
            if (!converted)
                continue;
            converted->insert(MessageKey::convertedToMemoryAt,
                              RecordField::firstPresentOr({r.value(MessageKey::convertedToMemoryAt),
                                                           r.value(MessageKey::createdAt),
                                                           r.value(MessageKey::timestamp)},
                                                          TimeUtils::nowLocalIso()));
            result << *converted;
        }
        // The one memory order; where a new record lands before sorting no longer matters.
        MemoryOrder::sort(result);
        // Runs for an empty result too, as when the server lists no memories after an unpin.
        m_services.storage->saveMemories(*key, result);
        Console::print(QStringLiteral("✅ 记忆缓存已刷新: %1 条").arg(result.size()));
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("❌ 记忆缓存刷新失败: ") + AppError::textOf(error));
    }
}

void ChatScreenState::openMemorySpace()
{
    Q_EMIT memorySpaceRequested();
}

// Flags changed in storage while the memory space was open reach the list this way; a screen
// already gone skips the read.
QCoro::Task<> ChatScreenState::onMemorySpaceClosed()
{
    if (m_mounted)
        co_await refreshMessagesFromStorage();
}
