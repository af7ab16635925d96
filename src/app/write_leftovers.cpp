/*
 * Sweeps abandoned temporary files in two stages. The calling thread first asks the preferences,
 * storage and share objects for a list of distinct folders; a pool job then gets only that list of
 * strings, so it never touches those objects. For each folder the job lets AtomicFile find the
 * candidates and answers, from the folder's content index, which names must stay. The count of
 * removals travels back through the future and decides whether a line is printed.
 */
#include "app/write_leftovers.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <optional>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/atomic_file.h"
#include "platform/photo_library.h"
#include "platform/preferences_store.h"
#include "share/system_share_service.h"
#include "storage/file_hash_map.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"
#include "viewer/media_viewer_state.h"

namespace {

// The files a folder's content index lists (the file cache's downloads and
// sent files, the shared files): stored copies, whatever they are named. A
// received file may carry a name of the writer's form.
QSet<QString> indexedNames(const QString &folder)
{
    QSet<QString> names;
    QFile index(FileHashMap(folder).indexPath());
    // A folder whose index can't be opened gives an empty set, so no name there is kept on the
    // index's account.
    if (!index.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray &line : index.readAll().split('\n')) {
        // Lines that don't parse as an entry are skipped. Only the last path part is stored,
        // because the lookup is by bare name: "/data/files/a.png" becomes "a.png".
        if (const std::optional<FileHashMap::Entry> entry = FileHashMap::entryOf(line))
            names.insert(QFileInfo(entry->path).fileName());
    }
    return names;
}

int removeLeftoversIn(const QString &folder)
{
    std::optional<QSet<QString>> listed; // read only when a name needs it
    return AtomicFile::removeTemporariesOfGoneWriters(folder, [&](const QString &name) {
        if (!listed)
            listed = indexedNames(folder);
        return listed->contains(name);
    });
}

} // namespace

QStringList writtenFolders(const PreferencesStore &preferences, const LocalStorageService &storage,
                           const SystemShareService *share)
{
    QStringList folders;
    QSet<QString> seen;
    const auto add = [&](const QString &folder) {
        // Duplicates are judged on the cleaned path, so "/data/app/" and "/data/app" count as one
        // folder and it is swept once. Order of first mention is kept.
        const QString clean = QDir::cleanPath(folder);
        if (!folder.isEmpty() && !seen.contains(clean)) {
            seen.insert(clean);
            folders.append(clean);
        }
    };
    for (const QString &base : {QFileInfo(preferences.filePath()).absolutePath(), storage.getPermanentStoragePath()}) {
        if (base.isEmpty())
            continue;
        add(base);
        // One level deep only: hidden subfolders are included, and symbolic links are left out so
        // the sweep doesn't follow them out of the base folder.
        for (const QString &sub : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
            add(base + QLatin1Char('/') + sub);
    }
    if (share)
        add(share->sharedFilesFolder());
    add(MediaViewerState::downloadsFolder());
    add(MediaViewerState::documentsDownloadsFolder());
    add(FolderPhotoLibrary::folderFor(PhotoLibrary::Kind::image));
    add(FolderPhotoLibrary::folderFor(PhotoLibrary::Kind::video));
    return folders;
}

QCoro::Task<> removeLeftoversOfKilledWritesIn(QStringList folders)
{
    // The lambda captures its own copy of the list, so the job doesn't depend on the coroutine's
    // frame.
    QFuture<int> work = QtConcurrent::run([folders] {
        int removed = 0;
        for (const QString &folder : folders)
            removed += removeLeftoversIn(folder);
        return removed;
    });
    const int removed = co_await work;
    if (removed > 0)
        Console::print(QStringLiteral("🧹 清理了") + QString::number(removed) + QStringLiteral("个中断写入留下的临时文件"));
}

void removeLeftoversOfKilledWrites(const PreferencesStore &preferences, const LocalStorageService &storage,
                                   const SystemShareService *share)
{
    // Named first: g++ 12 may destroy a coroutine's argument twice otherwise.
    const QStringList folders = writtenFolders(preferences, storage, share);
    // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
    // without its handle, so the caller doesn't wait for the sweep.
    removeLeftoversOfKilledWritesIn(folders);
}
