/*
 * Holds the full memory list of one conversation and derives from it what each tab shows. A new
 * list goes in through setOriginal, which hands over to categorizeMemories; that applies the
 * search text, splits the result by kind and emits one change signal. A new search text takes the
 * same path without touching the full list. Starting connects the chat and storage signals first,
 * then loads the local list and syncs it with the server. A group id takes precedence over a
 * device id, both for the storage key and for the conversation id.
 */
#include "memory/memory_space_screen_state.h"

#include <algorithm>

#include "memory/memory_space_local.h"
#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "models/record_fields.h"
#include "platform/preferences_store.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"

using MemorySpaceLocal::kOrigin;
using MemorySpaceLocal::log;
using RecordField::idOf;
using RecordField::plainText;

namespace {

// Copies the records' values, so a later change in place to a shared record does not reach the
// list handed to storage.
QList<QJsonObject> plainList(const QList<MemoryRecord> &records)
{
    QList<QJsonObject> out;
    out.reserve(records.size());
    for (const MemoryRecord &r : records)
        out.append(*r);
    return out;
}

} // namespace

// Empty ids become nullopt here, so the later tests of m_groupId and m_deviceId need not look for
// empty texts.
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
    // Connected before the load begins, so that an event arriving in the meantime is not missed.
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
    // The object may have been destroyed by the time the load returns, and the next call would use
    // it. The load goes first so that there is a list to show while the server is asked, and one
    // to keep if the request fails.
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
    // A group conversation needs nothing but the group id. A device conversation needs both ends,
    // so it has no id until this device's server record can be read.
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

// The word must be the whole type or be followed by a slash: " Image/PNG " is trimmed and gives
// Image, while "images" has an "s" after the word and falls through to File. An empty or blank
// type gives Text.
MemoryKind MemorySpaceScreenState::kindOf(const QJsonObject &record)
{
    const QString text = plainText(record.value(MessageKey::fileType));
    // Every open sorts every memory by kind: ASCII types (all in practice) are
    // compared in place; only others pay for a lower-cased copy.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QString lowered = ascii ? QString() : text.toLower();
    // The view borrows its characters from text or lowered, so both strings must stay alive as
    // long as it is used.
    const QStringView type = QStringView(ascii ? text : lowered).trimmed();
    const auto is = [type](QLatin1String word) {
        return type.startsWith(word, Qt::CaseInsensitive)
               && (type.size() == word.size() || type.at(word.size()) == QLatin1Char('/'));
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
    // The position stands in when there is no id, so such a key changes when the record moves.
    return QStringLiteral("memory_unknown_") + QString::number(position);
}

void MemorySpaceScreenState::setSearchQuery(const QString &query)
{
    m_searchQuery = query;
    categorizeMemories();
}

void MemorySpaceScreenState::categorizeMemories(const std::vector<MemoryKind> *kinds)
{
    if (m_searchQuery.isEmpty()) {
        m_all = m_original;
    } else {
        // Both sides are lower-cased, and a hit in either the text or the file name is enough.
        const QString needle = m_searchQuery.toLower();
        m_all.clear();
        for (const MemoryRecord &r : std::as_const(m_original)) {
            if (plainText(r->value(MessageKey::text)).toLower().contains(needle)
                || plainText(r->value(MessageKey::fileName)).toLower().contains(needle))
                m_all.append(r);
        }
    }
    m_text.clear();
    m_image.clear();
    m_video.clear();
    m_audio.clear();
    m_file.clear();
    // The given kinds are matched by index to m_original, so they hold only while m_all is that
    // same list. If a search cut three records to two, kinds[1] could belong to a dropped record;
    // kindOf is then asked for each record instead.
    if (kinds && (!m_searchQuery.isEmpty() || kinds->size() != size_t(m_all.size())))
        kinds = nullptr;
    // Appending in the order of m_all gives each category list the same relative order.
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        const MemoryRecord &r = m_all.at(i);
        switch (kinds ? (*kinds)[size_t(i)] : kindOf(*r)) {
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
    // Emitted after all the lists are rebuilt, so a listener does not read a half-filled set.
    Q_EMIT changed();
}

void MemorySpaceScreenState::setOriginal(QList<MemoryRecord> list, const std::vector<MemoryKind> *kinds)
{
    m_original = std::move(list);
    categorizeMemories(kinds);
}

void MemorySpaceScreenState::saveOriginal()
{
    const std::optional<QString> key = memoryKey();
    // Saves the full list, not m_all, so an active search does not drop the hidden memories from
    // storage.
    if (key && m_services.storage)
        m_services.storage->saveMemories(*key, plainList(m_original), kOrigin);
}
