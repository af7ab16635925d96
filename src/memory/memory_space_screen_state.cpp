#include "memory/memory_space_screen_state.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>

#include "api/chat_service.h"
#include "l10n/app_localizations.h"
#include "memory/memory_order_sender.h"
#include "memory/memory_provider.h"
#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "platform/preferences_store.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

const QString kOrigin = QStringLiteral("memory");
constexpr int kSyncLimit = 1000;
constexpr auto kFade = 300ms;

void log(const QString &line)
{
    Console::print(QStringLiteral("[MEMORY_SPACE] ") + line);
}

bool present(const QJsonValue &v)
{
    return !v.isNull() && !v.isUndefined();
}

// A value in text form: texts as they are, integral numbers without ".0".
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (auto id = ChatMessage::idText(v))
        return *id;
    return QString();
}

bool isTrue(const QJsonValue &v)
{
    return v.isBool() && v.toBool();
}

// A key of an event: from its payload (`data`) first, then from the event itself.
QJsonValue eventValue(const QJsonObject &event, QLatin1String key)
{
    const QJsonValue data = event.value(QLatin1String("data"));
    if (data.isObject() && data.toObject().contains(key))
        return data.toObject().value(key);
    return event.value(key);
}

QList<QJsonObject> plainList(const QList<MemoryRecord> &records)
{
    QList<QJsonObject> out;
    out.reserve(records.size());
    for (const MemoryRecord &r : records)
        out.append(*r);
    return out;
}

QList<QJsonObject> serverRecordsOf(const QJsonObject &reply)
{
    const QJsonValue data = reply.value(QLatin1String("data"));
    const QJsonValue messages =
        data.isObject() ? data.toObject().value(QLatin1String("messages")) : reply.value(QLatin1String("messages"));
    QList<QJsonObject> out;
    for (const QJsonValue &v : messages.toArray()) {
        if (v.isObject())
            out.append(v.toObject());
    }
    return out;
}

// Ids the server has never seen: messages still on their way from this device.
bool isLocalOnly(const QString &id)
{
    return id.startsWith(QLatin1String("local_")) || id.startsWith(QLatin1String("temp_"));
}

// The first present of the values, else the current local time.
QJsonValue firstPresentOrNow(std::initializer_list<QJsonValue> values)
{
    for (const QJsonValue &v : values) {
        if (present(v))
            return v;
    }
    return TimeUtils::nowLocalIso();
}

bool matchesAny(const QJsonObject &record, const QSet<QString> &ids)
{
    const auto id = ChatMessage::idText(record.value(QLatin1String("id")));
    const auto serverId = ChatMessage::idText(record.value(QLatin1String("serverId")));
    return (id && ids.contains(*id)) || (serverId && ids.contains(*serverId));
}

// The server forgets the memory flag; failures are logged, those saying the
// message is gone only when asked to.
QCoro::Task<> clearServerFlag(std::shared_ptr<ChatService> chat, QString id, bool quietWhenGone)
{
    try {
        co_await chat->toggleMessageMemory(id, false);
    } catch (const std::exception &e) {
        const QString text = AppError::textOf(e);
        const bool gone = text.contains(QStringLiteral("不存在")) || text.contains(QLatin1String("not found"))
                          || text.contains(QLatin1String("404"));
        if (!(quietWhenGone && gone))
            log(QStringLiteral("❌ 取消服务器记忆标记失败: ") + text);
    }
}

// The stored conversation's messages with these ids are no memories any more;
// isConvertedToMemory stays as it was.
void clearConversationFlags(LocalStorageService *storage, const std::optional<QString> &conversationId,
                            const QSet<QString> &ids)
{
    if (!storage || !conversationId)
        return;
    try {
        QList<QJsonObject> messages = storage->loadChatMessages(*conversationId);
        bool changed = false;
        for (QJsonObject &m : messages) {
            if (matchesAny(m, ids)) {
                m.insert(QLatin1String("isMemory"), false);
                changed = true;
            }
        }
        if (changed)
            storage->saveChatMessages(*conversationId, messages, kOrigin);
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 更新会话记忆标记失败: ") + AppError::textOf(e));
    }
}

} // namespace

MemorySpaceScreenState::MemorySpaceScreenState(Services services, std::optional<QString> groupId,
                                               std::optional<QString> deviceId, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_groupId(groupId && !groupId->isEmpty() ? groupId : std::nullopt),
      m_deviceId(deviceId && !deviceId->isEmpty() ? deviceId : std::nullopt)
{
}

MemorySpaceScreenState::~MemorySpaceScreenState() = default;

void MemorySpaceScreenState::start()
{
    if (m_services.socket)
        connect(m_services.socket, &WebSocketService::onChatMessage, this, &MemorySpaceScreenState::handleChatEvent);
    if (m_services.storage)
        connect(m_services.storage, &LocalStorageService::memoriesSaved, this,
                &MemorySpaceScreenState::foldInSavedList);
    loadThenSync();
}

QCoro::Task<> MemorySpaceScreenState::loadThenSync()
{
    QPointer<MemorySpaceScreenState> self(this);
    co_await loadLocalMemories();
    if (!self)
        co_return;
    co_await fullSyncMemoryMessages();
}

std::optional<QString> MemorySpaceScreenState::memoryKey() const
{
    return m_groupId ? m_groupId : m_deviceId;
}

std::optional<QString> MemorySpaceScreenState::myServerDeviceId() const
{
    if (!m_services.preferences)
        return std::nullopt;
    return ChatMessage::serverDeviceIdOf(*m_services.preferences);
}

std::optional<QString> MemorySpaceScreenState::conversationId() const
{
    if (m_groupId)
        return ConversationId::forGroup(*m_groupId);
    if (!m_deviceId)
        return std::nullopt;
    const std::optional<QString> me = myServerDeviceId();
    if (!me) {
        log(QStringLiteral("⚠️ 未找到本机设备信息，无法确定会话ID"));
        return std::nullopt;
    }
    return ConversationId::forDevices(*me, *m_deviceId);
}

// --- lists -------------------------------------------------------------------

const QList<MemoryRecord> &MemorySpaceScreenState::list(MemoryTab tab) const
{
    switch (tab) {
    case MemoryTab::All:
        return m_all;
    case MemoryTab::Text:
        return m_text;
    case MemoryTab::Image:
        return m_image;
    case MemoryTab::Video:
        return m_video;
    case MemoryTab::File:
        return m_file;
    case MemoryTab::Audio:
        return m_audio;
    }
    return m_all;
}

std::optional<QString> MemorySpaceScreenState::idOf(const QJsonObject &record)
{
    return ChatMessage::idText(record.value(QLatin1String("id")));
}

MemoryKind MemorySpaceScreenState::kindOf(const QJsonObject &record)
{
    const QString type = textOf(record.value(QLatin1String("fileType"))).toLower().trimmed();
    const auto is = [&type](QLatin1String word) {
        return type == word || type.startsWith(word + QLatin1Char('/'));
    };
    if (type.isEmpty())
        return MemoryKind::Text;
    if (is(QLatin1String("image")))
        return MemoryKind::Image;
    if (is(QLatin1String("video")))
        return MemoryKind::Video;
    if (is(QLatin1String("audio")))
        return MemoryKind::Audio;
    return MemoryKind::File;
}

QString MemorySpaceScreenState::cellKey(const MemoryRecord &record, int position)
{
    if (record) {
        if (const auto id = idOf(*record))
            return QStringLiteral("memory_") + *id;
    }
    return QStringLiteral("memory_unknown_") + QString::number(position);
}

void MemorySpaceScreenState::setSearchQuery(const QString &query)
{
    m_searchQuery = query;
    categorizeMemories();
}

void MemorySpaceScreenState::categorizeMemories()
{
    if (m_searchQuery.isEmpty()) {
        m_all = m_original;
    } else {
        const QString needle = m_searchQuery.toLower();
        m_all.clear();
        for (const MemoryRecord &r : std::as_const(m_original)) {
            if (textOf(r->value(QLatin1String("text"))).toLower().contains(needle)
                || textOf(r->value(QLatin1String("fileName"))).toLower().contains(needle))
                m_all.append(r);
        }
    }
    m_text.clear();
    m_image.clear();
    m_video.clear();
    m_audio.clear();
    m_file.clear();
    for (const MemoryRecord &r : std::as_const(m_all)) {
        switch (kindOf(*r)) {
        case MemoryKind::Text:
            m_text.append(r);
            break;
        case MemoryKind::Image:
            m_image.append(r);
            break;
        case MemoryKind::Video:
            m_video.append(r);
            break;
        case MemoryKind::Audio:
            m_audio.append(r);
            break;
        case MemoryKind::File:
            m_file.append(r);
            break;
        }
    }
    Q_EMIT changed();
}

void MemorySpaceScreenState::setOriginal(QList<MemoryRecord> list)
{
    m_original = std::move(list);
    categorizeMemories();
}

void MemorySpaceScreenState::saveOriginal()
{
    const std::optional<QString> key = memoryKey();
    if (key && m_services.storage)
        m_services.storage->saveMemories(*key, plainList(m_original), kOrigin);
}

// --- the local load and the full sync ---------------------------------------------

QCoro::Task<> MemorySpaceScreenState::loadLocalMemories()
{
    m_loading = true;
    Q_EMIT changed();
    const std::optional<QString> key = memoryKey();
    try {
        const QList<QJsonObject> stored =
            key && m_services.storage ? m_services.storage->loadMemories(*key) : QList<QJsonObject>();
        m_loading = false;
        if (!stored.isEmpty()) {
            QList<MemoryRecord> records;
            records.reserve(stored.size());
            for (const QJsonObject &r : stored)
                records.append(std::make_shared<QJsonObject>(r));
            MemoryOrder::sort(records);
            setOriginal(std::move(records));
        } else {
            Q_EMIT changed();
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 加载本地记忆失败: ") + AppError::textOf(e));
        m_loading = false;
        Q_EMIT changed();
    }
    m_loaded = true;
    // Events that came meanwhile apply to the loaded list, never to an empty one.
    const QList<QJsonObject> early = std::exchange(m_early, {});
    for (const QJsonObject &event : early)
        handleChatEvent(event);
    co_return;
}

QCoro::Task<> MemorySpaceScreenState::fullSyncMemoryMessages()
{
    QPointer<MemorySpaceScreenState> self(this);
    if (!m_groupId && !m_deviceId) {
        log(QStringLiteral("⚠️ 没有群组ID和设备ID，跳过记忆同步"));
        co_return;
    }
    try {
        const std::shared_ptr<ChatService> chat = m_services.chat;
        if (!chat)
            throw AppError(QStringLiteral("没有聊天服务"));
        const std::optional<QString> groupId = m_groupId;
        const std::optional<QString> deviceId = m_deviceId;
        const QJsonObject reply = co_await chat->getMemoryMessages(groupId, deviceId, kSyncLimit);
        if (!self) {
            log(QStringLiteral("页面已关闭，放弃记忆同步结果"));
            co_return;
        }
        const QList<QJsonObject> server = serverRecordsOf(reply);
        log(QStringLiteral("🔄 服务器记忆: ") + QString::number(server.size()) + QStringLiteral("条"));
        if (server.isEmpty()) {
            setOriginal({});
            co_return;
        }
        const std::optional<QString> conversation = conversationId();
        if (!conversation) {
            log(QStringLiteral("⚠️ 无法确定会话ID，跳过记忆同步"));
            co_return;
        }
        LocalStorageService *storage = m_services.storage;
        const std::optional<QString> me = myServerDeviceId();

        QStringList serverIds;
        QHash<QString, QJsonObject> byId;
        for (const QJsonObject &r : server) {
            const auto id = idOf(r);
            if (!id)
                continue;
            if (!byId.contains(*id))
                serverIds.append(*id);
            byId.insert(*id, r);
        }
        // Beyond a full page the server's list says nothing about a memory.
        const bool fullPage = server.size() >= kSyncLimit;

        // The stored conversation follows the server's flags.
        QList<QJsonObject> updated;
        try {
            const QList<QJsonObject> stored = storage ? storage->loadChatMessages(*conversation) : QList<QJsonObject>();
            QList<QJsonObject> mapped;
            mapped.reserve(stored.size() + serverIds.size());
            QSet<QString> carried;
            bool changedAny = false;
            for (const QJsonObject &m : stored) {
                const auto id = idOf(m);
                if (!id) {
                    mapped.append(m);
                    continue;
                }
                carried.insert(*id);
                const bool flagged = isTrue(m.value(QLatin1String("isMemory")));
                QJsonObject copy = m;
                if (byId.contains(*id)) {
                    if (!flagged) {
                        copy.insert(QLatin1String("isMemory"), true);
                        copy.insert(QLatin1String("isConvertedToMemory"), true);
                        const QJsonValue at = byId.value(*id).value(QLatin1String("convertedToMemoryAt"));
                        copy.insert(QLatin1String("convertedToMemoryAt"),
                                    present(at) ? at : QJsonValue(TimeUtils::nowLocalIso()));
                        changedAny = true;
                    }
                } else if (flagged) {
                    if (!isLocalOnly(*id) && !fullPage) {
                        copy.insert(QLatin1String("isMemory"), false);
                        copy.insert(QLatin1String("isConvertedToMemory"), false);
                        changedAny = true;
                    }
                } else {
                    copy.insert(QLatin1String("isMemory"), false);
                }
                mapped.append(copy);
            }
            for (const QString &id : std::as_const(serverIds)) {
                if (carried.contains(id))
                    continue;
                const auto converted = ChatMessage::fromServerRecord(byId.value(id), me, true);
                if (!converted)
                    continue;
                log(QStringLiteral("➕ 会话缺少服务器记忆，已补入: ") + id);
                mapped.prepend(*converted);
                changedAny = true;
            }
            updated = mapped;
            if (changedAny && storage)
                storage->saveChatMessages(*conversation, mapped, kOrigin);
        } catch (const std::exception &e) {
            log(QStringLiteral("❌ 更新会话记忆标记失败: ") + AppError::textOf(e));
        }

        // The new memory list.
        QList<MemoryRecord> built;
        QSet<QString> carried;
        try {
            const QList<QJsonObject> source =
                !updated.isEmpty() || !storage ? updated : storage->loadChatMessages(*conversation);
            QSet<QString> taken;
            for (const QJsonObject &r : source) {
                const auto id = idOf(r);
                if (!id)
                    continue;
                carried.insert(*id);
                if (!byId.contains(*id)) {
                    if (isTrue(r.value(QLatin1String("isMemory"))))
                        log(QStringLiteral("记忆不在服务器列表中，不显示: ") + *id);
                    continue;
                }
                const QJsonValue flag = r.value(QLatin1String("isMemory"));
                if ((flag.isBool() && !flag.toBool()) || taken.contains(*id))
                    continue;
                taken.insert(*id);
                const QJsonObject &serverRecord = byId[*id];
                QJsonObject copy = r;
                copy.insert(QLatin1String("isMemory"), true);
                copy.insert(QLatin1String("isConvertedToMemory"), true);
                copy.insert(QLatin1String("convertedToMemoryAt"),
                            firstPresentOrNow({serverRecord.value(QLatin1String("convertedToMemoryAt")),
                                               r.value(QLatin1String("convertedToMemoryAt")),
                                               r.value(QLatin1String("createdAt")), r.value(QLatin1String("timestamp"))}));
                if (present(serverRecord.value(QLatin1String("memoryOrder"))))
                    copy.insert(QLatin1String("memoryOrder"), serverRecord.value(QLatin1String("memoryOrder")));
                built.append(std::make_shared<QJsonObject>(copy));
            }
        } catch (const std::exception &e) {
            log(QStringLiteral("❌ 构建记忆列表失败: ") + AppError::textOf(e));
        }

        // Server memories no source record carries, placed by their order or time.
        for (const QString &id : std::as_const(serverIds)) {
            if (carried.contains(id))
                continue;
            const QJsonObject &serverRecord = byId[id];
            auto converted = ChatMessage::fromServerRecord(serverRecord, me, true);
            if (!converted)
                continue;
            converted->insert(QLatin1String("convertedToMemoryAt"),
                              firstPresentOrNow({serverRecord.value(QLatin1String("convertedToMemoryAt")),
                                                 serverRecord.value(QLatin1String("createdAt")),
                                                 serverRecord.value(QLatin1String("timestamp"))}));
            const auto record = std::make_shared<QJsonObject>(*converted);
            qsizetype at = built.size();
            if (const auto order = MemoryOrder::orderValue(*record)) {
                for (qsizetype i = 0; i < built.size(); ++i) {
                    const auto other = MemoryOrder::orderValue(*built[i]);
                    if (!other || *other <= *order) {
                        at = i;
                        break;
                    }
                }
            } else if (const auto time = MemoryOrder::memoryTime(*record)) {
                for (qsizetype i = 0; i < built.size(); ++i) {
                    const auto other = MemoryOrder::memoryTime(*built[i]);
                    if (MemoryOrder::orderValue(*built[i]) || (other && *other >= *time)) {
                        at = i + 1;
                        break;
                    }
                }
            }
            built.insert(at, record);
        }
        MemoryOrder::sort(built);

        log(QStringLiteral("✅ 记忆同步完成: ") + QString::number(built.size()) + QStringLiteral("条"));
        setOriginal(std::move(built));
        saveOriginal();
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 记忆同步失败: ") + AppError::textOf(e));
    }
}

// --- realtime -------------------------------------------------------------------------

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

void MemorySpaceScreenState::handleMemoryStatusUpdate(const QJsonObject &event)
{
    if (!m_loaded) {
        m_early.append(event);
        return;
    }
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
    if (!m_loaded) {
        m_early.append(event);
        return;
    }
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

// --- drag -------------------------------------------------------------------------------

MemoryRecord MemorySpaceScreenState::recordAt(MemoryTab tab, int position) const
{
    const QList<MemoryRecord> &page = list(tab);
    return position >= 0 && position < page.size() ? page.at(position) : MemoryRecord();
}

bool MemorySpaceScreenState::isRemoving(const MemoryRecord &record) const
{
    if (!record || m_removingIds.isEmpty())
        return false;
    return matchesAny(*record, m_removingIds);
}

void MemorySpaceScreenState::startDrag(MemoryTab tab, int position)
{
    const MemoryRecord record = recordAt(tab, position);
    if (!record)
        return;
    m_dragTab = tab;
    m_dragged = record;
    m_draggedIndex = position;
    m_dragTargetIndex.reset();
    m_overTrash = false;
    Q_EMIT changed();
}

bool MemorySpaceScreenState::dragEnter(int position)
{
    const MemoryRecord target = recordAt(m_dragTab, position);
    if (!m_dragged || !target)
        return false;
    // Records without id are told apart by identity.
    const auto draggedId = idOf(*m_dragged);
    const auto targetId = idOf(*target);
    if (target == m_dragged || (draggedId && draggedId == targetId))
        return false;
    m_dragTargetIndex = position;
    Q_EMIT changed();
    return true;
}

void MemorySpaceScreenState::dragLeave(int position)
{
    if (m_dragTargetIndex == position) {
        m_dragTargetIndex.reset();
        Q_EMIT changed();
    }
}

void MemorySpaceScreenState::dropOn(int position)
{
    if (!m_draggedIndex)
        return;
    const int from = *m_draggedIndex;
    m_draggedIndex.reset();
    m_dragTargetIndex.reset();
    if (from == position) {
        Q_EMIT changed();
        return;
    }
    performDrag(from, position, m_dragTab);
}

bool MemorySpaceScreenState::trashEnter()
{
    if (!m_dragged)
        return false;
    m_overTrash = true;
    Q_EMIT changed();
    return true;
}

void MemorySpaceScreenState::trashLeave()
{
    if (m_overTrash) {
        m_overTrash = false;
        Q_EMIT changed();
    }
}

void MemorySpaceScreenState::clearDrag()
{
    m_draggedIndex.reset();
    m_dragTargetIndex.reset();
    m_overTrash = false;
    m_dragged.reset();
}

MemorySpaceScreenState::DragOutcome MemorySpaceScreenState::endDrag()
{
    DragOutcome outcome = DragOutcome::None;
    const MemoryRecord dragged = m_dragged;
    if (m_overTrash && dragged) {
        clearDrag();
        removeMemoryFromDrag(dragged);
        outcome = DragOutcome::Removed;
    } else if (m_dragTargetIndex && m_draggedIndex && *m_dragTargetIndex != *m_draggedIndex) {
        const int from = *m_draggedIndex;
        const int to = *m_dragTargetIndex;
        const MemoryTab tab = m_dragTab;
        clearDrag();
        performDrag(from, to, tab);
        outcome = DragOutcome::Moved;
    }
    clearDrag();
    Q_EMIT changed();
    return outcome;
}

void MemorySpaceScreenState::performDrag(int from, int to, MemoryTab tab)
{
    if (from == to)
        return;
    const MemoryRecord dragged = recordAt(tab, from);
    const MemoryRecord target = recordAt(tab, to);
    const qsizetype fromAt = dragged ? m_original.indexOf(dragged) : -1;
    const qsizetype toAt = target ? m_original.indexOf(target) : -1;
    if (fromAt < 0 || toAt < 0)
        return;
    QList<MemoryRecord> next = m_original;
    next.removeAt(fromAt);
    next.insert(toAt, dragged);
    const qsizetype n = next.size();
    for (qsizetype i = 0; i < n; ++i)
        next[i]->insert(QLatin1String("memoryOrder"), static_cast<qint64>(n - i));
    m_draggedIndex.reset();
    m_dragTargetIndex.reset();
    setOriginal(next);
    saveOriginal();
    sendOrder(next);
}

void MemorySpaceScreenState::sendOrder(const QList<MemoryRecord> &list)
{
    const std::optional<QString> key = memoryKey();
    if (!m_services.memory || !m_services.chat || !key)
        return;
    QList<MemoryOrderSender::Entry> entries;
    entries.reserve(list.size());
    for (const MemoryRecord &r : list) {
        const auto id = idOf(*r);
        const auto order = MemoryOrder::orderValue(*r);
        if (id && order)
            entries.append({*id, *order});
    }
    m_services.memory->orderSender(*key)->send(m_services.chat, std::move(entries));
}

// --- removal -----------------------------------------------------------------------------

void MemorySpaceScreenState::removeMemoryFromDrag(const MemoryRecord &record)
{
    if (!record)
        return;
    const auto id = idOf(*record);
    if (!id)
        return;
    const QString removed = *id;
    QList<MemoryRecord> next = m_original;
    next.removeIf([&removed](const MemoryRecord &r) { return idOf(*r) == removed; });
    setOriginal(std::move(next));
    if (m_services.chat)
        clearServerFlag(m_services.chat, removed, false);
    saveOriginal();
    clearConversationFlags(m_services.storage, conversationId(), {removed});
}

QCoro::Task<> MemorySpaceScreenState::removeFromMemory(MemoryRecord record)
{
    if (!record)
        co_return;
    const auto id = idOf(*record);
    if (!id)
        co_return;
    const QJsonValue serverValue = record->value(QLatin1String("serverId"));
    const QString serverId =
        serverValue.isString() && !serverValue.toString().isEmpty() ? serverValue.toString() : *id;
    const QSet<QString> ids{*id, serverId};
    m_removingIds.unite(ids);
    Q_EMIT changed();

    // What the data steps need, taken now: they finish when the screen has
    // closed during the fade.
    QPointer<MemorySpaceScreenState> self(this);
    const std::optional<QString> key = memoryKey();
    const std::optional<QString> conversation = conversationId();
    const QPointer<LocalStorageService> storage = m_services.storage;
    const std::shared_ptr<ChatService> chat = m_services.chat;

    co_await TimeScale::sleep(kFade);

    if (self) {
        QList<MemoryRecord> next = m_original;
        next.removeIf([&ids](const MemoryRecord &r) { return matchesAny(*r, ids); });
        m_removingIds.subtract(ids);
        setOriginal(std::move(next));
    }
    if (chat)
        clearServerFlag(chat, serverId, true);
    if (key && storage) {
        if (self) {
            self->saveOriginal();
        } else {
            QList<QJsonObject> stored = storage->loadMemories(*key);
            stored.removeIf([&ids](const QJsonObject &r) { return matchesAny(r, ids); });
            storage->saveMemories(*key, stored, kOrigin);
        }
    }
    clearConversationFlags(storage, conversation, ids);
    if (self)
        Q_EMIT self->memoryRemoved();
}

// --- what the cards open ------------------------------------------------------------------

std::optional<MemorySpaceScreenState::ViewerOpening>
MemorySpaceScreenState::imagePreviewFor(const MemoryRecord &record) const
{
    if (!record)
        return std::nullopt;
    ViewerOpening opening;
    std::optional<int> index;
    const auto tappedId = idOf(*record);
    for (const MemoryRecord &r : m_image) {
        QJsonObject copy = *r;
        copy.insert(QLatin1String("fileType"), QStringLiteral("image"));
        copy.insert(QLatin1String("localFilePath"), r->value(QLatin1String("filePath")));
        if (!index && (r == record || (tappedId && idOf(*r) == tappedId)))
            index = static_cast<int>(opening.mediaList.size());
        opening.mediaList.append(copy);
    }
    if (!index)
        return std::nullopt;
    opening.initialIndex = *index;
    return opening;
}

MemorySpaceScreenState::VideoOpening MemorySpaceScreenState::videoPlayerFor(const MemoryRecord &record) const
{
    VideoOpening opening;
    const auto tappedId = record ? idOf(*record) : std::nullopt;
    std::optional<int> index;
    for (const MemoryRecord &r : m_original) {
        const QString type = textOf(r->value(QLatin1String("fileType"))).toLower();
        if (!(type == QLatin1String("video") || type.startsWith(QLatin1String("video/"))))
            continue;
        QJsonObject copy = *r;
        copy.insert(QLatin1String("fileType"), QStringLiteral("video"));
        copy.insert(QLatin1String("localFilePath"), r->value(QLatin1String("filePath")));
        if (!index && tappedId && idOf(*r) == tappedId)
            index = static_cast<int>(opening.viewer.mediaList.size());
        opening.viewer.mediaList.append(copy);
    }
    if (opening.viewer.mediaList.isEmpty())
        return opening;
    opening.viewer.initialIndex = index.value_or(0);
    const QString path =
        textOf(opening.viewer.mediaList.at(opening.viewer.initialIndex).value(QLatin1String("filePath")));
    opening.outcome = !path.isEmpty() && QFileInfo(path).isFile() ? VideoOpening::Open : VideoOpening::FileMissing;
    return opening;
}

MemorySpaceScreenState::FileOpening MemorySpaceScreenState::fileOpeningFor(const QJsonObject &record, bool audio)
{
    const AppLocalizations t = AppLocalizations::of();
    FileOpening opening;
    opening.audio = audio;
    opening.path = textOf(record.value(QLatin1String("filePath")));
    if (opening.path.isEmpty() || !QFileInfo(opening.path).isFile()) {
        const bool remote = present(record.value(QLatin1String("fileUrl")));
        if (audio)
            opening.missingText = remote ? t.audioFileNeedDownload() : t.audioFileNotExists();
        else
            opening.missingText = remote ? t.fileNeedDownload() : t.fileNotExists();
    }
    return opening;
}

QString MemorySpaceScreenState::FileOpening::cannotOpenText(const QString &message) const
{
    const AppLocalizations t = AppLocalizations::of();
    const QString reason = message.isEmpty() ? t.unknownError() : message;
    return audio ? t.cannotPlayAudio(reason) : t.cannotOpenFile(reason);
}

QString MemorySpaceScreenState::FileOpening::failedText(const QString &error) const
{
    const AppLocalizations t = AppLocalizations::of();
    return (audio ? t.playAudioFailed() : t.openFileFailed()) + QStringLiteral(": ") + error;
}

QString MemorySpaceScreenState::formatTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString MemorySpaceScreenState::formatTimestamp(const QJsonValue &value, const QDateTime &now)
{
    const AppLocalizations t = AppLocalizations::of();
    QDateTime time;
    if (value.isDouble())
        time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value.toDouble()));
    else if (value.isString())
        time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return t.unknownTime();
    const qint64 ms = time.msecsTo(now);
    const qint64 days = ms / 86400000;
    const qint64 hours = ms / 3600000;
    const qint64 minutes = ms / 60000;
    if (days == 0) {
        if (hours != 0)
            return t.hoursAgo(static_cast<int>(hours));
        if (minutes != 0)
            return t.minutesAgo(static_cast<int>(minutes));
        return t.justNow();
    }
    if (days == 1)
        return t.yesterday() + QLatin1Char(' ') + formatTime(time);
    if (days < 7)
        return t.daysAgo(static_cast<int>(days));
    // Local date and clock: a stored UTC time shown at UTC's clock would show the wrong hour.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
