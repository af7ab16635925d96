#include "storage/local_storage_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <sys/stat.h>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "net/file_download.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "storage/orphan_sweep.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

const QString kFilesCache = QStringLiteral("files_cache");
const QString kMappingFile = QStringLiteral("file_mapping.json");

// Conversation ids and memory keys come from the server; one that could leave
// its folder never becomes part of a path.
void checkStorableName(const QString &name)
{
    bool bad = name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."));
    for (const QChar c : name)
        bad = bad || c.category() == QChar::Other_Control;
    if (bad)
        throw AppError(QStringLiteral("名称含有路径分隔符、\"..\"或控制字符，不能用作文件名"));
}

QByteArray encodeList(const QList<QJsonObject> &list)
{
    QJsonArray array;
    for (const QJsonObject &item : list)
        array.append(item);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The list, or an AppError naming what is wrong with the text.
QList<QJsonObject> decodeList(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AppError(QStringLiteral("JSON解析失败: ") + parseError.errorString());
    if (!doc.isArray())
        throw AppError(QStringLiteral("内容不是JSON数组"));
    const QJsonArray array = doc.array();
    QList<QJsonObject> list;
    list.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            throw AppError(QStringLiteral("数组元素不是对象"));
        list.append(value.toObject());
    }
    return list;
}

// Tells whether a file changed since it was last read or written.
QByteArray fileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(static_cast<quint64>(st.st_ino)) + ':' + QByteArray::number(static_cast<qint64>(st.st_size))
        + ':' + QByteArray::number(static_cast<qint64>(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(static_cast<qint64>(st.st_mtim.tv_nsec));
}

QString sizeInMiB(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

qsizetype removeIds(QList<QJsonObject> &list, const QSet<QString> &ids)
{
    return list.removeIf([&ids](const QJsonObject &m) {
        const std::optional<QString> id = RecordField::idOf(m);
        return id && ids.contains(*id);
    });
}

// What a removal's worker did with the conversation's file.
struct Rewrite {
    enum class Outcome {
        unreadable, // missing or not a list: the user-interface thread's load deals with it
        unchanged,  // it held none of the ids
        superseded, // a save came to the file first
        written,
        failed,
    };
    Outcome outcome = Outcome::unreadable;
    QList<QJsonObject> list;
    QByteArray json;
    QString error;
};

// Off the user-interface thread: the file without the records of these ids,
// put in place unless a save of the conversation came first. Only the rename
// waits for the lock, so a save meanwhile waits no longer than that.
Rewrite rewriteWithout(const QString &path, const QSet<QString> &ids, QMutex &lock, const std::atomic<bool> &superseded)
{
    Rewrite out;
    const QByteArray stamp = fileStamp(path);
    QFile file(path);
    if (stamp.isEmpty() || !file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = file.readAll();
    file.close();
    try {
        out.list = decodeList(data);
    } catch (const AppError &) {
        return out;
    }
    if (removeIds(out.list, ids) == 0) {
        out.outcome = Rewrite::Outcome::unchanged;
        return out;
    }
    out.json = encodeList(out.list);
    AtomicFile writer(path);
    bool ok = writer.open() && writer.write(out.json);
    if (ok) {
        const QMutexLocker locked(&lock);
        if (superseded.load() || fileStamp(path) != stamp) {
            writer.cancel();
            out.outcome = Rewrite::Outcome::superseded;
            return out;
        }
        ok = writer.commit();
    }
    out.outcome = ok ? Rewrite::Outcome::written : Rewrite::Outcome::failed;
    out.error = writer.errorString();
    return out;
}

} // namespace

// The ids of one conversation on their way out of its file.
struct LocalStorageService::Removal {
    QSet<QString> ids;       // still in the file, or not known to be out
    QSet<QString> announced; // of those, told in chatMessagesRemoved
    QString origin;
    QTimer *timer = nullptr; // the gathering, or the next try
    bool running = false;
    // While a worker runs: set by a save that reaches the file first.
    std::shared_ptr<std::atomic<bool>> superseded;
};

struct LocalStorageService::ListKind {
    QString folder;
    QString filePrefix;
    QString backupPrefix;
    QString legacyPrefix;
    QString noun; // as in "加载了N条<noun>"
    QString saved;
    QString saveFailed;
    QString loadFailed;
    bool announce;

    // The list's file in its folder (which need not exist yet).
    QString fileIn(const QString &root, const QString &id) const
    {
        return root + QLatin1Char('/') + folder + QLatin1Char('/') + filePrefix + id + QStringLiteral(".json");
    }
    // The ids kept as deleted on this device, beside the list's file. Named
    // so that nothing that lists the folder takes it for a list: no list's
    // prefix, and no ".json".
    QString keptIn(const QString &root, const QString &id) const
    {
        return root + QLatin1Char('/') + folder + QStringLiteral("/deleted_") + id + QStringLiteral(".ids");
    }
};

LocalStorageService::LocalStorageService(PreferencesStore &prefs, QString root, Clock clock, QObject *parent)
    : QObject(parent),
      m_prefs(prefs),
      m_root(std::move(root)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_hashMap(m_root + QLatin1Char('/') + kFilesCache),
      m_listWrite(std::make_shared<QMutex>())
{
    // Closing the window, or a signal that quits the same way.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LocalStorageService::flushRemovals);
}

LocalStorageService::~LocalStorageService()
{
    // A worker still on its way puts nothing in place once the service is gone.
    for (const std::shared_ptr<Removal> &removal : std::as_const(m_removals)) {
        if (removal->superseded)
            removal->superseded->store(true);
    }
}

QString LocalStorageService::ensureFolder(const QString &name)
{
    const QString path = m_root + QLatin1Char('/') + name;
    if (QFileInfo(path).isDir())
        return path;
    if (!AppPaths::makePrivateDir(path))
        throw AppError(QStringLiteral("无法创建目录: ") + path);
    Console::print(QStringLiteral("创建目录: ") + path);
    return path;
}

QString LocalStorageService::cacheFolder()
{
    const QString folder = ensureFolder(kFilesCache);
    // Before this service's first use of the cache: a killed process's
    // downloads would otherwise stay there for good.
    if (!m_leftoversRemoved) {
        m_leftoversRemoved = true;
        FileDownload::removeLeftovers(folder);
    }
    return folder;
}

QString LocalStorageService::moveAside(const QString &path)
{
    QString target = path + QStringLiteral(".corrupt");
    if (QFile::exists(target))
        target += QLatin1Char('.') + QString::number(QDateTime::currentMSecsSinceEpoch());
    return QFile::rename(path, target) ? target : QString();
}

// ---- conversation and memory lists

bool LocalStorageService::saveList(const ListKind &kind, const QString &id, const QList<QJsonObject> &given,
                                   const QString &origin)
{
    const bool chat = &kind == &chatKind();
    QList<QJsonObject> list = given;
    if (chat)
        leaveOutRemoved(id, list);
    const QByteArray json = encodeList(list);
    const QString text = QString::fromUtf8(json);
    bool stored = false;
    bool backedUp = false;
    QString path;
    try {
        checkStorableName(id);
        path = kind.fileIn(m_root, id);
        ensureFolder(kind.folder);
        // A backup that cannot be written does not keep the file from being written.
        backedUp = m_prefs.setString(kind.backupPrefix + id, text);
        if (!backedUp)
            Console::print(QStringLiteral("备份保存也失败: ") + AppError(QStringLiteral("无法写入偏好设置")).text());
        m_decoded.remove(path);
        AtomicFile::Outcome written;
        {
            const QMutexLocker locked(m_listWrite.get());
            if (chat) {
                ++m_chatSaves[id];
                const std::shared_ptr<Removal> removal = m_removals.value(id);
                if (removal && removal->superseded)
                    removal->superseded->store(true);
            }
            // A write that fails leaves the old file whole.
            written = AtomicFile::writeWhole(path, json);
        }
        if (!written.ok())
            throw AppError(written.error);
        Console::print(kind.saved + path);
        stored = true;
    } catch (const AppError &e) {
        Console::print(kind.saveFailed + e.text());
        const bool kept = m_prefs.setString(kind.legacyPrefix + id, text);
        if (!kept)
            Console::print(QStringLiteral("备份保存也失败: ") + AppError(QStringLiteral("无法写入偏好设置")).text());
        // Stored only where the next load reads: the file while there is
        // one, else the backup, else the older key.
        stored = !path.isEmpty() && !QFileInfo::exists(path)
                 && (backedUp || (kept && !m_prefs.contains(kind.backupPrefix + id)));
    }
    if (stored && m_sweeps > 0) {
        OrphanSweep::Named named;
        named.addRecords(list);
        m_savedDuringSweep.unite(named.paths).unite(named.names);
    }
    if (stored && kind.announce)
        Q_EMIT conversationSaved(id, list, origin);
    if (stored && &kind == &memoryKind())
        Q_EMIT memoriesSaved(id, list, origin);
    return stored;
}

QList<QJsonObject> LocalStorageService::loadList(const ListKind &kind, const QString &id)
{
    try {
        checkStorableName(id);
        ensureFolder(kind.folder);
        const QString path = kind.fileIn(m_root, id);
        if (QFileInfo::exists(path)) {
            // A memory list is read again only once its file has changed.
            const bool kept = &kind == &memoryKind();
            const QByteArray stamp = kept ? fileStamp(path) : QByteArray();
            if (const auto hit = m_decoded.constFind(path);
                hit != m_decoded.cend() && !stamp.isEmpty() && hit->stamp == stamp) {
                Console::print(QStringLiteral("从永久存储加载了") + QString::number(hit->list.size()) + kind.noun);
                return hit->list;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(file.errorString());
            const QByteArray data = file.readAll();
            file.close();
            try {
                QList<QJsonObject> list = decodeList(data);
                Console::print(QStringLiteral("从永久存储加载了") + QString::number(list.size()) + kind.noun);
                if (kept && !stamp.isEmpty())
                    m_decoded.insert(path, {stamp, list});
                return list;
            } catch (const AppError &e) {
                // Keep what cannot be read out of the way of the next save,
                // then go on as for a missing file: the backup still holds
                // the history, and the caller's next save would replace it.
                const QString aside = moveAside(path);
                Console::print(kind.loadFailed
                               + AppError(e.message()
                                          + (aside.isEmpty() ? QStringLiteral("，原文件无法移开")
                                                             : QStringLiteral("，原文件已移至: ") + aside))
                                     .text());
            }
        }
        if (const auto backup = m_prefs.getString(kind.backupPrefix + id)) {
            QList<QJsonObject> list = decodeList(backup->toUtf8());
            Console::print(QStringLiteral("从SharedPreferences备份加载了") + QString::number(list.size()) + kind.noun);
            saveList(kind, id, list, QStringLiteral("storage"));
            return list;
        }
        if (const auto legacy = m_prefs.getString(kind.legacyPrefix + id)) {
            QList<QJsonObject> list = decodeList(legacy->toUtf8());
            Console::print(QStringLiteral("从旧版存储迁移了") + QString::number(list.size()) + kind.noun);
            saveList(kind, id, list, QStringLiteral("storage"));
            return list;
        }
        return {};
    } catch (const AppError &e) {
        Console::print(kind.loadFailed + e.text());
        return {};
    }
}

bool LocalStorageService::saveChatMessages(const QString &conversationId, const QList<QJsonObject> &messages,
                                           const QString &origin)
{
    return saveList(chatKind(), conversationId, messages, origin);
}

QList<QJsonObject> LocalStorageService::loadChatMessages(const QString &conversationId)
{
    QList<QJsonObject> list = loadList(chatKind(), conversationId);
    leaveOutRemoved(conversationId, list);
    return list;
}

void LocalStorageService::removeChatMessages(const QString &conversationId, const QStringList &ids,
                                            const QString &origin)
{
    noteRemovedMessages(conversationId, ids);
    QList<QJsonObject> messages = loadChatMessages(conversationId);
    if (removeIds(messages, QSet<QString>(ids.cbegin(), ids.cend())) > 0)
        saveChatMessages(conversationId, messages, origin);
    Q_EMIT chatMessagesRemoved(conversationId, ids, origin);
}

// ---- removals off the user-interface thread

void LocalStorageService::noteRemovedMessages(const QString &conversationId, const QStringList &ids)
{
    if (!ids.isEmpty())
        m_removedIds[conversationId].unite(QSet<QString>(ids.cbegin(), ids.cend()));
}

void LocalStorageService::noteRemovedOnThisDevice(const QString &conversationId, const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    KeptRemovals &kept = keptRemovals(conversationId);
    noteRemovedMessages(conversationId, ids);
    for (const QString &id : ids) {
        kept.ids.removeOne(id);
        kept.ids.append(id);
    }
    // Those that fall off stay left out for the rest of this run.
    if (kept.ids.size() > kKeptRemovals)
        kept.ids.remove(0, kept.ids.size() - kKeptRemovals);
    const QString failed = QStringLiteral("保存已删除消息ID失败: ");
    if (!kept.writable) {
        Console::print(failed + AppError(QStringLiteral("原有记录无法读取，不予覆盖: ") + conversationId).text());
        return;
    }
    try {
        ensureFolder(chatKind().folder);
        const QByteArray json = QJsonDocument(QJsonArray::fromStringList(kept.ids)).toJson(QJsonDocument::Compact);
        const AtomicFile::Outcome written = AtomicFile::writeWhole(chatKind().keptIn(m_root, conversationId), json);
        if (!written.ok())
            throw AppError(written.error);
    } catch (const AppError &e) {
        Console::print(failed + e.text());
    }
}

LocalStorageService::KeptRemovals &LocalStorageService::keptRemovals(const QString &conversationId)
{
    if (const auto it = m_kept.find(conversationId); it != m_kept.end())
        return *it;
    KeptRemovals kept;
    // Until the file is known to hold nothing that a write would lose.
    kept.writable = false;
    try {
        checkStorableName(conversationId);
        const QString path = chatKind().keptIn(m_root, conversationId);
        QFile file(path);
        if (!file.exists()) {
            kept.writable = true;
        } else {
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(file.errorString());
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            file.close();
            const QJsonArray array = doc.array();
            const bool whole = doc.isArray() && std::all_of(array.begin(), array.end(), [](const QJsonValue &v) {
                return v.isString();
            });
            if (!whole) {
                // Counts as empty; what it held stays beside it rather than
                // under the next write.
                const QString aside = moveAside(path);
                kept.writable = !aside.isEmpty();
                throw AppError(aside.isEmpty() ? QStringLiteral("内容无法读取，原文件无法移开")
                                               : QStringLiteral("内容无法读取，原文件已移至: ") + aside);
            }
            for (const QJsonValue &v : array)
                kept.ids.append(v.toString());
            kept.writable = true;
        }
    } catch (const AppError &e) {
        Console::print(QStringLiteral("加载已删除消息ID失败: ") + e.text());
    }
    if (!kept.ids.isEmpty())
        m_removedIds[conversationId].unite(QSet<QString>(kept.ids.cbegin(), kept.ids.cend()));
    return *m_kept.insert(conversationId, std::move(kept));
}

bool LocalStorageService::messageRemoved(const QString &conversationId, const QString &id)
{
    keptRemovals(conversationId);
    const auto it = m_removedIds.constFind(conversationId);
    return it != m_removedIds.cend() && it->contains(id);
}

QSet<QString> LocalStorageService::removedMessageIds(const QString &conversationId)
{
    keptRemovals(conversationId);
    return m_removedIds.value(conversationId);
}

void LocalStorageService::leaveOutRemoved(const QString &conversationId, QList<QJsonObject> &list) const
{
    const auto it = m_removals.constFind(conversationId);
    if (it != m_removals.cend() && !(*it)->ids.isEmpty())
        removeIds(list, (*it)->ids);
}

void LocalStorageService::removeChatMessagesSoon(const QString &conversationId, const QStringList &ids,
                                                const QString &origin)
{
    if (ids.isEmpty())
        return;
    try {
        checkStorableName(conversationId);
    } catch (const AppError &e) {
        Console::print(chatKind().saveFailed + e.text());
        return;
    }
    noteRemovedMessages(conversationId, ids);
    std::shared_ptr<Removal> &removal = m_removals[conversationId];
    if (!removal) {
        removal = std::make_shared<Removal>();
        removal->origin = origin;
    }
    removal->ids.unite(QSet<QString>(ids.cbegin(), ids.cend()));
    ++m_removalChanges;
    // A try under way, or a retry waiting for space, takes the new ids with the next one.
    if (!removal->running && !(removal->timer && removal->timer->isActive()))
        scheduleRemoval(conversationId, kRemovalGathering);
}

void LocalStorageService::scheduleRemoval(const QString &conversationId, std::chrono::milliseconds delay)
{
    Removal &removal = *m_removals.value(conversationId);
    if (!removal.timer)
        removal.timer = TimeScale::makeTimer(delay, this, [this, conversationId] { runRemoval(conversationId); });
    removal.timer->start(TimeScale::scaledMs(delay.count()));
}

QCoro::Task<> LocalStorageService::runRemoval(QString conversationId)
{
    const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
    if (!removal || removal->running)
        co_return;
    removal->running = true;
    const QSet<QString> ids = removal->ids;
    const QString origin = removal->origin;
    const QString path = chatKind().fileIn(m_root, conversationId);
    const quint64 savesBefore = m_chatSaves.value(conversationId);
    const auto superseded = std::make_shared<std::atomic<bool>>(false);
    removal->superseded = superseded;
    const std::shared_ptr<QMutex> lock = m_listWrite;
    QPointer<LocalStorageService> self(this);
    QFuture<Rewrite> work =
        QtConcurrent::run([path, ids, lock, superseded] { return rewriteWithout(path, ids, *lock, *superseded); });
    const Rewrite done = co_await work;
    if (!self)
        co_return;
    removal->running = false;
    removal->superseded.reset();
    // flushRemovals took these out meanwhile.
    if (m_removals.value(conversationId) != removal)
        co_return;
    switch (done.outcome) {
    case Rewrite::Outcome::unreadable:
        removalDone(conversationId, ids, removeHere(conversationId, origin));
        break;
    case Rewrite::Outcome::unchanged:
        removalDone(conversationId, ids, true);
        break;
    case Rewrite::Outcome::superseded:
        // That save left the ids out; the next read tells whether it was stored.
        scheduleRemoval(conversationId, 0ms);
        break;
    case Rewrite::Outcome::written:
        Console::print(chatKind().saved + path);
        // A save since then wrote a newer backup and announced a newer list.
        if (m_chatSaves.value(conversationId) == savesBefore) {
            if (!m_prefs.setString(chatKind().backupPrefix + conversationId, QString::fromUtf8(done.json)))
                Console::print(QStringLiteral("备份保存也失败: ") + AppError(QStringLiteral("无法写入偏好设置")).text());
            Q_EMIT conversationSaved(conversationId, done.list, origin);
        }
        removalDone(conversationId, ids, true);
        break;
    case Rewrite::Outcome::failed:
        Console::print(chatKind().saveFailed + AppError(done.error).text());
        removalDone(conversationId, ids, false);
        break;
    }
}

bool LocalStorageService::removeHere(const QString &conversationId, const QString &origin)
{
    const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
    if (!removal)
        return true;
    // As it is stored: a load that fails gives nothing, and nothing is written then.
    QList<QJsonObject> list = loadList(chatKind(), conversationId);
    if (removeIds(list, removal->ids) == 0)
        return true;
    return saveList(chatKind(), conversationId, list, origin);
}

void LocalStorageService::removalDone(const QString &conversationId, const QSet<QString> &ids, bool stored)
{
    const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
    if (!removal)
        return;
    QStringList unannounced;
    for (const QString &id : ids) {
        if (!removal->announced.contains(id))
            unannounced.append(id);
    }
    std::sort(unannounced.begin(), unannounced.end());
    if (stored) {
        removal->ids.subtract(ids);
        removal->announced.subtract(ids);
    } else {
        removal->announced.unite(ids);
    }
    ++m_removalChanges;
    if (removal->ids.isEmpty()) {
        if (removal->timer)
            removal->timer->deleteLater();
        m_removals.remove(conversationId);
    } else if (!stored) {
        Console::print(QStringLiteral("⚠️ 聊天消息未能保存到磁盘，将在下次保存时写入: ") + conversationId);
        scheduleRemoval(conversationId, kRemovalRetry);
    } else {
        // Those that came while this try was under way.
        scheduleRemoval(conversationId, kRemovalGathering);
    }
    if (!unannounced.isEmpty())
        Q_EMIT chatMessagesRemoved(conversationId, unannounced, removal->origin);
}

void LocalStorageService::flushRemovals()
{
    const QStringList conversations = m_removals.keys();
    for (const QString &conversationId : conversations) {
        const std::shared_ptr<Removal> removal = m_removals.value(conversationId);
        if (!removal)
            continue;
        if (removal->superseded)
            removal->superseded->store(true);
        const QSet<QString> ids = removal->ids;
        removalDone(conversationId, ids, removeHere(conversationId, removal->origin));
    }
}

bool LocalStorageService::saveMemories(const QString &memoryKey, const QList<QJsonObject> &memories,
                                       const QString &origin)
{
    return saveList(memoryKind(), memoryKey, memories, origin);
}

QList<QJsonObject> LocalStorageService::loadMemories(const QString &memoryKey)
{
    return loadList(memoryKind(), memoryKey);
}

// ---- file cache

QByteArray LocalStorageService::conversationFileStamp(const QString &conversationId) const
{
    const ListKind &kind = chatKind();
    QByteArray stamp = fileStamp(kind.fileIn(m_root, conversationId));
    if (!stamp.isEmpty() && m_removals.contains(conversationId))
        stamp += ":-" + QByteArray::number(m_removalChanges);
    return stamp;
}

QJsonObject LocalStorageService::readMapping()
{
    const QString path = m_root + QLatin1Char('/') + kFilesCache + QLatin1Char('/') + kMappingFile;
    const QByteArray stamp = fileStamp(path);
    if (stamp.isEmpty()) {
        m_mapping = QJsonObject();
        m_mappingStamp.clear();
        return {};
    }
    if (stamp == m_mappingStamp)
        return m_mapping;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(file.errorString());
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (doc.isObject()) {
        m_mapping = doc.object();
        m_mappingStamp = stamp;
        return m_mapping;
    }
    // A mapping that cannot be read would fail every later update; it is moved
    // aside and the cache starts a new one.
    const QString aside = moveAside(path);
    Console::print(QStringLiteral("加载文件映射表失败: ")
                   + AppError(QStringLiteral("内容不是JSON对象，已移至: ") + aside).text());
    return {};
}

void LocalStorageService::writeMapping(const QJsonObject &mapping)
{
    const QString path = cacheFolder() + QLatin1Char('/') + kMappingFile;
    const AtomicFile::Outcome written = AtomicFile::writeWhole(path, QJsonDocument(mapping).toJson(QJsonDocument::Compact));
    if (!written.ok())
        throw AppError(written.error);
    m_mapping = mapping;
    m_mappingStamp = fileStamp(path);
}

void LocalStorageService::mapUrl(const QString &fileUrl, const QString &path, const QString &fileName, qint64 size)
{
    try {
        QJsonObject mapping = readMapping();
        mapping.insert(fileUrl, QJsonObject{{QStringLiteral("path"), path},
                                            {QStringLiteral("fileName"), fileName},
                                            {QStringLiteral("fileSize"), size},
                                            {QStringLiteral("cachedAt"), TimeUtils::toLocalIso(m_clock())}});
        writeMapping(mapping);
        Console::print(QStringLiteral("文件映射表已更新: ") + fileUrl);
    } catch (const AppError &e) {
        Console::print(QStringLiteral("更新文件映射表失败: ") + e.text());
    }
}

void LocalStorageService::removeMapping(const QString &fileUrl)
{
    try {
        QJsonObject mapping = readMapping();
        if (mapping.isEmpty())
            return;
        const QString path = mapping.value(fileUrl).toObject().value(QLatin1String("path")).toString();
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            QFile file(path);
            if (file.remove())
                Console::print(QStringLiteral("删除文件: ") + path);
            else
                Console::print(QStringLiteral("删除文件失败: ") + path + QStringLiteral(", ") + AppError(file.errorString()).text());
        }
        mapping.remove(fileUrl);
        writeMapping(mapping);
        Console::print(QStringLiteral("从映射表移除文件: ") + fileUrl);
    } catch (const AppError &e) {
        Console::print(QStringLiteral("移除文件映射失败: ") + e.text());
    }
}

QCoro::Task<std::optional<QString>> LocalStorageService::saveFileToCache(QString fileUrl, QByteArray bytes,
                                                                         QString fileName)
{
    try {
        cacheFolder();
        const FileHashMap::Stored stored = co_await m_hashMap.storeBytes(bytes, fileName);
        mapUrl(fileUrl, stored.path, fileName, stored.size);
        if (!stored.reused)
            Console::print(QStringLiteral("文件已保存到永久缓存: ") + fileName + QStringLiteral(" -> ") + stored.path);
        co_return handOut(stored.path);
    } catch (const AppError &e) {
        Console::print(QStringLiteral("保存文件到缓存失败: ") + e.text());
    }
    co_return std::nullopt;
}

QString LocalStorageService::fileCacheFolder()
{
    try {
        return cacheFolder();
    } catch (const AppError &e) {
        Console::print(QStringLiteral("创建文件缓存目录失败: ") + e.text());
    }
    return QString();
}

std::optional<QString> LocalStorageService::storeDownloadedFile(const QString &fileUrl, const QString &finishedPath,
                                                                const QString &md5, const QString &fileName)
{
    try {
        cacheFolder();
        const FileHashMap::Stored stored = m_hashMap.storeFinished(finishedPath, md5, fileName);
        mapUrl(fileUrl, stored.path, fileName, stored.size);
        if (!stored.reused)
            Console::print(QStringLiteral("文件已保存到永久缓存: ") + fileName + QStringLiteral(" -> ") + stored.path);
        return handOut(stored.path);
    } catch (const AppError &e) {
        QFile::remove(finishedPath);
        Console::print(QStringLiteral("保存文件到缓存失败: ") + e.text());
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> LocalStorageService::copyFileToPermanentStorage(QString sourcePath, QString fileName,
                                                                                    std::optional<QString> fileUrl)
{
    if (!QFileInfo(sourcePath).isFile()) {
        Console::print(QStringLiteral("源文件不存在: ") + sourcePath);
        co_return std::nullopt;
    }
    try {
        cacheFolder();
        const FileHashMap::Stored stored = co_await m_hashMap.storeCopy(sourcePath, fileName);
        if (fileUrl)
            mapUrl(*fileUrl, stored.path, fileName, stored.size);
        co_return handOut(stored.path);
    } catch (const AppError &e) {
        DebugConfig::errorPrint(QStringLiteral("复制文件到永久存储失败: ") + e.text());
    }
    co_return std::nullopt;
}

std::optional<QString> LocalStorageService::getFileFromCache(const QString &fileUrl)
{
    QJsonObject mapping;
    try {
        mapping = readMapping();
    } catch (const AppError &e) {
        Console::print(QStringLiteral("加载文件映射表失败: ") + e.text());
        return std::nullopt;
    }
    const QJsonValue entry = mapping.value(fileUrl);
    if (!entry.isObject())
        return std::nullopt;
    const QString path = entry.toObject().value(QLatin1String("path")).toString();
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        Console::print(QStringLiteral("从永久缓存找到文件: ") + fileUrl + QStringLiteral(" -> ") + path);
        return path;
    }
    Console::print(QStringLiteral("缓存文件不存在，清理映射: ") + path);
    removeMapping(fileUrl);
    return std::nullopt;
}

LocalStorageService::FileCacheInfo LocalStorageService::getFileCacheInfo()
{
    FileCacheInfo info;
    try {
        cacheFolder();
        const QJsonObject mapping = readMapping();
        for (auto it = mapping.begin(); it != mapping.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            ++info.totalFiles;
            if (QFileInfo(entry.value(QLatin1String("path")).toString()).isFile()) {
                ++info.validFiles;
                info.totalSize += entry.value(QLatin1String("fileSize")).toInteger(0);
            }
        }
        info.invalidFiles = info.totalFiles - info.validFiles;
    } catch (const AppError &e) {
        Console::print(QStringLiteral("获取文件缓存信息失败: ") + e.text());
        return {};
    }
    return info;
}

LocalStorageService::StorageInfo LocalStorageService::getStorageInfo()
{
    const auto folderSize = [this](const QString &name) {
        qint64 total = 0;
        const QFileInfoList files = QDir(m_root + QLatin1Char('/') + name).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo &file : files)
            total += file.size();
        return total;
    };
    StorageInfo info;
    info.chatSize = folderSize(chatKind().folder);
    info.memorySize = folderSize(memoryKind().folder);
    info.userDataSize = folderSize(QStringLiteral("user_data"));
    info.fileCacheSize = folderSize(kFilesCache);
    info.totalSize = info.chatSize + info.memorySize + info.userDataSize + info.fileCacheSize;
    return info;
}

// ---- clean-up

void LocalStorageService::removeOversized(const QString &folder, const QString &line)
{
    const QDir dir(m_root + QLatin1Char('/') + folder);
    if (!dir.exists())
        return;
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (file.size() <= kMaxListFileBytes)
            continue;
        Console::print(line + file.filePath() + QStringLiteral(" (") + sizeInMiB(file.size()) + QStringLiteral("MB)"));
        QFile victim(file.filePath());
        if (!victim.remove())
            throw AppError(file.filePath() + QStringLiteral(": ") + victim.errorString());
    }
}

void LocalStorageService::cleanupFileCache()
{
    try {
        cacheFolder();
        QJsonObject mapping = readMapping();
        const QDateTime limit = m_clock().addDays(-kCacheDays);
        QStringList marked;
        for (auto it = mapping.begin(); it != mapping.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            // cachedAt is a local time without zone, which is how Qt reads it.
            const QDateTime cachedAt =
                QDateTime::fromString(entry.value(QLatin1String("cachedAt")).toString(), Qt::ISODateWithMs);
            const QString path = entry.value(QLatin1String("path")).toString();
            if (!cachedAt.isValid() || path.isEmpty()) {
                Console::print(QStringLiteral("处理文件缓存项失败: ") + it.key() + QStringLiteral(", ")
                               + AppError(cachedAt.isValid() ? QStringLiteral("缺少文件路径") : QStringLiteral("缓存时间无法解析")).text());
                marked.append(it.key());
                continue;
            }
            const bool exists = QFileInfo::exists(path);
            if (cachedAt >= limit && exists)
                continue;
            QFile file(path);
            if (exists && !file.remove())
                Console::print(QStringLiteral("删除文件失败: ") + path + QStringLiteral(", ") + AppError(file.errorString()).text());
            marked.append(it.key());
        }
        if (marked.isEmpty())
            return;
        for (const QString &url : marked)
            mapping.remove(url);
        writeMapping(mapping);
        Console::print(QStringLiteral("清理了") + QString::number(marked.size()) + QStringLiteral("个过期文件缓存"));
    } catch (const AppError &e) {
        Console::print(QStringLiteral("清理文件缓存失败: ") + e.text());
    }
}

void LocalStorageService::cleanupOldData()
{
    try {
        removeOversized(chatKind().folder, QStringLiteral("删除过大的聊天文件: "));
        removeOversized(memoryKind().folder, QStringLiteral("删除过大的记忆文件: "));
    } catch (const AppError &e) {
        Console::print(QStringLiteral("清理数据失败: ") + e.text());
        return;
    }
    cleanupFileCache();
}

// ---- copies nothing names

QString LocalStorageService::handOut(const QString &path)
{
    m_handedOut.insert(path);
    return path;
}

QCoro::Task<int> LocalStorageService::removeOrphanedFiles(QStringList otherIndexedFolders,
                                                         std::function<QSet<QString>()> keep)
{
    OrphanSweep::Input input;
    QStringList folders;
    try {
        folders << cacheFolder();
    } catch (const AppError &e) {
        Console::print(QStringLiteral("清理无用文件失败: ") + e.text());
        co_return 0;
    }
    folders << otherIndexedFolders;
    input.indexedFolders = folders;
    input.listFolders = {m_root + QLatin1Char('/') + chatKind().folder, m_root + QLatin1Char('/') + memoryKind().folder};
    // Lists that live only in the preferences (their file could not be
    // written) name files as well.
    for (const QString &key : m_prefs.keys()) {
        for (const ListKind *kind : {&chatKind(), &memoryKind()}) {
            const bool backup = key.startsWith(kind->backupPrefix);
            if (!backup && !key.startsWith(kind->legacyPrefix))
                continue;
            const QString id = key.mid((backup ? kind->backupPrefix : kind->legacyPrefix).size());
            if (backup && QFileInfo::exists(kind->fileIn(m_root, id)))
                continue;
            if (const auto text = m_prefs.getString(key))
                input.lists.append(text->toUtf8());
        }
    }

    ++m_sweeps;
    QFuture<OrphanSweep::Result> work = QtConcurrent::run([input] { return OrphanSweep::findUnnamed(input); });
    const OrphanSweep::Result found = co_await work;
    --m_sweeps;
    const QSet<QString> savedMeanwhile = m_sweeps > 0 ? m_savedDuringSweep : std::exchange(m_savedDuringSweep, {});
    if (!found.complete) {
        Console::print(QStringLiteral("清理无用文件失败: ") + AppError(QStringLiteral("无法读取: ") + found.error).text());
        co_return 0;
    }

    // From here to the end nothing waits: no writer can come in between.
    OrphanSweep::Named live;
    for (const QString &path : m_handedOut)
        live.paths.insert(path);
    if (keep) {
        for (const QString &path : keep())
            live.paths.insert(path);
    }
    try {
        const QJsonObject mapping = readMapping();
        for (auto it = mapping.begin(); it != mapping.end(); ++it) {
            const QString path = it.value().toObject().value(QLatin1String("path")).toString();
            live.paths.insert(path);
            live.names.insert(QFileInfo(path).fileName());
        }
    } catch (const AppError &e) {
        Console::print(QStringLiteral("清理无用文件失败: ") + e.text());
        co_return 0;
    }
    QHash<QString, QSet<QString>> removedByFolder;
    int removed = 0;
    for (const QString &path : found.unnamed) {
        if (live.covers(path) || savedMeanwhile.contains(path) || savedMeanwhile.contains(QFileInfo(path).fileName()))
            continue;
        QFile file(path);
        if (!file.remove()) {
            Console::print(QStringLiteral("删除文件失败: ") + path + QStringLiteral(", ") + AppError(file.errorString()).text());
            continue;
        }
        Console::print(QStringLiteral("删除无用文件: ") + path);
        removedByFolder[QFileInfo(path).absolutePath()].insert(path);
        ++removed;
    }
    for (const QString &folder : std::as_const(folders)) {
        const QSet<QString> gone = removedByFolder.value(QDir(folder).absolutePath());
        if (!gone.isEmpty())
            FileHashMap(folder).forget(gone);
    }
    if (removed > 0)
        Console::print(QStringLiteral("清理了") + QString::number(removed) + QStringLiteral("个无用文件"));
    co_return removed;
}

// ---- booleans

bool LocalStorageService::setBool(const QString &key, bool value)
{
    if (m_prefs.setBool(key, value))
        return true;
    Console::print(QStringLiteral("保存布尔值失败: ") + key + QStringLiteral(" = ")
                   + (value ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", 错误: ")
                   + AppError(QStringLiteral("无法写入偏好设置")).text());
    return false;
}

std::optional<bool> LocalStorageService::getBool(const QString &key)
{
    return m_prefs.getBool(key);
}

const LocalStorageService::ListKind &LocalStorageService::chatKind()
{
    static const LocalStorageService::ListKind kind{
        QStringLiteral("chat_data"),          QStringLiteral("chat_"),
        PreferenceKey::backupChatPrefix,     PreferenceKey::chatMessagesPrefix,
        QStringLiteral("条聊天消息"),         QStringLiteral("聊天消息已保存到永久存储: "),
        QStringLiteral("保存聊天消息失败: "), QStringLiteral("加载聊天消息失败: "),
        true};
    return kind;
}

const LocalStorageService::ListKind &LocalStorageService::memoryKind()
{
    static const LocalStorageService::ListKind kind{
        QStringLiteral("memory_data"),        QStringLiteral("memories_"),
        PreferenceKey::backupMemoriesPrefix, PreferenceKey::memoriesCachePrefix,
        QStringLiteral("条记忆"),             QStringLiteral("记忆数据已保存到永久存储: "),
        QStringLiteral("保存记忆数据失败: "), QStringLiteral("加载记忆数据失败: "),
        false};
    return kind;
}
