#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "storage/file_hash_map.h"

class PreferencesStore;
class QMutex;
namespace LocalStorageParts {
struct ListKind;
struct Removal;
} // namespace LocalStorageParts

// The one door to what the application keeps on disk: every conversation's
// message list ("chat_data"), every memory list ("memory_data"), the file
// cache with its URL mapping and content de-duplication ("files_cache"), and
// the start-up clean-up. Every file is replaced atomically. Nothing here
// raises; failures are logged and give empty results.
//
// Runs on the user-interface thread. Each load-modify-save of one file here
// has no wait in between; a caller that awaits between its own load and save
// must expect conversationSaved from another writer in the meantime. Only
// removeChatMessagesSoon reads and writes a conversation off that thread.
class LocalStorageService : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // root: the storage root; clock: local "now" (default: the system clock).
    LocalStorageService(PreferencesStore &prefs, QString root, Clock clock = {}, QObject *parent = nullptr);
    ~LocalStorageService() override;

    QString getPermanentStoragePath() const { return m_root; }

    // origin names the writer ("chat", "sync", "share", "memory", ...); it is
    // handed on in conversationSaved so a writer can tell its own saves apart.
    // False when the next load would not give the list back (its file could
    // not be written and still holds the old one, say on a full disk); the
    // old file and its backup are then kept whole, and the caller keeps the
    // list for a later save.
    bool saveChatMessages(const QString &conversationId, const QList<QJsonObject> &messages,
                          const QString &origin = QString());
    QList<QJsonObject> loadChatMessages(const QString &conversationId);
    // Removes the records with these ids from the stored conversation in one
    // load-modify-save, then announces them in chatMessagesRemoved.
    void removeChatMessages(const QString &conversationId, const QStringList &ids, const QString &origin);
    // The same for ids that come one by one (another device's deletions): the
    // ids of a conversation are gathered for kRemovalGathering and taken out
    // in one load and one save, read, filtered, encoded and written off this
    // thread; only the backup is written here. From this call until the file
    // lacks them, loads and saves of the conversation leave them out, so that
    // nobody sees them back and no save made meanwhile is lost. Announced in
    // conversationSaved and chatMessagesRemoved; a file that cannot be
    // written is tried again every kRemovalRetry. Ids still waiting when the
    // application quits are taken out then; a kill loses them.
    void removeChatMessagesSoon(const QString &conversationId, const QStringList &ids, const QString &origin);
    // Takes out every waiting id now, on this thread.
    void flushRemovals();
    // Ids taken out of the conversation in this run: by the two calls above,
    // or as noted by a holder of the conversation that took them out of its
    // list. An answer of the server that was on its way while a message was
    // deleted still lists it, and merges only add: they leave these out.
    void noteRemovedMessages(const QString &conversationId, const QStringList &ids);
    // The same for messages deleted on this device only. The server goes on
    // listing them in every later run too, so these ids are also kept beside
    // the conversation's file (the latest kKeptRemovals of it) and count as
    // removed from the next start on. Call it before the conversation is
    // stored without them: a kill in between leaves the message shown, not
    // one that comes back after it was gone.
    void noteRemovedOnThisDevice(const QString &conversationId, const QStringList &ids);
    // Whether merges leave the id out: removed in this run, or kept as
    // deleted on this device.
    bool messageRemoved(const QString &conversationId, const QString &id);
    QSet<QString> removedMessageIds(const QString &conversationId);
    // Changes whenever the conversation's file is written or replaced, and
    // whenever what a load leaves out changes; empty when there is no file.
    QByteArray conversationFileStamp(const QString &conversationId) const;
    // origin as for saveChatMessages, handed on in memoriesSaved.
    bool saveMemories(const QString &memoryKey, const QList<QJsonObject> &memories, const QString &origin = QString());
    QList<QJsonObject> loadMemories(const QString &memoryKey);

    // The cached file's path, or nothing on failure.
    QCoro::Task<std::optional<QString>> saveFileToCache(QString fileUrl, QByteArray bytes, QString fileName);
    // The cached copy's path, or nothing when the source is missing or on failure.
    QCoro::Task<std::optional<QString>> copyFileToPermanentStorage(QString sourcePath, QString fileName,
                                                                   std::optional<QString> fileUrl = std::nullopt);
    // Answered from memory; the mapping file is read again only when it
    // changed on disk.
    std::optional<QString> getFileFromCache(const QString &fileUrl);
    // Takes a finished download (a file in fileCacheFolder() with its MD5) into
    // the cache under fileUrl, by saveFileToCache's rules. The file is gone
    // afterwards, also on failure, which gives nothing.
    std::optional<QString> storeDownloadedFile(const QString &fileUrl, const QString &finishedPath, const QString &md5,
                                               const QString &fileName);
    // "files_cache", made when missing; empty when it cannot be made.
    QString fileCacheFolder();

    struct FileCacheInfo {
        qint64 totalFiles = 0;
        qint64 validFiles = 0;
        qint64 totalSize = 0;
        qint64 invalidFiles = 0;
    };
    FileCacheInfo getFileCacheInfo();

    struct StorageInfo {
        qint64 chatSize = 0;
        qint64 memorySize = 0;
        qint64 userDataSize = 0;
        qint64 fileCacheSize = 0;
        qint64 totalSize = 0;
    };
    StorageInfo getStorageInfo();

    // Start-up clean-up: oversized conversation and memory files, and cache
    // entries older than 30 days or whose file is gone.
    void cleanupOldData();

    // Removes the copies in the file cache and in the other indexed folders
    // that no stored conversation or memory list, no URL mapping, nothing this
    // service handed out in this run and nothing keep() gives names, and
    // drops their index lines. The lists are read off the user-interface
    // thread; saves made meanwhile count too. Gives the number removed.
    QCoro::Task<int> removeOrphanedFiles(QStringList otherIndexedFolders, std::function<QSet<QString>()> keep = {});

    bool setBool(const QString &key, bool value);
    std::optional<bool> getBool(const QString &key);

    // Files larger than this are removed by the clean-up.
    static constexpr qint64 kMaxListFileBytes = 104857600;
    static constexpr int kCacheDays = 30;
    static constexpr std::chrono::milliseconds kRemovalGathering{100};
    static constexpr std::chrono::milliseconds kRemovalRetry{10000};
    static constexpr qsizetype kKeptRemovals = 2000;

Q_SIGNALS:
    // After every save of a conversation that stored the list (in its file,
    // or where the next load reads it instead). Emitted directly; connect
    // queued where needed.
    void conversationSaved(const QString &conversationId, const QList<QJsonObject> &messages, const QString &origin);
    // After removeChatMessages and each try of removeChatMessagesSoon, so
    // that a screen holding the conversation drops the records too (a save
    // only ever adds to other holders).
    void chatMessagesRemoved(const QString &conversationId, const QStringList &ids, const QString &origin);
    // After every save of a memory list that stored it, the same way.
    void memoriesSaved(const QString &memoryKey, const QList<QJsonObject> &memories, const QString &origin);

private:
    using ListKind = LocalStorageParts::ListKind;
    static const ListKind &chatKind();
    static const ListKind &memoryKind();
    bool saveList(const ListKind &kind, const QString &id, const QList<QJsonObject> &list, const QString &origin);
    QList<QJsonObject> loadList(const ListKind &kind, const QString &id);
    QString ensureFolder(const QString &name);
    QString cacheFolder();
    QJsonObject readMapping();
    void writeMapping(const QJsonObject &mapping);
    void mapUrl(const QString &fileUrl, const QString &path, const QString &fileName, qint64 size);
    void removeMapping(const QString &fileUrl);
    QString moveAside(const QString &path);
    void removeOversized(const QString &folder, const QString &line);
    void cleanupFileCache();

    PreferencesStore &m_prefs;
    QString m_root;
    Clock m_clock;
    FileHashMap m_hashMap;
    QJsonObject m_mapping;    // the mapping file's content as last read or written
    QByteArray m_mappingStamp; // its inode, size and modification time then
    // Memory lists as last read from their files, by path, with the file's stamp then.
    struct Decoded {
        QByteArray stamp;
        QList<QJsonObject> list;
    };
    QHash<QString, Decoded> m_decoded;
    bool m_leftoversRemoved = false;
    // Paths given to callers in this run: a caller may still be about to name them.
    QSet<QString> m_handedOut;
    int m_sweeps = 0; // running removeOrphanedFiles
    QSet<QString> m_savedDuringSweep; // paths and names saved lists named meanwhile
    QString handOut(const QString &path);

    // Removals waiting for their conversation's file (removeChatMessagesSoon).
    using Removal = LocalStorageParts::Removal;
    QHash<QString, std::shared_ptr<Removal>> m_removals;
    QHash<QString, QSet<QString>> m_removedIds; // with the kept ones, once read
    // The ids kept as deleted on this device, oldest first, by conversation;
    // read from their file at the first question about the conversation.
    struct KeptRemovals {
        QStringList ids;
        // False when the file holds what could not be read and could not be
        // moved aside: writing it would lose that.
        bool writable = true;
    };
    QHash<QString, KeptRemovals> m_kept;
    KeptRemovals &keptRemovals(const QString &conversationId);
    quint64 m_removalChanges = 0;
    // Saves of each conversation through saveList, tried or not.
    QHash<QString, quint64> m_chatSaves;
    // Held while a conversation's file is put in place, here and in a removal's worker.
    std::shared_ptr<QMutex> m_listWrite;
    void leaveOutRemoved(const QString &conversationId, QList<QJsonObject> &list) const;
    void scheduleRemoval(const QString &conversationId, std::chrono::milliseconds delay);
    QCoro::Task<> runRemoval(QString conversationId);
    // On this thread: false when the file could not be written.
    bool removeHere(const QString &conversationId, const QString &origin);
    void removalDone(const QString &conversationId, const QSet<QString> &ids, bool stored);
};
