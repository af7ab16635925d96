// The file cache: files stored once by content, found again by their URL
// through the mapping file, and the clean-up of old entries.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include "config/debug_config.h"
#include "net/file_download.h"
#include "platform/atomic_file.h"
#include "storage/local_storage_parts.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_utils.h"

using namespace LocalStorageParts;

namespace {

const QString kMappingFile = QStringLiteral("file_mapping.json");

} // namespace

QString LocalStorageService::cacheFolder()
{
    const QString folder = ensureFolder(kFilesCache);
    // Before this service's first use of the cache: a killed process's
    // downloads would otherwise stay there for good.
    if (!m_leftoversRemoved) {
        // Done once per service: on a later call, unfinished files in the folder may belong to
        // downloads of this run.
        m_leftoversRemoved = true;
        FileDownload::removeLeftovers(folder);
    }
    return folder;
}

// Serves the copy in memory while the file's stamp is unchanged and parses the file again
// otherwise. A missing file is an empty mapping, not an error; one that cannot be opened raises
// AppError. The path is put together here rather than through cacheFolder(), so a mere look-up
// creates no folder.
QJsonObject LocalStorageService::readMapping()
{
    const QString path = m_root + QLatin1Char('/') + kFilesCache + QLatin1Char('/') + kMappingFile;
    // Taken before the file is read: if it is replaced in between, the remembered stamp is the
    // older one and the next call reads again.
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
    // The copy in memory and its stamp are left alone here; with the file moved away, the next
    // call gets an empty stamp and clears both.
    return {};
}

// Replaces the whole file, so callers change a copy from readMapping() and pass all of it. The
// copy in memory follows only after a successful write; after a failed one it still matches what
// was last read or written.
void LocalStorageService::writeMapping(const QJsonObject &mapping)
{
    const QString path = cacheFolder() + QLatin1Char('/') + kMappingFile;
    const AtomicFile::Outcome written = AtomicFile::writeWhole(path, QJsonDocument(mapping).toJson(QJsonDocument::Compact));
    if (!written.ok())
        throw AppError(written.error);
    m_mapping = mapping;
    // With the new stamp the next readMapping() need not parse what was just written.
    m_mappingStamp = fileStamp(path);
}

// Logs a failure instead of raising it: the content is already stored by then, and the callers
// still give out its path. Only the look-up by URL then misses it.
void LocalStorageService::mapUrl(const QString &fileUrl, const QString &path, const QString &fileName, qint64 size)
{
    try {
        QJsonObject mapping = readMapping();
        // Replaces an earlier entry of the same URL, so its age for cleanupFileCache() starts
        // again.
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
        // The entry goes even when its file could not be deleted.
        mapping.remove(fileUrl);
        writeMapping(mapping);
        Console::print(QStringLiteral("从映射表移除文件: ") + fileUrl);
    } catch (const AppError &e) {
        Console::print(QStringLiteral("移除文件映射失败: ") + e.text());
    }
}

// Stores the content, maps the URL to it and marks the path as handed out. The arguments are taken
// by value because the coroutine may be suspended while the bytes are written, after the caller's
// own objects are gone.
QCoro::Task<std::optional<QString>> LocalStorageService::saveFileToCache(QString fileUrl, QByteArray bytes,
                                                                         QString fileName)
{
    try {
        // Called for its effect: the folder is made ready and old leftovers are gone before
        // anything is stored in it.
        cacheFolder();
        const FileHashMap::Stored stored = co_await m_hashMap.storeBytes(bytes, fileName);
        mapUrl(fileUrl, stored.path, fileName, stored.size);
        if (!stored.reused)
            Console::print(QStringLiteral("文件已保存到永久缓存: ") + fileName + QStringLiteral(" -> ") + stored.path);
        // Nothing waits between the end of the store and this line, so a sweep cannot resume on
        // this thread before the path is marked.
        co_return handOut(stored.path);
    } catch (const AppError &e) {
        Console::print(QStringLiteral("保存文件到缓存失败: ") + e.text());
    }
    co_return std::nullopt;
}

// For callers outside the service: an empty string stands for failure where cacheFolder() raises
// AppError.
QString LocalStorageService::fileCacheFolder()
{
    try {
        return cacheFolder();
    } catch (const AppError &e) {
        Console::print(QStringLiteral("创建文件缓存目录失败: ") + e.text());
    }
    return QString();
}

// Takes the finished file off the caller's hands: storeFinished() renames it or removes it as a
// duplicate, and a failure removes it below.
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
        // Reached only when the folder or the store failed, since mapUrl() catches its own
        // AppError; a file that was stored is therefore not lost here.
        QFile::remove(finishedPath);
        Console::print(QStringLiteral("保存文件到缓存失败: ") + e.text());
    }
    return std::nullopt;
}

// The source file is left in place. Without a URL no mapping entry is made, and until some list
// names the copy, handOut() is what keeps it from the sweep.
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

// Finds a file by URL alone, without looking at its content. An entry whose file has gone is
// dropped on the way, so the next look-up misses at once.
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
        // Needs no handOut(): the mapping entry names the file, and the sweep reads the mapping.
        return path;
    }
    Console::print(QStringLiteral("缓存文件不存在，清理映射: ") + path);
    removeMapping(fileUrl);
    return std::nullopt;
}

// totalSize adds up the sizes noted in the entries, not the space on disk. Two URLs that share one
// stored file of 300 bytes give totalFiles 2 and totalSize 600.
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
        // Drops the counts gathered so far, so a failure shows as all defaults rather than as part
        // of the figures.
        return {};
    }
    return info;
}

// Drops entries that are too old, whose file is missing or that cannot be understood, and deletes
// the files of the old ones. The mapping is written once at the end, and not at all when nothing
// was dropped.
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
            // Without a usable time or path the entry could not expire in the normal way, so it is
            // dropped now; no file is touched for it.
            if (!cachedAt.isValid() || path.isEmpty()) {
                Console::print(QStringLiteral("处理文件缓存项失败: ") + it.key() + QStringLiteral(", ")
                               + AppError(cachedAt.isValid() ? QStringLiteral("缺少文件路径") : QStringLiteral("缓存时间无法解析")).text());
                marked.append(it.key());
                continue;
            }
            const bool exists = QFileInfo::exists(path);
            // An entry exactly kCacheDays old still stays.
            if (cachedAt >= limit && exists)
                continue;
            QFile file(path);
            if (exists && !file.remove())
                Console::print(QStringLiteral("删除文件失败: ") + path + QStringLiteral(", ") + AppError(file.errorString()).text());
            marked.append(it.key());
        }
        if (marked.isEmpty())
            return;
        // The URLs are gathered first because removing from the object inside the loop would
        // invalidate its iterators.
        for (const QString &url : marked)
            mapping.remove(url);
        // The files are already deleted here. If this write fails, their entries remain, and the
        // next clean-up drops them because the files no longer exist.
        writeMapping(mapping);
        Console::print(QStringLiteral("清理了") + QString::number(marked.size()) + QStringLiteral("个过期文件缓存"));
    } catch (const AppError &e) {
        Console::print(QStringLiteral("清理文件缓存失败: ") + e.text());
    }
}

// Remembers the path so that a sweep spares the file while its receiver has not yet saved a list
// that names it.
QString LocalStorageService::handOut(const QString &path)
{
    m_handedOut.insert(path);
    return path;
}
