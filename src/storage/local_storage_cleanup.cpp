// The storage figures, the start-up clean-up of oversized lists and the
// sweep of stored copies that nothing names.
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/preferences_store.h"
#include "storage/file_hash_map.h"
#include "storage/local_storage_parts.h"
#include "storage/local_storage_service.h"
#include "storage/orphan_sweep.h"
#include "utils/app_error.h"
#include "utils/console.h"

using namespace LocalStorageParts;

namespace {

// Gives one decimal place, so 1,572,864 bytes become "1.5".
QString sizeInMiB(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

LocalStorageService::StorageInfo LocalStorageService::getStorageInfo()
{
    // Counts only the files directly in the folder, hidden ones included, without going into
    // subfolders. A folder that does not exist lists nothing and counts as 0, so asking for the
    // figures creates nothing.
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

// A file of exactly kMaxListFileBytes stays. The first file that cannot be removed raises
// AppError, which leaves the rest of the folder as it was and ends the caller's pass too.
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

// A failure in either list folder returns before the file cache is looked at. cleanupFileCache()
// stands outside the try because it catches and logs its own AppError.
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

// Works in two steps: a worker looks for files that no list names, then this thread checks the
// candidates against what came into use meanwhile, deletes the rest and takes them out of the
// indexes. Gives the number of files deleted, and 0 when something needed for the decision could
// not be read.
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
            // With the list's file in place the backup is not needed, as the file's folder is
            // already in listFolders. A legacy entry is added whether or not there is a file.
            if (backup && QFileInfo::exists(kind->fileIn(m_root, id)))
                continue;
            if (const auto text = m_prefs.getString(key))
                input.lists.append(text->toUtf8());
        }
    }

    // Sweeps can overlap at the co_await below, and they share m_savedDuringSweep. With two
    // running, the first to finish lowers the count to 1 and copies the set; the second reaches 0
    // and takes it, leaving it empty.
    ++m_sweeps;
    // The input is captured by value, so the worker shares no member of this service.
    QFuture<OrphanSweep::Result> work = QtConcurrent::run([input] { return OrphanSweep::findUnnamed(input); });
    const OrphanSweep::Result found = co_await work;
    --m_sweeps;
    const QSet<QString> savedMeanwhile = m_sweeps > 0 ? m_savedDuringSweep : std::exchange(m_savedDuringSweep, {});
    // A list that could not be read may name any of the candidates, so an incomplete result
    // deletes nothing.
    if (!found.complete) {
        Console::print(QStringLiteral("清理无用文件失败: ") + AppError(QStringLiteral("无法读取: ") + found.error).text());
        co_return 0;
    }

    // From here to the end nothing waits: no writer can come in between.
    OrphanSweep::Named live;
    for (const QString &path : m_handedOut)
        live.paths.insert(path);
    // Asked only after the wait, so that the answer is current when the files are deleted.
    if (keep) {
        for (const QString &path : keep())
            live.paths.insert(path);
    }
    // Read again here because URLs may have been mapped while the worker ran. If it cannot be
    // read, the sweep ends before the first deletion.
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
            // The path stays out of removedByFolder, so the index keeps its line for a file that
            // is still there.
            continue;
        }
        Console::print(QStringLiteral("删除无用文件: ") + path);
        removedByFolder[QFileInfo(path).absolutePath()].insert(path);
        ++removed;
    }
    for (const QString &folder : std::as_const(folders)) {
        // Both sides use the absolute folder path, so a folder given with a trailing slash still
        // finds its removed files. Grouping them means one index rewrite per folder, however many
        // files went.
        const QSet<QString> gone = removedByFolder.value(QDir(folder).absolutePath());
        if (!gone.isEmpty())
            FileHashMap(folder).forget(gone);
    }
    if (removed > 0)
        Console::print(QStringLiteral("清理了") + QString::number(removed) + QStringLiteral("个无用文件"));
    co_return removed;
}
