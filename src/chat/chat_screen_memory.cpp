// Memory flags of the conversation's messages: pins from the chat, memory
// events, and the reconciliation with the server's memory list.
#include <QJsonArray>
#include <QPointer>

#include "api/chat_service.h"
#include "chat/chat_screen_state.h"
#include "l10n/app_localizations.h"
#include "memory/memory_order.h"
#include "models/chat_message.h"
#include "models/realtime_event.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

const QLatin1String kId("id");
const QLatin1String kIsMemory("isMemory");
const QLatin1String kConverted("isConvertedToMemory");
const QLatin1String kConvertedAt("convertedToMemoryAt");

bool isTrue(const QJsonValue &v)
{
    return v.isBool() && v.toBool();
}

bool hasValue(const QJsonValue &v)
{
    return !v.isUndefined() && !v.isNull();
}

// Ids that exist only on this device; no server list can speak for them.
bool isLocalOnlyId(const QString &id)
{
    return id.startsWith(QLatin1String("local_")) || id.startsWith(QLatin1String("temp_"));
}

QJsonArray memoryRecordsOf(const QJsonObject &reply)
{
    const QJsonValue data = reply.value(QLatin1String("data"));
    if (data.isObject())
        return data.toObject().value(QLatin1String("messages")).toArray();
    return reply.value(QLatin1String("messages")).toArray();
}

} // namespace

QCoro::Task<> ChatScreenState::toggleMessageMemory(QJsonObject message)
{
    const auto id = ChatMessage::idText(message.value(kId));
    if (!id)
        co_return;
    const bool wasMemory = isTrue(message.value(kIsMemory));
    const bool pin = !wasMemory;
    const QString status = message.value(QLatin1String("status")).toString();
    const bool localOnly = isTrue(message.value(QLatin1String("isTemporary"))) || isLocalOnlyId(*id)
                           || status == QLatin1String("failed") || status == QLatin1String("uploading")
                           || status == QLatin1String("sending");
    const auto setFlag = [this, id = *id](bool value) {
        updateMessage(id, [value](QJsonObject &m) { m.insert(kIsMemory, value); });
    };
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

void ChatScreenState::handleMemoryStatusUpdate(const QJsonObject &record)
{
    const auto messageId = ChatMessage::idText(RealtimeEvent::payloadValue(record, QLatin1String("messageId")));
    const bool flag = isTrue(RealtimeEvent::payloadValue(record, kIsMemory));
    const auto eventGroup = ChatMessage::idText(RealtimeEvent::payloadValue(record, QLatin1String("groupId")));
    const QJsonValue message = RealtimeEvent::payloadValue(record, QLatin1String("message"));
    const QJsonValue allIds = RealtimeEvent::payloadValue(record, QLatin1String("allMemoryIds"));
    if (!eventGroup || eventGroup != groupId())
        return;
    if (allIds.isArray()) {
        QStringList ids;
        for (const QJsonValue &v : allIds.toArray()) {
            if (const auto text = ChatMessage::idText(v))
                ids << *text;
        }
        syncChatMemoryListFromIds(ids);
        return;
    }
    if (!messageId)
        return;
    updateMessage(*messageId, [flag, message](QJsonObject &m) {
        m.insert(kIsMemory, flag);
        m.insert(kConverted, flag);
        if (message.isObject() && message.toObject().contains(kConvertedAt))
            m.insert(kConvertedAt, message.toObject().value(kConvertedAt));
    });
    saveMessages();
}

void ChatScreenState::takeMemoryFlags(const QList<QJsonObject> &mapped, bool appendNewMemories)
{
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        if (const auto id = ChatMessage::idText(mapped.at(i).value(kId)))
            byId.insert(*id, i);
    }
    QList<QJsonObject> fresh;
    for (auto it = byId.constBegin(); it != byId.constEnd(); ++it) {
        const QJsonObject &source = mapped.at(*it);
        const bool listed = updateMessage(it.key(), [&source](QJsonObject &m) {
            m.insert(kIsMemory, isTrue(source.value(kIsMemory)));
            m.insert(kConverted, isTrue(source.value(kConverted)));
            if (hasValue(source.value(kConvertedAt)))
                m.insert(kConvertedAt, source.value(kConvertedAt));
        });
        if (!listed && appendNewMemories && isTrue(source.value(kIsMemory)))
            fresh << source;
    }
    if (!fresh.isEmpty())
        insertMessages(fresh);
    saveMessages();
}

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
        const QString conversation = QStringLiteral("group_") + *group;
        QList<QJsonObject> stored = m_services.storage->loadChatMessages(conversation);
        bool changed = false;
        for (QJsonObject &m : stored) {
            const auto id = ChatMessage::idText(m.value(kId));
            if (!id)
                continue;
            const bool memory = isTrue(m.value(kIsMemory));
            if (wanted.contains(*id) && !memory) {
                m.insert(kIsMemory, true);
                m.insert(kConverted, true);
                changed = true;
            } else if (!wanted.contains(*id) && memory && !isLocalOnlyId(*id)) {
                m.insert(kIsMemory, false);
                changed = true;
            }
        }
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

QCoro::Task<> ChatScreenState::syncMemoryListAfterMessageSync()
{
    QPointer<ChatScreenState> self(this);
    const auto group = groupId();
    if (!group) {
        Console::print(QStringLiteral("❌ 记忆同步跳过: 没有群组ID"));
        co_return;
    }
    try {
        constexpr int kLimit = 1000;
        const std::optional<QString> groupValue = *group;
        const QJsonObject reply = co_await m_chatService->getMemoryMessages(groupValue, std::nullopt, kLimit);
        if (!self)
            co_return;
        const QJsonArray records = memoryRecordsOf(reply);
        if (records.isEmpty()) {
            Console::print(QStringLiteral("📝 服务器没有记忆消息，保留本地标记"));
            co_return;
        }
        // A full page may be cut short: what it lacks is not known to be unpinned.
        const bool fullPage = records.size() >= kLimit;
        try {
            QHash<QString, QJsonObject> server;
            QStringList serverOrder;
            for (const QJsonValue &v : records) {
                const QJsonObject r = v.toObject();
                if (const auto id = ChatMessage::idText(r.value(kId))) {
                    server.insert(*id, r);
                    serverOrder << *id;
                }
            }
            const QString conversation = QStringLiteral("group_") + *group;
            QList<QJsonObject> mapped = m_services.storage->loadChatMessages(conversation);
            bool changed = false;
            QSet<QString> mappedIds;
            for (QJsonObject &m : mapped) {
                const auto id = ChatMessage::idText(m.value(kId));
                if (!id)
                    continue;
                mappedIds.insert(*id);
                const bool memory = isTrue(m.value(kIsMemory));
                if (server.contains(*id) && !memory) {
                    const QJsonValue at = server.value(*id).value(kConvertedAt);
                    m.insert(kIsMemory, true);
                    m.insert(kConverted, true);
                    m.insert(kConvertedAt, hasValue(at) ? at : QJsonValue(TimeUtils::nowLocalIso()));
                    changed = true;
                } else if (!server.contains(*id) && memory && !fullPage && !isLocalOnlyId(*id)) {
                    m.insert(kIsMemory, false);
                    m.insert(kConverted, false);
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
                const QString text = converted->value(QLatin1String("text")).toString();
                Console::print(QStringLiteral("➕ 插入服务器记忆: %1 %2 %3 isMe=%4")
                                   .arg(id, text.size() > 50 ? text.left(50) + QStringLiteral("...") : text,
                                        converted->value(QLatin1String("timestamp")).toString(),
                                        converted->value(QLatin1String("isMe")).toBool() ? QStringLiteral("true")
                                                                                          : QStringLiteral("false")));
                mapped.prepend(*converted);
                mappedIds.insert(id);
                changed = true;
            }
            if (changed) {
                m_services.storage->saveChatMessages(conversation, mapped, m_saveOrigin);
                if (!self)
                    co_return;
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
            = m_services.storage->loadChatMessages(QStringLiteral("group_") + group.value_or(QString()));
        QHash<QString, QJsonObject> server;
        QStringList serverOrder;
        for (const QJsonValue &v : std::as_const(records)) {
            const QJsonObject r = v.toObject();
            if (const auto id = ChatMessage::idText(r.value(kId))) {
                server.insert(*id, r);
                serverOrder << *id;
            }
        }
        const auto firstPresent = [](std::initializer_list<QJsonValue> values) {
            for (const QJsonValue &v : values) {
                if (hasValue(v))
                    return v;
            }
            return QJsonValue(TimeUtils::nowLocalIso());
        };
        QList<QJsonObject> result;
        QSet<QString> storedIds;
        for (const QJsonObject &m : stored) {
            const auto id = ChatMessage::idText(m.value(kId));
            if (!id)
                continue;
            storedIds.insert(*id);
            const QJsonValue flag = m.value(kIsMemory);
            if (!server.contains(*id) || (flag.isBool() && !flag.toBool()))
                continue;
            QJsonObject copy = m;
            copy.insert(kIsMemory, true);
            copy.insert(kConverted, true);
            copy.insert(kConvertedAt, firstPresent({server.value(*id).value(kConvertedAt), m.value(kConvertedAt),
                                                    m.value(QLatin1String("createdAt")),
                                                    m.value(QLatin1String("timestamp"))}));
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
            converted->insert(kConvertedAt, firstPresent({r.value(kConvertedAt), r.value(QLatin1String("createdAt")),
                                                          r.value(QLatin1String("timestamp"))}));
            result << *converted;
        }
        // The one memory order; where a new record lands before sorting no longer matters.
        MemoryOrder::sort(result);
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

QCoro::Task<> ChatScreenState::onMemorySpaceClosed()
{
    if (m_mounted)
        co_await refreshMessagesFromStorage();
}
