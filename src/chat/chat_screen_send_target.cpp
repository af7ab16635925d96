/*
 * Applies what a sender reports to one ChatScreenState. A record is appended first, progress
 * changes it in place, and the outcome may replace its local id with the server's. Appends and
 * outcomes mark the conversation dirty and start a 100 ms timer that ends in flush(). The state's
 * dispose() calls flush() itself before it detaches this target from the sender.
 */
#include "chat/chat_screen_send_target.h"

#include "chat/chat_composer.h"
#include "chat/chat_screen_state.h"
#include "chat/thumbnail_queue.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "storage/thumbnail_cache.h"
#include "utils/time_scale.h"

ChatScreenSendTarget::ChatScreenSendTarget(ChatScreenState &state, ChatComposer &composer)
    : QObject(&state),
      m_state(state),
      m_composer(composer),
      m_save(TimeScale::makeTimer(std::chrono::milliseconds(100), this, [this] { flush(); }))
{
}

void ChatScreenSendTarget::flush()
{
    if (!m_dirty)
        return;
    // Cleared before the save, so a change made while it runs is marked again. Stopping the timer
    // matters when flush() is called early.
    m_dirty = false;
    m_save->stop();
    m_state.saveMessages();
}

void ChatScreenSendTarget::saveSoon()
{
    m_dirty = true;
    // A running timer is not restarted, so steady changes cannot put the save off: those at 0, 40
    // and 80 ms are stored at about 100 ms.
    if (!m_save->isActive())
        m_save->start();
}

void ChatScreenSendTarget::appendMessage(const QJsonObject &record)
{
    m_state.insertMessages({record});
    // A sent video's still, under its local path, where its tile looks.
    const QString path = record.value(MessageKey::filePath).toString();
    ThumbnailQueue *stills = m_state.thumbnails();
    if (stills && record.value(MessageKey::fileType).toString() == QLatin1String("video") && !path.isEmpty())
        stills->addThumbnailGenerationTask(path, QString(), QStringLiteral("video"),
                                           record.value(MessageKey::id).toString(), m_state.now());
    saveSoon();
    m_state.smoothScrollToBottom();
}

// Returns false when the record is no longer listed. Without a serverId only the change is applied
// and the local id stays.
bool ChatScreenSendTarget::applyOutcome(const QString &id, const std::optional<QString> &serverId, const Change &change)
{
    if (!m_state.containsMessage(id))
        return false;
    // Equal ids are left out, or the loop would remove the very record to be updated. With local
    // id a1 and server id 57, a listed 57 is removed and a1 then becomes 57.
    if (serverId && *serverId != id) {
        // The echo came before the reply: the sent record takes its place.
        while (m_state.containsMessage(*serverId))
            m_state.removeMessage(*serverId);
        // The echo may still be waiting for its batch, which would bring it to the list again.
        m_state.pendingMessages.removeIf(
            [&](const QJsonObject &m) { return RecordField::idOf(m) == *serverId; });
    }
    // The change runs first, so the id and isMe written after it win.
    m_state.updateMessage(id, [&](QJsonObject &record) {
        change(record);
        if (serverId) {
            record.insert(MessageKey::id, *serverId);
            record.insert(MessageKey::isMe, true);
        }
    });
    // An echo that comes later now stops at the id test in handleIncomingMessage().
    if (serverId) {
        m_state.processedMessageIds.insert(*serverId);
        m_state.processedMessageTimes.insert(*serverId, m_state.now());
    }
    saveSoon();
    return true;
}

// Starts no save of its own; the new values are stored with the next one.
bool ChatScreenSendTarget::updateProgress(const QString &id, const Change &change)
{
    return m_state.updateMessage(id, change);
}

bool ChatScreenSendTarget::memoryMode() const
{
    return m_composer.memoryMode();
}

void ChatScreenSendTarget::showNotice(const ChatNotice &notice)
{
    m_state.showNotice(notice);
}

void ChatScreenSendTarget::rememberFilePath(const QString &absoluteUrl, const QString &path)
{
    m_state.addToCache(absoluteUrl, path);
}

void ChatScreenSendTarget::keepImagePreview(const QString &key, const QByteArray &png)
{
    if (ThumbnailCache *cache = m_state.services().thumbnails)
        cache->insert(key, png);
}
