// Removing a memory: by the trash at once, after the dialog once its card
// has faded; from the lists, the stored list, the server's flag and the
// stored conversation.
#include <QPointer>

#include "api/chat_service.h"
#include "memory/memory_space_local.h"
#include "memory/memory_space_screen_state.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;
using MemorySpaceLocal::kOrigin;
using MemorySpaceLocal::log;
using RecordField::idOf;

namespace {

constexpr auto kFade = 300ms;

// Either id is enough, so a record is found by its local id or by its server id. A record with
// neither matches nothing, whatever the set holds.
bool matchesAny(const QJsonObject &record, const QSet<QString> &ids)
{
    const auto id = idOf(record);
    const auto serverId = ChatMessage::idText(record.value(MessageKey::serverId));
    return (id && ids.contains(*id)) || (serverId && ids.contains(*serverId));
}

// The server forgets the memory flag; failures are logged, those saying the
// message is gone only when asked to.
QCoro::Task<> clearServerFlag(std::shared_ptr<ChatService> chat, QString id, bool quietWhenGone)
{
    // Callers drop the task without awaiting it, so a failure has to end here: nobody else would
    // see the exception. The service is passed as a shared pointer by value, which keeps it alive
    // until the request is answered.
    try {
        co_await chat->toggleMessageMemory(id, false);
    } catch (const std::exception &e) {
        const QString text = AppError::textOf(e);
        const bool gone = text.contains(QStringLiteral("不存在")) || text.contains(QLatin1String("not found"))
                          || text.contains(QLatin1String("404"));
        // With quietWhenGone set, an error text holding "404" is not logged, as there is no flag
        // left to clear; without it the same text is logged. Other errors are logged in both
        // cases.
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
            // Nothing is written back unless at least one message matched, which spares a save
            // when the memory has no message in this conversation.
            if (matchesAny(m, ids)) {
                m.insert(MessageKey::isMemory, false);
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

bool MemorySpaceScreenState::isRemoving(const MemoryRecord &record) const
{
    if (!record || m_removingIds.isEmpty())
        return false;
    return matchesAny(*record, m_removingIds);
}

void MemorySpaceScreenState::removeMemoryFromDrag(const MemoryRecord &record)
{
    if (!record)
        return;
    const auto id = idOf(*record);
    if (!id)
        return;
    const QString removed = *id;
    QList<MemoryRecord> next = m_original;
    // Records without an id compare unequal and stay. Several records with the same id all go.
    next.removeIf([&removed](const MemoryRecord &r) { return idOf(*r) == removed; });
    // Must come before saveOriginal, which writes whatever m_original holds at that moment.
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
    const QJsonValue serverValue = record->value(MessageKey::serverId);
    const QString serverId =
        serverValue.isString() && !serverValue.toString().isEmpty() ? serverValue.toString() : *id;
    // The id the server knows may differ from the local one: `id` "local_7" with `serverId` "42"
    // gives the set {"local_7", "42"} and a server call for "42". Without a non-empty text in
    // `serverId` both are `id`, and the set has one entry.
    const QSet<QString> ids{*id, serverId};
    // Filled before the signal, so that a listener asking isRemoving already gets true and can
    // begin the fade.
    m_removingIds.unite(ids);
    Q_EMIT changed();

    // What the data steps need, taken now: they finish when the screen has
    // closed during the fade.
    QPointer<MemorySpaceScreenState> self(this);
    const std::optional<QString> key = memoryKey();
    const std::optional<QString> conversation = conversationId();
    // The storage is not owned here and may go away during the fade, hence the QPointer; the chat
    // service is held by a shared pointer instead.
    const QPointer<LocalStorageService> storage = m_services.storage;
    const std::shared_ptr<ChatService> chat = m_services.chat;

    co_await TimeScale::sleep(kFade);

    // From here on members may be touched only when self is still set. The list is read again
    // after the wait, so changes that came during the fade are kept.
    if (self) {
        QList<MemoryRecord> next = m_original;
        next.removeIf([&ids](const MemoryRecord &r) { return matchesAny(*r, ids); });
        // Taken out before setOriginal emits its signal, so one update shows both the shorter list
        // and the end of the fade.
        m_removingIds.subtract(ids);
        setOriginal(std::move(next));
    }
    if (chat)
        clearServerFlag(chat, serverId, true);
    if (key && storage) {
        if (self) {
            self->saveOriginal();
        } else {
            // With the screen closed there is no m_original to save, so the same filter runs on
            // the stored list instead.
            QList<QJsonObject> stored = storage->loadMemories(*key);
            stored.removeIf([&ids](const QJsonObject &r) { return matchesAny(r, ids); });
            storage->saveMemories(*key, stored, kOrigin);
        }
    }
    clearConversationFlags(storage, conversation, ids);
    if (self)
        Q_EMIT self->memoryRemoved();
}
