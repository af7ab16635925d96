#include "chat/chat_screen_state.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "api/chat_service.h"
#include "api/message_actions_service.h"
#include "chat/attachment_intake.h"
#include "chat/chat_composer.h"
#include "chat/chat_screen_key_manager.h"
#include "chat/chat_screen_send_target.h"
#include "chat/chat_sender.h"
#include "config/app_config.h"
#include "config/debug_config.h"
#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "models/realtime_event.h"
#include "platform/clipboard.h"
#include "platform/preferences_store.h"
#include "realtime/websocket_service.h"
#include "storage/file_hash_map.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

const QLatin1String kId("id");
const QLatin1String kTimestamp("timestamp");
const QLatin1String kFileUrl("fileUrl");
const QLatin1String kFileName("fileName");
const QLatin1String kFileType("fileType");
const QLatin1String kFilePath("filePath");
const QLatin1String kLocalFilePath("localFilePath");
const QLatin1String kIsMe("isMe");

constexpr QRgb kBlue = 0xFF1E88E5;
constexpr QRgb kRed = 0xFFE53935;

bool present(const QJsonObject &record, QLatin1String key)
{
    const QJsonValue v = record.value(key);
    return !v.isNull() && !v.isUndefined();
}

// A key that must be text when present; anything else is a damaged record.
std::optional<QString> textKey(const QJsonObject &record, QLatin1String key)
{
    const QJsonValue v = record.value(key);
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    if (!v.isString())
        throw std::runtime_error(std::string(key.data()) + " is not text");
    return v.toString();
}

std::optional<qint64> instantOf(const QJsonObject &message)
{
    const QJsonValue ts = message.value(kTimestamp);
    if (!ts.isString())
        return std::nullopt;
    const auto parsed = TimeUtils::parseToLocal(ts.toString());
    if (!parsed)
        return std::nullopt;
    return parsed->toMSecsSinceEpoch();
}

// The file cache's names, listed once per load and only when a record needs
// them. A stored copy is named base + "_" + 8 key characters + extension
// (FileHashMap::storedName); each listed name is filed under that form with
// the key masked, so a record finds its copy by its own name's form alone.
class CacheListing
{
public:
    explicit CacheListing(QString folder) : m_folder(std::move(folder)) {}

    // False when the folder holds no file: nothing can be found in it, and
    // no record's own path needs checking.
    bool mayHold()
    {
        if (!m_mayHold)
            m_mayHold = QDirIterator(m_folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).hasNext();
        return *m_mayHold;
    }

    // The cached copy's path for a message's file name, or nothing.
    std::optional<QString> find(const QString &fileName)
    {
        const QString bare = FileHashMap::safeFileName(fileName);
        list();
        if (m_names.contains(bare))
            return m_folder + QLatin1Char('/') + bare;
        const auto it = m_byForm.constFind(FileHashMap::storedName(bare, mask()));
        if (it == m_byForm.constEnd())
            return std::nullopt;
        return m_folder + QLatin1Char('/') + *it;
    }

private:
    static QString mask() { return QString(8, QChar(0x1)); }

    static bool keyLike(QStringView part)
    {
        if (part.size() != 8)
            return false;
        for (QChar c : part) {
            if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || c == QLatin1Char('_')))
                return false;
        }
        return true;
    }

    void file(const QString &name, qsizetype keyAt)
    {
        if (keyAt < 1 || name.at(keyAt - 1) != QLatin1Char('_') || !keyLike(QStringView(name).mid(keyAt, 8)))
            return;
        const QString form = name.left(keyAt) + mask() + name.mid(keyAt + 8);
        if (!m_byForm.contains(form))
            m_byForm.insert(form, name);
    }

    void list()
    {
        if (m_listed)
            return;
        m_listed = true;
        const QDir dir(m_folder);
        if (!dir.exists())
            return;
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            m_names.insert(name);
            // The key stands before the extension, or at the end of a name without one.
            file(name, name.size() - 8);
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot > 0)
                file(name, dot - 8);
        }
    }

    QString m_folder;
    bool m_listed = false;
    std::optional<bool> m_mayHold;
    QSet<QString> m_names;
    QHash<QString, QString> m_byForm;
};

int g_stateSerial = 0;

} // namespace

ChatScreenState::ChatScreenState(ConversationRecord conversation, Services services, QObject *parent)
    : QObject(parent), m_conversation(std::move(conversation)), m_services(std::move(services))
{
    Q_ASSERT(m_services.storage && m_services.preferences);
    m_serverBaseUrl = m_services.serverBaseUrl.isEmpty() ? AppConfig::instance().serverBaseUrl : m_services.serverBaseUrl;
    m_saveOrigin = QStringLiteral("chat#") + QString::number(++g_stateSerial);
    m_chatService = m_services.chat ? m_services.chat
                                    : std::make_shared<ChatService>(m_serverBaseUrl + QStringLiteral("/api"),
                                                                    m_services.preferences, m_services.http);
    m_actions = m_services.actions ? m_services.actions
                                   : std::make_shared<MessageActionsService>(m_services.clipboard, m_services.preferences,
                                                                             m_serverBaseUrl);
    m_model = new ChatMessageListModel(this);
    resetModel();
    batchTimer = TimeScale::makeTimer(kBatchDelay, this, [this] { processPendingMessages(); });
    setUpDownloads();
    m_storageSubscription = connect(m_services.storage, &LocalStorageService::conversationSaved, this,
                                    &ChatScreenState::onConversationSaved, Qt::DirectConnection);

    m_composer = new ChatComposer(this);
    m_sender = m_services.sender ? m_services.sender
                                 : std::make_shared<ChatSender>(m_chatService, *m_services.storage,
                                                                *m_services.preferences,
                                                                ChatSender::Options{m_serverBaseUrl});
    m_sendTarget = new ChatScreenSendTarget(*this, *m_composer);
    m_intake = new AttachmentIntake(
        *m_composer, m_services.clipboard ? *m_services.clipboard : Clipboard::instance(),
        [this](const SendNotice &notice) { m_sendTarget->showNotice(notice); }, this);
    m_intake->setSendFile([this](QString path, QString name) {
        return m_sender->sendFileMessage(SendDestination{conversationId(), groupId().value_or(QString())}, path,
                                         name);
    });
    setUpActions();
    connect(m_composer, &ChatComposer::changed, this, [this] {
        canSend = m_composer->canSend();
        showAttachmentArea = m_composer->showAttachmentArea();
        memoryMode = m_composer->memoryMode();
        Q_EMIT stateChanged();
    });
}

QCoro::Task<> ChatScreenState::sendMessageWithFiles()
{
    std::optional<ChatComposer::Draft> draft = m_composer->take();
    if (!draft)
        co_return;
    const std::shared_ptr<ChatSender> sender = m_sender;
    const SendDestination to{conversationId(), groupId().value_or(QString())};
    co_await sender->sendMessageWithFiles(to, *draft);
}

bool ChatScreenState::performCancelTransfer(const QString &messageId, bool isUpload)
{
    if (!isUpload)
        cancelDownloadOf(messageId);
    return m_sender->performCancelTransfer(conversationId(), messageId, isUpload);
}

ChatScreenState::~ChatScreenState()
{
    dispose();
}

// ---- lifecycle

void ChatScreenState::initState()
{
    if (m_mounted || m_disposed)
        return;
    m_mounted = true;
    m_sender->attach(conversationId(), m_sendTarget);
    setupWebSocketConnectionStateListener();
    loadLocalMessages();
    listenForSharedFiles();
    QPointer<ChatScreenState> self(this);
    ChatScreenKeyManager::setJumpToLatestCallback(this, [self] {
        if (self && self->isMounted())
            self->jumpToLatestMessage();
    });
    TimeScale::singleShot(500ms, this, [this] {
        if (!m_mounted)
            return;
        subscribeToChatMessages();
        syncLatestMessages();
        startConnectionHealthCheck();
        syncMemoryListAfterMessageSync();
    });
    watchdogTimer = TimeScale::startPeriodic(30s, this, [this] {
        if (!m_mounted) {
            if (watchdogTimer)
                watchdogTimer->stop();
            return;
        }
        checkAndCleanupZombieDownloads();
        detectAndFixDeadlockDownloads();
    });
    postFrame([this] { detectAndFixDeadlockDownloads(); });
}

void ChatScreenState::dispose()
{
    if (m_disposed)
        return;
    if (m_sendTarget && m_sender) {
        m_sendTarget->flush();
        m_sender->detach(conversationId(), m_sendTarget);
    }
    m_disposed = true;
    m_mounted = false;
    ChatScreenKeyManager::clearJumpToLatestCallback(this);
    disconnect(chatMessageSubscription);
    disconnect(connectionStateSubscription);
    chatMessageSubscription = {};
    connectionStateSubscription = {};
    disconnect(m_storageSubscription);
    for (QPointer<QTimer> *timer : {&sharedFilesTimer, &watchdogTimer, &healthCheckTimer, &batchTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
        }
        *timer = nullptr;
    }
    tearDownDownloads();
    scrollController = nullptr;
}

void ChatScreenState::postFrame(std::function<void()> fn)
{
    QTimer::singleShot(0, this, [this, fn = std::move(fn)] {
        if (m_mounted)
            fn();
    });
}

// ---- inputs

QString ChatScreenState::conversationId() const
{
    return m_conversation.value(kId).toString();
}

std::optional<QString> ChatScreenState::groupId() const
{
    return ChatMessage::idText(m_conversation.value(QLatin1String("groupData")).toObject().value(kId));
}

QString ChatScreenState::absoluteFileUrl(const QString &fileUrl) const
{
    return fileUrl.startsWith(QLatin1String("/api/")) ? m_serverBaseUrl + fileUrl : fileUrl;
}

std::optional<QString> ChatScreenState::myServerDeviceId() const
{
    return ChatMessage::serverDeviceIdOf(*m_services.preferences);
}

QDateTime ChatScreenState::now() const
{
    return m_services.clock ? m_services.clock() : QDateTime::currentDateTime();
}

void ChatScreenState::setFilterInputs(bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                                      FilterChanged onFilterChanged, std::function<void()> onFilterPanelClose)
{
    m_showFilterPanel = showFilterPanel;
    const bool filterChanged = currentFilter() != MessageFilter::current(filterParams);
    m_filterParams = std::move(filterParams);
    if (filterChanged)
        setFilteredMessages(currentFilter().apply(m_messages));
    m_onFilterChanged = std::move(onFilterChanged);
    m_onFilterPanelClose = std::move(onFilterPanelClose);
    if (displaysFiltered() != m_modelShowsFiltered)
        resetModel();
    Q_EMIT stateChanged();
}

// ---- the message list

const QList<QJsonObject> &ChatScreenState::displayMessages() const
{
    return displaysFiltered() ? m_filteredMessages : m_messages;
}

bool ChatScreenState::displaysFiltered() const
{
    return isFilterActive();
}

void ChatScreenState::resetModel(std::vector<MessageShape> shapesOfAll)
{
    m_modelShowsFiltered = displaysFiltered();
    if (m_modelShowsFiltered)
        shapesOfAll.clear();
    m_model->beginReplace(m_modelShowsFiltered ? &m_filteredMessages : &m_messages, std::move(shapesOfAll));
    m_model->endReplace();
}

qsizetype ChatScreenState::indexOfMessage(const QString &id) const
{
    return m_index.find(m_messages, id);
}

std::optional<QJsonObject> ChatScreenState::messageById(const QString &id) const
{
    const qsizetype i = indexOfMessage(id);
    if (i < 0)
        return std::nullopt;
    return m_messages.at(i);
}

void ChatScreenState::setMessages(QList<QJsonObject> messages, std::vector<MessageShape> shapes,
                                  QHash<QString, qsizetype> rows)
{
    m_messages = std::move(messages);
    m_index.clear();
    if (!rows.isEmpty())
        m_index.seed(std::move(rows), m_messages.size());
    if (!m_modelShowsFiltered)
        resetModel(std::move(shapes));
    refilterIfActive();
    Q_EMIT messagesChanged();
}

void ChatScreenState::setFilteredMessages(QList<QJsonObject> messages)
{
    m_filteredMessages = std::move(messages);
    m_filteredIndex.clear();
    if (m_modelShowsFiltered || displaysFiltered() != m_modelShowsFiltered)
        resetModel();
    Q_EMIT messagesChanged();
}

QList<QJsonObject> ChatScreenState::insertMessages(const QList<QJsonObject> &incoming)
{
    QList<QJsonObject> fresh;
    QSet<QString> seen;
    for (const QJsonObject &m : incoming) {
        const QString id = MessageIdIndex::idOf(m);
        if (!id.isEmpty()) {
            if (seen.contains(id) || containsMessage(id))
                continue;
            seen.insert(id);
        }
        fresh.append(m);
    }
    if (fresh.isEmpty())
        return {};

    // The order a stable sort of the list with the new records appended would
    // give (a record whose time cannot be read takes its predecessor's). The
    // list is sorted already, so only a few of its times are read.
    const qsizetype n = m_messages.size();
    QHash<qsizetype, qint64> keyCache;
    const auto oldKey = [&](qsizetype i) -> qint64 {
        for (qsizetype j = i; j >= 0; --j) {
            if (const auto it = keyCache.constFind(j); it != keyCache.constEnd())
                return *it;
            if (const auto instant = instantOf(m_messages.at(j))) {
                keyCache.insert(i, *instant);
                return *instant;
            }
        }
        return std::numeric_limits<qint64>::min();
    };
    struct Fresh {
        qint64 key;
        qsizetype order;
        qsizetype at; // insertion point among the old records
    };
    std::vector<Fresh> items;
    items.reserve(size_t(fresh.size()));
    qint64 previous = n > 0 ? oldKey(n - 1) : std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        if (const auto instant = instantOf(fresh.at(i)))
            previous = *instant;
        items.push_back({previous, i, 0});
    }
    std::stable_sort(items.begin(), items.end(), [](const Fresh &a, const Fresh &b) { return a.key < b.key; });
    const qint64 lastKey = n > 0 ? oldKey(n - 1) : std::numeric_limits<qint64>::min();
    for (Fresh &item : items) {
        if (n == 0 || lastKey <= item.key) {
            item.at = n;
            continue;
        }
        qsizetype lo = 0, hi = n; // the first old record whose key is above the item's
        while (lo < hi) {
            const qsizetype mid = (lo + hi) / 2;
            if (oldKey(mid) <= item.key)
                lo = mid + 1;
            else
                hi = mid;
        }
        item.at = lo;
    }

    QList<QJsonObject> added;
    added.reserve(qsizetype(items.size()));
    const bool notify = !m_modelShowsFiltered;
    qsizetype inserted = 0;
    for (size_t g = 0; g < items.size();) {
        size_t end = g;
        while (end < items.size() && items[end].at == items[g].at)
            ++end;
        const qsizetype row = items[g].at + inserted;
        const qsizetype count = qsizetype(end - g);
        if (notify)
            m_model->beginInsert(int(row), int(row + count - 1));
        for (size_t k = g; k < end; ++k) {
            const QJsonObject &m = fresh.at(items[k].order);
            m_messages.insert(row + qsizetype(k - g), m);
            added.append(m);
        }
        m_index.invalidateFrom(row);
        if (notify)
            m_model->endInsert();
        inserted += count;
        g = end;
    }
    refilterIfActive();
    Q_EMIT messagesChanged();
    return added;
}

void ChatScreenState::applyChange(qsizetype index, const std::function<void(QJsonObject &)> &change)
{
    QJsonObject &m = m_messages[index];
    const QString before = MessageIdIndex::idOf(m);
    change(m);
    const bool idChanged = MessageIdIndex::idOf(m) != before;
    if (idChanged)
        m_index.invalidateFrom(index);
    if (!m_modelShowsFiltered)
        m_model->rowChanged(int(index), idChanged);
    const qsizetype f = m_filteredIndex.find(m_filteredMessages, before);
    if (f >= 0) {
        m_filteredMessages[f] = m_messages.at(index);
        if (idChanged)
            m_filteredIndex.invalidateFrom(f);
        if (m_modelShowsFiltered)
            m_model->rowChanged(int(f), idChanged);
    }
}

bool ChatScreenState::updateMessage(const QString &id, const std::function<void(QJsonObject &)> &change)
{
    const qsizetype i = indexOfMessage(id);
    if (i < 0)
        return false;
    applyChange(i, change);
    Q_EMIT messagesChanged();
    return true;
}

bool ChatScreenState::replaceMessage(const QString &id, const QJsonObject &message)
{
    return updateMessage(id, [&message](QJsonObject &m) { m = message; });
}

bool ChatScreenState::removeMessage(const QString &id)
{
    const qsizetype i = indexOfMessage(id);
    if (i < 0)
        return false;
    if (!m_modelShowsFiltered)
        m_model->beginRemove(int(i), int(i));
    m_messages.removeAt(i);
    m_index.invalidateFrom(i);
    if (!m_modelShowsFiltered)
        m_model->endRemove();
    const qsizetype f = m_filteredIndex.find(m_filteredMessages, id);
    if (f >= 0) {
        if (m_modelShowsFiltered)
            m_model->beginRemove(int(f), int(f));
        m_filteredMessages.removeAt(f);
        m_filteredIndex.invalidateFrom(f);
        if (m_modelShowsFiltered)
            m_model->endRemove();
    }
    Q_EMIT messagesChanged();
    return true;
}

// ---- local store

QCoro::Task<> ChatScreenState::loadLocalMessages()
{
    ++m_loading;
    QList<QJsonObject> loaded = m_services.storage->loadChatMessages(conversationId());
    if (m_disposed) {
        --m_loading;
        co_return;
    }

    bool repaired = false;
    // Read in the same visit of each record as its repair.
    QSet<QString> ids;
    QHash<QString, qsizetype> rows;
    std::vector<MessageShape> shapes;
    bool idsRead = false;
    try {
        CacheListing cache(m_services.storage->getPermanentStoragePath() + QStringLiteral("/files_cache"));
        QHash<QString, bool> exists;
        const auto fileExists = [&exists](const QString &path) {
            auto it = exists.find(path);
            if (it == exists.end())
                it = exists.insert(path, QFileInfo(path).isFile());
            return *it;
        };
        ids.reserve(loaded.size());
        rows.reserve(loaded.size());
        shapes.reserve(size_t(loaded.size()));
        for (QJsonObject &m : loaded) {
            if (const auto id = ChatMessage::idText(m.value(kId))) {
                ids.insert(*id);
                // The first of repeated ids keeps the row, as the index does.
                if (!id->isEmpty() && !rows.contains(*id))
                    rows.insert(*id, qsizetype(shapes.size()));
            }
            shapes.push_back(MessageShape::of(m));
            if (!present(m, kFileType) && !present(m, kFileUrl) && !present(m, kFileName))
                continue;
            // A damaged record keeps its keys; the others are still repaired.
            try {
                const auto local = textKey(m, kLocalFilePath);
                if (local)
                    m.insert(kFilePath, *local);
                auto path = local ? local : textKey(m, kFilePath);
                const auto name = textKey(m, kFileName);
                const auto url = textKey(m, kFileUrl);
                if (path && name && cache.mayHold() && !fileExists(*path)) {
                    if (const auto found = cache.find(*name)) {
                        m.insert(kFilePath, *found);
                        exists.insert(*found, true);
                        repaired = true;
                        path = found;
                    }
                }
                if (m.value(QLatin1String("isLocalSent")).toBool(false) && url && path && fileExists(*path))
                    addToCache(absoluteFileUrl(*url), *path);
            } catch (const std::exception &e) {
                DebugConfig::errorPrint(QStringLiteral("修复文件路径失败: ") + QString::fromUtf8(e.what()));
            }
        }
        idsRead = true;
    } catch (const std::exception &e) {
        // Only an empty list is ever replaced by the old preference.
        DebugConfig::errorPrint(QStringLiteral("加载本地消息失败: ") + QString::fromUtf8(e.what()));
        if (loaded.isEmpty()) {
            const auto legacy = m_services.preferences->getString(QStringLiteral("chat_messages_") + conversationId());
            const QJsonArray array = QJsonDocument::fromJson(legacy.value_or(QStringLiteral("[]")).toUtf8()).array();
            for (const QJsonValue &v : array) {
                if (v.isObject())
                    loaded.append(v.toObject());
            }
            repaired = !loaded.isEmpty();
        }
    }

    if (!idsRead) {
        ids.clear();
        rows.clear();
        shapes.clear();
        for (const QJsonObject &m : std::as_const(loaded)) {
            if (const auto id = ChatMessage::idText(m.value(kId)))
                ids.insert(*id);
        }
    }
    knownMessageIds = std::move(ids);
    setMessages(std::move(loaded), std::move(shapes), std::move(rows));
    --m_loading;
    finishLoad();
    if (repaired)
        co_await saveMessages();
    if (!m_messages.isEmpty() && !hasInitiallyScrolled)
        startFirstScrollAfterLoad();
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
    // Before the first load ends the list is not the conversation yet.
    if (!m_firstLoadDone || m_loading > 0) {
        m_saveAfterLoad = true;
        co_return;
    }
    if (m_services.storage->saveChatMessages(conversationId(), m_messages, m_saveOrigin))
        co_return;
    QJsonArray array;
    for (const QJsonObject &m : std::as_const(m_messages))
        array.append(m);
    m_services.preferences->setString(QStringLiteral("chat_messages_") + conversationId(),
                                      QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void ChatScreenState::onConversationSaved(const QString &id, const QList<QJsonObject> &list, const QString &origin)
{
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
    static const QLatin1String memoryKeys[] = {QLatin1String("isMemory"), QLatin1String("isConvertedToMemory"),
                                               QLatin1String("convertedToMemoryAt"), QLatin1String("memoryOrder")};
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
    for (const QJsonObject &m : added) {
        knownMessageIds.insert(MessageIdIndex::idOf(m));
        if (present(m, kFileUrl) && m.value(kIsMe) != QJsonValue(true))
            autoDownloadFile(m);
    }
}

QCoro::Task<> ChatScreenState::refreshMessagesFromStorage()
{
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
            const auto id = ChatMessage::idText(m.value(kId));
            if (!id)
                continue;
            const QJsonValue at = m.value(QLatin1String("convertedToMemoryAt"));
            flags.insert(*id, {m.value(QLatin1String("isMemory")) == QJsonValue(true),
                               m.value(QLatin1String("isConvertedToMemory")) == QJsonValue(true),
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
                if ((m_messages.at(i).value(QLatin1String("isMemory")) == QJsonValue(true)) == it->memory)
                    continue;
                const Flags f = *it;
                applyChange(i, [&f](QJsonObject &m) {
                    m.insert(QLatin1String("isMemory"), f.memory);
                    m.insert(QLatin1String("isConvertedToMemory"), f.converted);
                    if (!f.at.isNull())
                        m.insert(QLatin1String("convertedToMemoryAt"), f.at);
                });
                changed = true;
            }
            if (changed)
                Q_EMIT messagesChanged();
            Console::print(QStringLiteral("✅ 已刷新聊天界面消息的记忆状态，检查了") + QString::number(count)
                           + QStringLiteral("条消息"));
        } else {
            setMessages(stored);
            for (const QJsonObject &m : stored) {
                const auto id = ChatMessage::idText(m.value(kId));
                if (id && newIds.contains(*id) && present(m, kFileUrl) && m.value(kIsMe) != QJsonValue(true))
                    autoDownloadFile(m);
            }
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
    const auto time = prefs.getString(QStringLiteral("last_shared_file_time"));
    const auto group = prefs.getString(QStringLiteral("last_shared_file_group"));
    if (!time || !group)
        co_return;
    if (m_conversation.value(QLatin1String("type")).toString() != QLatin1String("group") || groupId() != *group)
        co_return;
    const QDateTime at = QDateTime::fromString(*time, Qt::ISODateWithMs);
    if (!at.isValid() || at.secsTo(now()) >= 5)
        co_return;
    QPointer<ChatScreenState> self(this);
    co_await loadLocalMessages();
    if (!self)
        co_return;
    prefs.remove(QStringLiteral("last_shared_file_time"));
    prefs.remove(QStringLiteral("last_shared_file_group"));
    if (m_mounted)
        Q_EMIT stateChanged();
}

// ---- scrolling and the jump to latest

void ChatScreenState::smoothScrollToBottom()
{
    postFrame([this] {
        if (scrollController && scrollController->hasPosition())
            scrollController->jumpTo(scrollController->maxScrollExtent());
    });
}

QCoro::Task<> ChatScreenState::scrollToBottomWithRetry()
{
    static constexpr std::chrono::milliseconds kWaits[] = {50ms, 150ms, 300ms, 500ms, 800ms, 1200ms};
    QPointer<ChatScreenState> self(this);
    for (const auto wait : kWaits) {
        co_await TimeScale::sleep(wait);
        if (!self || !self->m_mounted)
            co_return;
        ChatScrollPosition *position = self->scrollController;
        if (!position || !position->hasPosition() || position->maxScrollExtent() <= 0)
            continue;
        position->jumpTo(position->maxScrollExtent());
        co_await TimeScale::sleep(16ms);
        co_await TimeScale::sleep(100ms);
        if (!self || !self->m_mounted)
            co_return;
        position = self->scrollController;
        if (!position || !position->hasPosition())
            co_return;
        // The list may have grown meanwhile; then the next attempt follows it.
        if (position->maxScrollExtent() - position->pixels() <= 10)
            co_return;
    }
}

QCoro::Task<> ChatScreenState::handleRefreshButton()
{
    if (isRefreshing)
        co_return;
    isRefreshing = true;
    Q_EMIT stateChanged();
    QPointer<ChatScreenState> self(this);
    try {
        co_await scrollToBottomWithRetry();
        if (self) {
            self->forceRefreshCurrentConversationInBackground();
            if (self->m_mounted)
                self->showNotice({AppLocalizations::of().jumpedToLatestMessage(), kBlue, 800ms,
                                  ChatNotice::Icon::arrowDownward, {}, {}});
        }
    } catch (const std::exception &) {
        if (self && self->m_mounted)
            self->showNotice(
                {AppLocalizations::of().jumpToLatestFailed(), kRed, 1000ms, ChatNotice::Icon::error, {}, {}});
    }
    if (self && self->m_mounted) {
        self->isRefreshing = false;
        Q_EMIT self->stateChanged();
    }
}

void ChatScreenState::jumpToLatestMessage()
{
    if (m_mounted)
        handleRefreshButton();
}

void ChatScreenState::onListBuilt()
{
    postFrame([this] {
        if (m_messages.isEmpty() || hasInitiallyScrolled)
            return;
        hasInitiallyScrolled = true;
        scrollToBottomWithRetry();
    });
}

void ChatScreenState::handleScreenSwipeStart(double x)
{
    swipeStartX = x;
    swipeDeltaX = 0;
}

void ChatScreenState::handleScreenSwipeUpdate(double dx)
{
    swipeDeltaX += dx;
}

bool ChatScreenState::handleScreenSwipeEnd(double velocityX, double windowWidth)
{
    const double w = windowWidth;
    bool open = false;
    if (swipeStartX > 0.8 * w)
        open = swipeDeltaX < -0.2 * w || velocityX < -500;
    else if (swipeStartX > 0.15 * w && swipeStartX < 0.8 * w)
        open = swipeDeltaX < -0.2 * w;
    swipeDeltaX = 0;
    if (open)
        openMemorySpace();
    return open;
}

// ---- receiving

void ChatScreenState::subscribeToChatMessages()
{
    if (!m_services.socket)
        return;
    chatMessageSubscription =
        connect(m_services.socket, &WebSocketService::onChatMessage, this, &ChatScreenState::handleChatEvent);
}

void ChatScreenState::handleChatEvent(const QJsonObject &record)
{
    if (!m_mounted)
        return;
    using Handler = void (ChatScreenState::*)(const QJsonObject &);
    static const QHash<QString, Handler> table = {
        {QStringLiteral("recent_messages"), &ChatScreenState::handleRecentMessages},
        {QStringLiteral("offline_messages"), &ChatScreenState::handleOfflineMessages},
        {QStringLiteral("group_messages_synced"), &ChatScreenState::handleGroupMessagesSynced},
        {QStringLiteral("private_messages_synced"), &ChatScreenState::handlePrivateMessagesSynced},
        {QStringLiteral("sync_group_messages_response"), &ChatScreenState::handleSyncGroupMessagesResponse},
        {QStringLiteral("sync_private_messages_response"), &ChatScreenState::handleSyncPrivateMessagesResponse},
        {QStringLiteral("message_sent_confirmation"), &ChatScreenState::handleMessageSentConfirmation},
        {QStringLiteral("group_message_sent_confirmation"), &ChatScreenState::handleMessageSentConfirmation},
        {QStringLiteral("message_status_updated"), &ChatScreenState::handleMessageStatusUpdate},
        {QStringLiteral("memory_status_updated"), &ChatScreenState::handleMemoryStatusUpdate},
        {QStringLiteral("message_permanently_deleted"), &ChatScreenState::handleMessageDeleted},
        {QStringLiteral("message_deleted"), &ChatScreenState::handleMessageDeleted},
    };
    const QString type = RealtimeEvent::type(record);
    if (type == QLatin1String("new_private_message"))
        handleIncomingMessage(record, false);
    else if (type == QLatin1String("new_group_message"))
        handleIncomingMessage(record, true);
    else if (const auto it = table.constFind(type); it != table.constEnd())
        (this->*(*it))(record);
}

void ChatScreenState::handleIncomingMessage(const QJsonObject &record, bool isGroupEvent)
{
    const QJsonValue value = record.value(QLatin1String("message"));
    if (!value.isObject())
        return;
    const QJsonObject message = value.toObject();
    lastMessageReceivedAt = now();
    const auto id = ChatMessage::idText(message.value(kId));
    if (!id || processedMessageIds.contains(*id))
        return;
    processedMessageIds.insert(*id);
    processedMessageTimes.insert(*id, now());
    if (!isMessageForCurrentConversation(message, isGroupEvent))
        return;
    addMessageToChat(message);
    if (m_services.socket)
        m_services.socket->sendMessageReceived(*id);
}

bool ChatScreenState::isMessageForCurrentConversation(const QJsonObject &message, bool isGroupEvent) const
{
    const bool group = m_conversation.value(QLatin1String("type")).toString() == QLatin1String("group");
    if (isGroupEvent) {
        const auto mine = groupId();
        return group && mine && ChatMessage::idText(message.value(QLatin1String("groupId"))) == mine;
    }
    if (group)
        return false;
    const auto peer = ChatMessage::idText(m_conversation.value(QLatin1String("deviceData")).toObject().value(kId));
    if (!peer)
        return false;
    return ChatMessage::idText(message.value(QLatin1String("sourceDeviceId"))) == peer
           || ChatMessage::idText(message.value(QLatin1String("targetDeviceId"))) == peer;
}

void ChatScreenState::addMessageToChat(const QJsonObject &message)
{
    const auto id = ChatMessage::idText(message.value(kId));
    if (!id || containsMessage(*id))
        return;
    const ChatMessage::ConversionOptions options(myServerDeviceId());
    const auto converted = ChatMessage::fromServerRecord(message, options);
    if (!converted || !m_mounted)
        return;
    pendingMessages.append(*converted);
    scheduleBatchUpdate();
}

void ChatScreenState::scheduleBatchUpdate()
{
    if (batchTimer)
        batchTimer->start(TimeScale::scaledMs(kBatchDelay.count()));
}

void ChatScreenState::processPendingMessages()
{
    if (pendingMessages.isEmpty() || !m_mounted)
        return;
    ChatScrollPosition *position = scrollController;
    const bool stayAtBottom = !position || !position->hasPosition()
                              || position->maxScrollExtent() - position->pixels() <= kStayAtBottomPx;
    const QList<QJsonObject> batch = std::exchange(pendingMessages, {});
    // Ids a merge brought in meanwhile, and repeats within the batch, count once.
    const QList<QJsonObject> added = insertMessages(batch);
    for (const QJsonObject &m : added) {
        if (present(m, kFileUrl) && m.value(kIsMe) != QJsonValue(true))
            autoDownloadFile(m);
    }
    saveMessages();
    if (stayAtBottom && position && position->hasPosition())
        smoothScrollToBottom();
}

QString ChatScreenState::normalizeTimestamp(const QString &text)
{
    return ChatMessage::normalizeTimestamp(text);
}

void ChatScreenState::forceClearDuplicationRecords()
{
    processedMessageIds.clear();
    processedMessageTimes.clear();
    if (chatMessageSubscription)
        disconnect(chatMessageSubscription);
    chatMessageSubscription = {};
    subscribeToChatMessages();
}

// ---- the filter

MessageFilter ChatScreenState::currentFilter() const
{
    return MessageFilter::current(m_filterParams);
}

bool ChatScreenState::isFilterActive() const
{
    return currentFilter().hasActiveFilters();
}

void ChatScreenState::applyMessageFilter(std::optional<MessageFilterParams> filter)
{
    const MessageFilter f = filter ? MessageFilter::fromParams(*filter) : currentFilter();
    setFilteredMessages(f.apply(m_messages));
}

void ChatScreenState::refilterIfActive()
{
    // The filtered view follows the list: new matches enter it, removed ones leave.
    if (isFilterActive())
        applyMessageFilter();
}

void ChatScreenState::onFilterChanged(const MessageFilterParams &filter)
{
    QPointer<ChatScreenState> self(this);
    m_filterParams = filter;
    // The home screen may rebuild the screen, and with it this state.
    const auto onChanged = m_onFilterChanged;
    if (onChanged)
        onChanged(filter);
    if (self)
        applyMessageFilter(filter);
}

void ChatScreenState::onFilterPanelClose()
{
    const auto onChanged = m_onFilterChanged;
    const auto onClose = m_onFilterPanelClose;
    const auto params = m_filterParams;
    if (params && onChanged)
        onChanged(*params);
    if (onClose)
        onClose();
}

void ChatScreenState::showNotice(ChatNotice notice)
{
    if (m_mounted)
        Q_EMIT noticeRequested(notice);
}

// ---- hooks of the screen's later parts

void ChatScreenState::openMemorySpace()
{
    Q_EMIT memorySpaceRequested();
}

QCoro::Task<> ChatScreenState::handleClipboardPaste()
{
    QPointer<AttachmentIntake> intake(m_intake);
    co_await intake->handleClipboardPaste();
}

QCoro::Task<> ChatScreenState::handleDroppedFiles(QStringList paths)
{
    QPointer<AttachmentIntake> intake(m_intake);
    co_await intake->handleDroppedFiles(paths);
}

