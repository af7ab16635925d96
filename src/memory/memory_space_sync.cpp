// The local load of the memory list and the full sync with the server's
// memories, which the stored conversation follows too.
#include <QHash>

#include "api/chat_service.h"
#include "memory/memory_order.h"
#include "memory/memory_provider.h"
#include "memory/memory_space_local.h"
#include "memory/memory_space_screen_state.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/time_utils.h"

using MemorySpaceLocal::kOrigin;
using MemorySpaceLocal::log;
using RecordField::idOf;
using RecordField::isTrue;
using RecordField::present;

namespace {

constexpr int kSyncLimit = 1000;

// Accepts two reply shapes: `messages` inside a `data` object, or at the top level when `data` is
// not an object. A missing or non-array value gives an empty list, and elements that are not
// objects are skipped.
QList<QJsonObject> serverRecordsOf(const QJsonObject &reply)
{
    const QJsonValue data = reply.value(ResultKey::data);
    const QJsonValue messages =
        data.isObject() ? data.toObject().value(MessageKey::messages) : reply.value(MessageKey::messages);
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

} // namespace

// There is no co_await in the body, so the load and the replay of early events run through before
// the caller gets control back.
QCoro::Task<> MemorySpaceScreenState::loadLocalMemories()
{
    m_loading = true;
    Q_EMIT changed();
    const std::optional<QString> key = memoryKey();
    try {
        // Without a key or storage the list is empty, so the branch for a filled list can
        // dereference key without a test of its own.
        const QList<QJsonObject> stored =
            key && m_services.storage ? m_services.storage->loadMemories(*key) : QList<QJsonObject>();
        // Cleared before the list is set, so the signal from setOriginal already shows the loading
        // as finished.
        m_loading = false;
        if (!stored.isEmpty()) {
            // The same list as at the last opening (storage keeps it while its
            // file is unchanged) sorts and files as it did then.
            MemoryProvider *provider = m_services.memory;
            std::shared_ptr<const MemoryListLayout> layout = provider ? provider->layout(*key) : nullptr;
            // Comparing the address is enough because lists share their data: the layout keeps its
            // source alive, so that address cannot be reused by another list. Same address and
            // same size mean the same records, without comparing them one by one.
            if (!layout || layout->source.constData() != stored.constData() || layout->source.size() != stored.size()) {
                auto made = std::make_shared<MemoryListLayout>();
                made->source = stored;
                QList<const QJsonObject *> view;
                view.reserve(stored.size());
                for (const QJsonObject &r : stored)
                    view.append(&r);
                // The order holds positions in stored, and the kinds follow that order: with {2,
                // 0, 1}, kinds[0] is the kind of stored[2]. The view's pointers stay valid as
                // stored is not changed.
                made->order = MemoryOrder::sortedPositions(view);
                made->kinds.reserve(size_t(stored.size()));
                for (const qsizetype p : std::as_const(made->order))
                    made->kinds.push_back(kindOf(stored.at(p)));
                layout = made;
                if (provider)
                    provider->keepLayout(*key, layout);
            }
            // Records of their own, as the space changes them in place; made
            // in one block, which lives while any of them does.
            auto block = std::make_shared<std::vector<QJsonObject>>();
            block->reserve(size_t(stored.size()));
            for (const qsizetype p : std::as_const(layout->order))
                block->push_back(stored.at(p));
            QList<MemoryRecord> records;
            records.reserve(stored.size());
            // Each record shares ownership of the whole block but points at one element. The block
            // must not grow once these pointers are taken, since a reallocation would leave them
            // dangling.
            for (QJsonObject &r : *block)
                records.append(MemoryRecord(block, &r));
            // Records and kinds were both laid out by the same order, so index i means the same
            // memory in both.
            setOriginal(std::move(records), &layout->kinds);
        } else {
            Q_EMIT changed();
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 加载本地记忆失败: ") + AppError::textOf(e));
        m_loading = false;
        Q_EMIT changed();
    }
    // Set after a failed load too, so events are not held back for good, and set before the
    // replay, since events are held until this is true.
    m_loaded = true;
    // Events that came meanwhile apply to the loaded list, never to an empty one.
    if (const qsizetype dropped = std::exchange(m_earlyDropped, 0))
        log(QStringLiteral("⚠️ 加载前的记忆事件过多，已舍弃最早的%1条，由完整同步补上").arg(dropped));
    // The queue is emptied before the loop, which then walks a list of its own that handlers
    // cannot change.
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
        // A copy of the shared pointer keeps the service alive during the request, even if this
        // object is destroyed meanwhile. A missing service is thrown as an error to end in the
        // same log as a failed request.
        const std::shared_ptr<ChatService> chat = m_services.chat;
        if (!chat)
            throw AppError(QStringLiteral("没有聊天服务"));
        // The ids are copied into the coroutine, so the request does not refer to members that may
        // be gone before it ends.
        const std::optional<QString> groupId = m_groupId;
        const std::optional<QString> deviceId = m_deviceId;
        const QJsonObject reply = co_await chat->getMemoryMessages(groupId, deviceId, kSyncLimit);
        if (!self) {
            log(QStringLiteral("页面已关闭，放弃记忆同步结果"));
            co_return;
        }
        const QList<QJsonObject> server = serverRecordsOf(reply);
        log(QStringLiteral("🔄 服务器记忆: ") + QString::number(server.size()) + QStringLiteral("条"));
        // An empty answer clears the lists on show and returns before any save, so the stored list
        // and the stored conversation are left as they were.
        if (server.isEmpty()) {
            setOriginal({});
            co_return;
        }
        const std::optional<QString> conversation = conversationId();
        // The reply cannot be merged without the conversation, so the locally loaded list stays on
        // show.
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
            // For a repeated id the first one sets the place and the last one the content: ids 5,
            // 7, 5 give serverIds [5, 7], with byId holding the second record of 5.
            if (!byId.contains(*id))
                serverIds.append(*id);
            byId.insert(*id, r);
        }
        // Beyond a full page the server's list says nothing about a memory.
        const bool fullPage = server.size() >= kSyncLimit;

        // The stored conversation follows the server's flags.
        QList<QJsonObject> updated;
        // A failure here is caught on its own, so the memory list below is still built.
        try {
            const QList<QJsonObject> stored = storage ? storage->loadChatMessages(*conversation) : QList<QJsonObject>();
            QList<QJsonObject> mapped;
            mapped.reserve(stored.size() + serverIds.size());
            QSet<QString> carried;
            bool changedAny = false;
            for (const QJsonObject &m : stored) {
                const auto id = idOf(m);
                // Messages without an id cannot be compared with the server's, so they pass
                // through unchanged.
                if (!id) {
                    mapped.append(m);
                    continue;
                }
                carried.insert(*id);
                const bool flagged = isTrue(m.value(MessageKey::isMemory));
                QJsonObject copy = m;
                if (byId.contains(*id)) {
                    // A message already flagged keeps its own conversion time. A newly flagged one
                    // takes the server's, or the current time if the server gives none.
                    if (!flagged) {
                        copy.insert(MessageKey::isMemory, true);
                        copy.insert(MessageKey::isConvertedToMemory, true);
                        const QJsonValue at = byId.value(*id).value(MessageKey::convertedToMemoryAt);
                        copy.insert(MessageKey::convertedToMemoryAt,
                                    present(at) ? at : QJsonValue(TimeUtils::nowLocalIso()));
                        changedAny = true;
                    }
                } else if (flagged) {
                    // A flag is taken back only when its absence from the reply means something.
                    // With 999 records the reply is below the limit and a missing id loses its
                    // flag; with 1000 there may be more on the server, so it is kept. Local and
                    // temporary ids are kept in either case.
                    if (!isLocalOnly(*id) && !fullPage) {
                        copy.insert(MessageKey::isMemory, false);
                        copy.insert(MessageKey::isConvertedToMemory, false);
                        changedAny = true;
                    }
                } else {
                    // Writes an explicit false where the flag was missing. That alone does not
                    // count as a change, so it reaches storage only together with a real one.
                    copy.insert(MessageKey::isMemory, false);
                }
                mapped.append(copy);
            }
            // Each missing memory is put at the front, so they end up in reverse: [9, 8] both
            // missing makes the conversation begin with 8, 9.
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
            // Assigned before the save, so that if writing fails the list below still works from
            // the merged messages.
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
            // An empty result means that the merge failed or found nothing, so the conversation is
            // read again if there is a storage.
            const QList<QJsonObject> source =
                !updated.isEmpty() || !storage ? updated : storage->loadChatMessages(*conversation);
            QSet<QString> taken;
            for (const QJsonObject &r : source) {
                const auto id = idOf(r);
                if (!id)
                    continue;
                // Noted before the tests below, so a record refused for an explicit false is not
                // brought back by the loop over the server's ids.
                carried.insert(*id);
                // The server decides what is shown: a message flagged locally but absent from the
                // reply is logged and left out, even when its stored flag was kept above.
                if (!byId.contains(*id)) {
                    if (isTrue(r.value(MessageKey::isMemory)))
                        log(QStringLiteral("记忆不在服务器列表中，不显示: ") + *id);
                    continue;
                }
                const QJsonValue flag = r.value(MessageKey::isMemory);
                // Only an explicit false refuses the record; a missing flag passes because the
                // server lists the id. Of several messages with the same id the first is taken.
                if ((flag.isBool() && !flag.toBool()) || taken.contains(*id))
                    continue;
                taken.insert(*id);
                const QJsonObject &serverRecord = byId[*id];
                QJsonObject copy = r;
                copy.insert(MessageKey::isMemory, true);
                copy.insert(MessageKey::isConvertedToMemory, true);
                // The server's conversion time comes first, then the message's own, then its
                // creation time and timestamp. The current time is the last resort, so the field
                // is always filled.
                copy.insert(MessageKey::convertedToMemoryAt,
                            RecordField::firstPresentOr({serverRecord.value(MessageKey::convertedToMemoryAt),
                                                         r.value(MessageKey::convertedToMemoryAt),
                                                         r.value(MessageKey::createdAt),
                                                         r.value(MessageKey::timestamp)},
                                                        TimeUtils::nowLocalIso()));
                // Without an order from the server, any order the message already has stays in
                // place.
                if (present(serverRecord.value(MessageKey::memoryOrder)))
                    copy.insert(MessageKey::memoryOrder, serverRecord.value(MessageKey::memoryOrder));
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
            converted->insert(MessageKey::convertedToMemoryAt,
                              RecordField::firstPresentOr({serverRecord.value(MessageKey::convertedToMemoryAt),
                                                           serverRecord.value(MessageKey::createdAt),
                                                           serverRecord.value(MessageKey::timestamp)},
                                                          TimeUtils::nowLocalIso()));
            const auto record = std::make_shared<QJsonObject>(*converted);
            qsizetype at = built.size();
            // Higher orders come first, so the record goes before the first one with an equal,
            // lower or missing order. With orders 30, 20 and none, a new 25 lands at index 1 and a
            // new 10 at index 2, ahead of the unordered record.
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
        // Sorts both sources together, so the places found above are a starting order and not the
        // final one.
        MemoryOrder::sort(built);

        // The count is logged here because the move below takes the list's content away.
        log(QStringLiteral("✅ 记忆同步完成: ") + QString::number(built.size()) + QStringLiteral("条"));
        // The list is set before it is saved, as saveOriginal writes m_original.
        setOriginal(std::move(built));
        saveOriginal();
    } catch (const std::exception &e) {
        // A failed request ends here with the previous list untouched, so what was loaded locally
        // stays on show.
        log(QStringLiteral("❌ 记忆同步失败: ") + AppError::textOf(e));
    }
}
