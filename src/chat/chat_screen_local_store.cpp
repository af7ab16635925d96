// The conversation's file: the local load with its path repairs, the saves,
// the saves of other writers folded in, the reload of the memory flags and the
// poll for files the share sender stored.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "chat/chat_screen_state.h"
#include "config/debug_config.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "storage/file_cache_listing.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

// A key that must be text when present; anything else is a damaged record.
std::optional<QString> textKey(const QJsonObject &record, QLatin1String key)
{
    const QJsonValue v = record.value(key);
    if (!RecordField::present(v))
        return std::nullopt;
    if (!v.isString())
        throw std::runtime_error(std::string(key.data()) + " is not text");
    return v.toString();
}

} // namespace

// The visit of loaded records: their path repairs, and (for a list not
// reused) their ids and shapes, read in the same visit of each record.
struct ChatScreenState::LoadVisit
{
    explicit LoadVisit(const QString &cacheFolder) : cache(cacheFolder) {}

    FileCacheListing cache;
    QHash<QString, bool> exists;
    // The first row of each id among the visited records.
    QHash<QString, qsizetype> rows;
    std::vector<MessageShape> shapes;
    bool repaired = false;
    // What settleLoad still has to visit: rows [0, upTo).
    qsizetype upTo = 0;
    QByteArray stamp;

    bool fileExists(const QString &path)
    {
        auto it = exists.find(path);
        if (it == exists.end())
            it = exists.insert(path, QFileInfo(path).isFile());
        return *it;
    }

    // Rows [from, to) of `list`; `ids` reads ids and shapes too. The ids go
    // into `into`, the first row of each kept.
    void visit(ChatScreenState &state, QList<QJsonObject> &list, qsizetype from, qsizetype to, bool ids,
               QHash<QString, qsizetype> &into)
    {
        for (qsizetype i = from; i < to; ++i) {
            // Read through a const record: writing only where a key changes
            // keeps a reused list shared.
            const QJsonObject &m = std::as_const(list).at(i);
            // Each key is looked up once: on a long list the look-ups are
            // most of the visit.
            const QJsonValue fileType = m.value(MessageKey::fileType);
            if (ids) {
                if (const auto id = RecordField::idOf(m)) {
                    const qsizetype before = into.size();
                    qsizetype &row = into[*id];
                    if (into.size() != before)
                        row = i;
                }
                shapes[size_t(i)] = MessageShape::of(m, fileType);
            }
            if (!RecordField::present(fileType) && !RecordField::present(m, MessageKey::fileUrl)
                && !RecordField::present(m, MessageKey::fileName))
                continue;
            // A damaged record keeps its keys; the others are still repaired.
            try {
                const auto local = textKey(m, MessageKey::localFilePath);
                if (local && m.value(MessageKey::filePath) != QJsonValue(*local))
                    list[i].insert(MessageKey::filePath, *local);
                auto path = local ? local : textKey(m, MessageKey::filePath);
                const auto name = textKey(m, MessageKey::fileName);
                const auto url = textKey(m, MessageKey::fileUrl);
                if (path && name && cache.mayHold() && !fileExists(*path)) {
                    if (const auto found = cache.find(*name)) {
                        list[i].insert(MessageKey::filePath, *found);
                        exists.insert(*found, true);
                        repaired = true;
                        path = found;
                    }
                }
                if (m.value(MessageKey::isLocalSent).toBool(false) && url && path && fileExists(*path))
                    state.addToCache(state.absoluteFileUrl(*url), *path);
            } catch (const std::exception &e) {
                DebugConfig::errorPrint(QStringLiteral("修复文件路径失败: ") + QString::fromUtf8(e.what()));
            }
        }
    }
};

namespace {

// The newest records, which the first paint shows (with the rows built
// around it), visited before it; a row is at least some 40 px high.
constexpr qsizetype kRowsForFirstPaint = 200;

QSet<QString> idsOf(const QList<QJsonObject> &list)
{
    QSet<QString> ids;
    for (const QJsonObject &m : list) {
        if (const auto id = RecordField::idOf(m))
            ids.insert(*id);
    }
    return ids;
}

} // namespace

bool ChatScreenState::lastLoadStillHolds(const QByteArray &stamp) const
{
    // Any change of the list detaches it from the copy kept at the load.
    return !stamp.isEmpty() && stamp == m_lastLoad.stamp && !m_messages.isEmpty()
        && m_messages.constData() == m_lastLoad.list.constData() && m_messages.size() == m_lastLoad.list.size();
}

QCoro::Task<> ChatScreenState::loadLocalMessages()
{
    settled();
    // A reload would replace what the file still lacks.
    if (m_firstLoadDone && storedListIsBehind()) {
        Console::print(QStringLiteral("⚠️ 聊天消息尚未保存，保留内存中的消息，不重新加载: ") + conversationId());
        co_return;
    }
    ++m_loading;
    const QByteArray stamp = m_services.storage->conversationFileStamp(conversationId());
    const bool reuse = lastLoadStillHolds(stamp);
    QList<QJsonObject> loaded = reuse ? m_messages : m_services.storage->loadChatMessages(conversationId());
    if (m_disposed) {
        --m_loading;
        co_return;
    }

    const qsizetype count = loaded.size();
    // Only the first load comes before a first paint; a filter copies the
    // records it shows, so it needs them visited.
    const qsizetype later = !reuse && m_visitAfterPaint && !m_firstLoadDone && scrollController
            && !isFilterActive()
        ? std::max<qsizetype>(0, count - kRowsForFirstPaint)
        : 0;
    auto visit = std::make_shared<LoadVisit>(m_services.storage->getPermanentStoragePath()
                                             + QStringLiteral("/files_cache"));
    bool visitedAll = false;
    try {
        if (!reuse) {
            visit->rows.reserve(count - later);
            visit->shapes.resize(size_t(count));
        }
        visit->visit(*this, loaded, later, count, !reuse, visit->rows);
        visitedAll = true;
    } catch (const std::exception &e) {
        // Only an empty list is ever replaced by the old preference.
        DebugConfig::errorPrint(QStringLiteral("加载本地消息失败: ") + QString::fromUtf8(e.what()));
        if (loaded.isEmpty()) {
            const auto legacy = m_services.preferences->getString(PreferenceKey::chatMessagesPrefix + conversationId());
            const QJsonArray array = QJsonDocument::fromJson(legacy.value_or(QStringLiteral("[]")).toUtf8()).array();
            for (const QJsonValue &v : array) {
                if (v.isObject())
                    loaded.append(v.toObject());
            }
            visit->repaired = !loaded.isEmpty();
        }
    }
    const bool repaired = visit->repaired;

    if (reuse) {
        m_knownMessageIds = m_lastLoad.ids;
    } else if (visitedAll && later == 0) {
        // Every id is a key of the rows.
        m_knownMessageIds = MessageIdSet::keysOf(visit->rows);
    } else if (!visitedAll) {
        visit->rows.clear();
        visit->shapes.clear();
        m_knownMessageIds = idsOf(loaded);
    }
    knowDeletedIds();
    if (reuse && loaded.constData() == m_messages.constData()) {
        Q_EMIT messagesChanged();
    } else if (later > 0 && visitedAll) {
        // Until settled, the rows not visited count as the visited ones do on average.
        qint64 length = 0;
        for (qsizetype i = later; i < count; ++i)
            length += visit->shapes[size_t(i)].textLength;
        MessageShape typical;
        typical.textLength = int(length / (count - later));
        std::vector<MessageShape> shapes = visit->shapes;
        std::fill(shapes.begin(), shapes.begin() + later, typical);
        setMessages(std::move(loaded), std::move(shapes));
        visit->upTo = later;
        visit->stamp = stamp;
        m_pendingVisit = std::move(visit);
        if (!m_modelShowsFiltered)
            m_model->setUnsettledRows(int(later), [this] { settleLoad(); });
    } else {
        setMessages(std::move(loaded), std::move(visit->shapes), std::move(visit->rows));
        m_lastLoad = visitedAll ? LastLoad{m_messages, stamp, m_knownMessageIds} : LastLoad();
    }
    --m_loading;
    finishLoad();
    if (repaired)
        co_await saveMessages();
    if (!m_messages.isEmpty() && !hasInitiallyScrolled)
        startFirstScrollAfterLoad();
}

qsizetype ChatScreenState::unsettledRowOf(const QString &id) const
{
    return m_pendingVisit->rows.value(id, -1);
}

void ChatScreenState::settleLoad()
{
    const std::shared_ptr<LoadVisit> visit = std::exchange(m_pendingVisit, nullptr);
    if (!visit)
        return;
    m_model->setUnsettledRows(0, {});
    // The load saves what it repaired itself.
    visit->repaired = false;
    QHash<QString, qsizetype> rows;
    bool visitedAll = false;
    try {
        rows.reserve(m_messages.size());
        visit->visit(*this, m_messages, 0, visit->upTo, true, rows);
        // An id in both parts keeps its earlier row.
        for (auto it = visit->rows.cbegin(); it != visit->rows.cend(); ++it) {
            if (!rows.contains(it.key()))
                rows.insert(it.key(), it.value());
        }
        visitedAll = true;
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("加载本地消息失败: ") + QString::fromUtf8(e.what()));
    }
    if (visitedAll) {
        m_knownMessageIds = MessageIdSet::keysOf(rows);
        knowDeletedIds();
        m_index.clear();
        m_index.seed(std::move(rows), m_messages.size());
        m_lastLoad = LastLoad{m_messages, visit->stamp, m_knownMessageIds};
        if (!m_modelShowsFiltered)
            m_model->refineShapes(std::move(visit->shapes));
    } else {
        m_knownMessageIds = idsOf(m_messages);
        knowDeletedIds();
    }
    // No row visited here was drawn: the model settles before it hands one out.
    // The save waits for a turn of its own, as this may run inside a reader.
    if (visit->repaired) {
        QTimer::singleShot(0, this, [this] {
            if (m_mounted)
                saveMessages();
        });
    }
}

void ChatScreenState::knowDeletedIds()
{
    // The file no longer holds them, and the server still lists them.
    // Without any, the set stays on the rows' keys.
    if (const QSet<QString> deleted = m_services.storage->removedMessageIds(conversationId()); !deleted.isEmpty())
        m_knownMessageIds.unite(deleted);
}

void ChatScreenState::startFirstScrollAfterLoad()
{
    TimeScale::singleShot(100ms, this, [this] {
        if (!m_mounted || hasInitiallyScrolled)
            return;
        hasInitiallyScrolled = true;
        scrollToBottomWithRetry();
    });
}

void ChatScreenState::finishLoad()
{
    if (m_loading > 0)
        return;
    m_firstLoadDone = true;
    const auto saves = std::exchange(m_savesDuringLoad, {});
    for (const auto &[list, origin] : saves)
        foldSavedList(list, origin);
    if (std::exchange(m_saveAfterLoad, false))
        saveMessages();
}

QCoro::Task<> ChatScreenState::saveMessages()
{
    settled();
    m_lastLoad = LastLoad();
    // Before the first load ends the list is not the conversation yet.
    if (!m_firstLoadDone || m_loading > 0) {
        m_saveAfterLoad = true;
        co_return;
    }
    if (m_services.storage->saveChatMessages(conversationId(), m_messages, m_saveOrigin)) {
        if (saveRetryTimer) {
            saveRetryTimer->deleteLater();
            saveRetryTimer = nullptr;
            Console::print(QStringLiteral("✅ 之前未能保存的聊天消息已保存: ") + conversationId());
        }
        co_return;
    }
    QJsonArray array;
    for (const QJsonObject &m : std::as_const(m_messages))
        array.append(m);
    m_services.preferences->setString(PreferenceKey::chatMessagesPrefix + conversationId(),
                                      QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    // The stored file and its backup still hold the list before this save;
    // what is in memory goes with the next save, and with a retry of its own
    // should nothing else save.
    if (saveRetryTimer || !m_mounted)
        co_return;
    Console::print(QStringLiteral("⚠️ 聊天消息未能保存到磁盘，将在下次保存时写入: ") + conversationId());
    saveRetryTimer = TimeScale::startPeriodic(kSaveRetryInterval, this, [this] {
        if (m_mounted)
            saveMessages();
    });
}

void ChatScreenState::mergeIntoStoredConversation(const QList<QJsonObject> &records)
{
    LocalStorageService &storage = *m_services.storage;
    QList<QJsonObject> stored = storage.loadChatMessages(conversationId());
    QSet<QString> ids = idsOf(stored);
    const qsizetype before = stored.size();
    for (const QJsonObject &m : records) {
        const auto id = RecordField::idOf(m);
        if (id && (ids.contains(*id) || storage.messageRemoved(conversationId(), *id)))
            continue;
        if (id)
            ids.insert(*id);
        stored.append(m);
    }
    if (stored.size() == before)
        return;
    ChatMessage::sortByTimestamp(stored);
    storage.saveChatMessages(conversationId(), stored, m_saveOrigin);
}

bool ChatScreenState::storedListIsBehind()
{
    if (!saveRetryTimer)
        return false;
    saveMessages();
    return bool(saveRetryTimer);
}

void ChatScreenState::onConversationSaved(const QString &id, const QList<QJsonObject> &list, const QString &origin)
{
    if (id == conversationId())
        m_lastLoad = LastLoad();
    if (m_disposed || origin == m_saveOrigin || id != conversationId())
        return;
    if (!m_firstLoadDone || m_loading > 0) {
        m_savesDuringLoad.append({list, origin});
        return;
    }
    foldSavedList(list, origin);
}

void ChatScreenState::foldSavedList(const QList<QJsonObject> &list, const QString &origin)
{
    static const QLatin1String memoryKeys[] = {MessageKey::isMemory, MessageKey::isConvertedToMemory,
                                               MessageKey::convertedToMemoryAt, MessageKey::memoryOrder};
    if (origin == QLatin1String("memory")) {
        bool changed = false;
        for (const QJsonObject &stored : list) {
            const qsizetype i = indexOfMessage(MessageIdIndex::idOf(stored));
            if (i < 0)
                continue;
            const QJsonObject &mine = m_messages.at(i);
            if (std::all_of(std::begin(memoryKeys), std::end(memoryKeys),
                            [&](QLatin1String key) { return mine.value(key) == stored.value(key); }))
                continue;
            applyChange(i, [&stored](QJsonObject &m) {
                for (const QLatin1String key : memoryKeys) {
                    if (stored.contains(key))
                        m.insert(key, stored.value(key));
                    else
                        m.remove(key);
                }
            });
            changed = true;
        }
        if (changed)
            Q_EMIT messagesChanged();
    }
    QList<QJsonObject> lacking;
    for (const QJsonObject &stored : list) {
        const QString id = MessageIdIndex::idOf(stored);
        if (!id.isEmpty() && !containsMessage(id))
            lacking.append(stored);
    }
    if (lacking.isEmpty())
        return;
    const QList<QJsonObject> added = insertMessages(lacking);
    for (const QJsonObject &m : added)
        knownMessageIds().insert(MessageIdIndex::idOf(m));
    downloadReceivedFiles(added);
}

QCoro::Task<> ChatScreenState::refreshMessagesFromStorage()
{
    if (storedListIsBehind())
        co_return;
    try {
        const QList<QJsonObject> stored = m_services.storage->loadChatMessages(conversationId());
        if (!m_mounted || stored.isEmpty())
            co_return;
        struct Flags {
            bool memory;
            bool converted;
            QJsonValue at;
        };
        QHash<QString, Flags> flags;
        QSet<QString> newIds;
        for (const QJsonObject &m : stored) {
            const auto id = RecordField::idOf(m);
            if (!id)
                continue;
            const QJsonValue at = m.value(MessageKey::convertedToMemoryAt);
            flags.insert(*id, {m.value(MessageKey::isMemory) == QJsonValue(true),
                               m.value(MessageKey::isConvertedToMemory) == QJsonValue(true),
                               at.isString() ? at : QJsonValue()});
            if (!containsMessage(*id))
                newIds.insert(*id);
        }
        if (newIds.isEmpty()) {
            const qsizetype count = m_messages.size();
            bool changed = false;
            for (qsizetype i = 0; i < count; ++i) {
                const auto it = flags.constFind(MessageIdIndex::idOf(m_messages.at(i)));
                if (it == flags.constEnd())
                    continue;
                if ((m_messages.at(i).value(MessageKey::isMemory) == QJsonValue(true)) == it->memory)
                    continue;
                const Flags f = *it;
                applyChange(i, [&f](QJsonObject &m) {
                    m.insert(MessageKey::isMemory, f.memory);
                    m.insert(MessageKey::isConvertedToMemory, f.converted);
                    if (!f.at.isNull())
                        m.insert(MessageKey::convertedToMemoryAt, f.at);
                });
                changed = true;
            }
            if (changed)
                Q_EMIT messagesChanged();
            Console::print(QStringLiteral("✅ 已刷新聊天界面消息的记忆状态，检查了") + QString::number(count)
                           + QStringLiteral("条消息"));
        } else {
            setMessages(stored);
            QList<QJsonObject> fresh;
            for (const QJsonObject &m : stored) {
                if (const auto id = RecordField::idOf(m); id && newIds.contains(*id))
                    fresh.append(m);
            }
            downloadReceivedFiles(fresh);
        }
        forceRefreshFileStates();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("刷新消息记忆状态失败: ") + QString::fromUtf8(e.what()));
    }
}

void ChatScreenState::listenForSharedFiles()
{
    if (sharedFilesTimer)
        return;
    sharedFilesTimer = TimeScale::startPeriodic(2s, this, [this] {
        if (!m_mounted) {
            if (sharedFilesTimer)
                sharedFilesTimer->stop();
            return;
        }
        checkForNewSharedFiles();
    });
}

QCoro::Task<> ChatScreenState::checkForNewSharedFiles()
{
    PreferencesStore &prefs = *m_services.preferences;
    const auto time = prefs.getString(PreferenceKey::lastSharedFileTime);
    const auto group = prefs.getString(PreferenceKey::lastSharedFileGroup);
    if (!time || !group)
        co_return;
    if (m_conversation.value(ConversationKey::type).toString() != QLatin1String("group") || groupId() != *group)
        co_return;
    const QDateTime at = QDateTime::fromString(*time, Qt::ISODateWithMs);
    if (!at.isValid() || at.secsTo(now()) >= 5)
        co_return;
    QPointer<ChatScreenState> self(this);
    co_await loadLocalMessages();
    if (!self)
        co_return;
    prefs.remove(PreferenceKey::lastSharedFileTime);
    prefs.remove(PreferenceKey::lastSharedFileGroup);
    if (m_mounted)
        Q_EMIT stateChanged();
}

