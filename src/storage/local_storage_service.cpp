// The service, its folders, the conversation and memory lists and the small
// values. The removals, the file cache and the clean-up are parts of their
// own (local_storage_removals.cpp, local_storage_file_cache.cpp,
// local_storage_cleanup.cpp).
#include "storage/local_storage_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "storage/local_storage_parts.h"
#include "storage/orphan_sweep.h"
#include "utils/app_error.h"
#include "utils/console.h"

using namespace LocalStorageParts;

// The hash map's folder is built from m_root, not root, because root has been moved from by then;
// this relies on m_root being declared before m_hashMap. An empty clock falls back to the system's
// local time. The quit connection is made only if a QCoreApplication already exists, so a service
// built before one must have flushRemovals called by other means.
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

// Throws AppError when the folder cannot be made, so saveList and loadList call it inside their
// try blocks.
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

// Gives the new path, or an empty string when the rename failed. A first damaged "a.json" becomes
// "a.json.corrupt"; if that name is taken, the current milliseconds are appended, because
// QFile::rename refuses to overwrite and the earlier copy is to stay.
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
    // Kinds are told apart by address, which works because chatKind and memoryKind each hand out
    // one static object. A copied ListKind would match neither.
    const bool chat = &kind == &chatKind();
    QList<QJsonObject> list = given;
    // Filtered before encoding, so that the file, the backup and the signal below all carry the
    // same list.
    if (chat)
        leaveOutRemoved(id, list);
    const QByteArray json = encodeList(list);
    const QString text = QString::fromUtf8(json);
    bool stored = false;
    bool backedUp = false;
    QString path;
    try {
        // Checked before the id becomes part of a path. If this throws, path is still empty and
        // the catch block reports the list as not stored.
        checkStorableName(id);
        path = kind.fileIn(m_root, id);
        ensureFolder(kind.folder);
        // A backup that cannot be written does not keep the file from being written.
        backedUp = m_prefs.setString(kind.backupPrefix + id, text);
        if (!backedUp)
            Console::print(QStringLiteral("备份保存也失败: ") + AppError(QStringLiteral("无法写入偏好设置")).text());
        // Dropped before the write, so a later load cannot be answered with the list from before
        // it. If the write then fails, the cost is one more read of the file.
        m_decoded.remove(path);
        AtomicFile::Outcome written;
        {
            // The flag is raised and the file replaced under one lock, which a removal's worker
            // shares. A worker that gets the lock later can see that its result is outdated, and
            // one that had it earlier is overwritten by this newer list.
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
        // Examples of what follows: if the old file still exists, the result is false even with
        // both keys written, since loadList reads the file first. With no file and the backup
        // written, it is true. With no file and only this key written, it is true only while no
        // earlier backup value exists, because loadList would prefer that one.
        const bool kept = m_prefs.setString(kind.legacyPrefix + id, text);
        if (!kept)
            Console::print(QStringLiteral("备份保存也失败: ") + AppError(QStringLiteral("无法写入偏好设置")).text());
        // Stored only where the next load reads: the file while there is
        // one, else the backup, else the older key.
        stored = !path.isEmpty() && !QFileInfo::exists(path)
                 && (backedUp || (kept && !m_prefs.contains(kind.backupPrefix + id)));
    }
    // A running sweep may have read the files before this save, so what the new list names is
    // collected for it separately.
    if (stored && m_sweeps > 0) {
        OrphanSweep::Named named;
        named.addRecords(list);
        m_savedDuringSweep.unite(named.paths).unite(named.names);
    }
    // Emitted after the mutex is released, since a directly connected slot may save again and
    // would otherwise block on it.
    if (stored && kind.announce)
        Q_EMIT conversationSaved(id, list, origin);
    if (stored && &kind == &memoryKind())
        Q_EMIT memoriesSaved(id, list, origin);
    return stored;
}

// Tries the file, then the backup, then the older key, and takes the first that is there. A list
// found in either key is saved again at once, so that the next load finds a file.
QList<QJsonObject> LocalStorageService::loadList(const ListKind &kind, const QString &id)
{
    try {
        checkStorableName(id);
        ensureFolder(kind.folder);
        const QString path = kind.fileIn(m_root, id);
        if (QFileInfo::exists(path)) {
            // A memory list is read again only once its file has changed.
            const bool kept = &kind == &memoryKind();
            // Taken before the content is read. If the file is replaced in between, the older
            // stamp is kept with the newer list and the next load merely reads again; the reverse
            // order could keep an old list under a new stamp.
            const QByteArray stamp = kept ? fileStamp(path) : QByteArray();
            // An empty stamp never counts as a hit, so conversations, which get none here, are
            // read from disk each time.
            if (const auto hit = m_decoded.constFind(path);
                hit != m_decoded.cend() && !stamp.isEmpty() && hit->stamp == stamp) {
                Console::print(QStringLiteral("从永久存储加载了") + QString::number(hit->list.size()) + kind.noun);
                return hit->list;
            }
            QFile file(path);
            // A failure here goes to the outer catch, so a file that cannot be opened stays in
            // place; only one whose content cannot be decoded is moved aside.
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
        // A backup that is present but cannot be decoded ends the load in the outer catch, without
        // a look at the older key.
        if (const auto backup = m_prefs.getString(kind.backupPrefix + id)) {
            QList<QJsonObject> list = decodeList(backup->toUtf8());
            Console::print(QStringLiteral("从SharedPreferences备份加载了") + QString::number(list.size()) + kind.noun);
            // For a conversation this can emit conversationSaved with origin "storage" before the
            // load returns. The list is returned whether or not the save succeeds.
            saveList(kind, id, list, QStringLiteral("storage"));
            return list;
        }
        if (const auto legacy = m_prefs.getString(kind.legacyPrefix + id)) {
            QList<QJsonObject> list = decodeList(legacy->toUtf8());
            Console::print(QStringLiteral("从旧版存储迁移了") + QString::number(list.size()) + kind.noun);
            // Saving writes the backup too, so the older key, which is left in place, is no longer
            // reached while either copy exists.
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
    // Needed after every load, because the file may still hold ids whose removal is waiting, and
    // saveList filters only its own copy.
    leaveOutRemoved(conversationId, list);
    return list;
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

QByteArray LocalStorageService::conversationFileStamp(const QString &conversationId) const
{
    const ListKind &kind = chatKind();
    QByteArray stamp = fileStamp(kind.fileIn(m_root, conversationId));
    // A waiting removal changes what a load returns while the file stays the same, so the counter
    // is added: with m_removalChanges at 3, stamp S becomes "S:-3". An empty stamp stays empty and
    // goes on meaning that there is no file.
    if (!stamp.isEmpty() && m_removals.contains(conversationId))
        stamp += ":-" + QByteArray::number(m_removalChanges);
    return stamp;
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
    // The values are positional and must follow the field order of ListKind. Changing a folder or
    // prefix would leave data already stored under the old name unfound.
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
