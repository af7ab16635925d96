/*
 * Stores content under names derived from its MD5 key and keeps an index of "key|path" lines, so
 * that known content is reused instead of stored again. storeBytes() and storeCopy() compute the
 * key and meet in storeUnlessKnown(), which asks find() first, then writes to a free name and
 * records it; storeFinished() does the same by moving a finished file. find() first reads what was
 * added to the index since the last look, so lines appended by another instance count too. Content
 * above kOffThreadBytes is hashed and written on a worker thread, while the index is handled
 * outside the workers.
 */
#include "storage/file_hash_map.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <sys/stat.h>

#include "config/debug_config.h"
#include "platform/atomic_file.h"
#include "platform/file_names.h"
#include "utils/app_error.h"
#include "utils/console.h"

// g++ 12 destroys some temporaries of a co_await expression twice (lambdas and
// their captures among them, and co_await inside ?:), so the coroutines below
// make lambdas and futures in statements of their own and await named values.

namespace {

constexpr qint64 kChunk = 1024 * 1024;
constexpr qint64 kMaxBaseUtf8 = 180; // keeps base + "_" + 8 + extension within NAME_MAX

struct Digest {
    QString key;
    QString error; // set when the fallback key was used
};

// Pure, so it may run on a worker thread; the caller logs.
Digest digestFile(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        QByteArray buffer(kChunk, Qt::Uninitialized);
        qint64 n = 0;
        while ((n = file.read(buffer.data(), buffer.size())) > 0)
            hash.addData(QByteArrayView(buffer.constData(), n));
        // Zero is the end of the file, a negative count a read error. After an error the partial
        // hash is discarded, as it would stand for only part of the content.
        if (n == 0)
            return {QString::fromLatin1(hash.result().toHex()), QString()};
    }
    const QFileInfo info(path);
    // A file of 2048 bytes gets a key such as "2048_1700000000000": size, then modification time
    // in milliseconds. The error text beside it tells the caller that this is no content hash.
    return {QString::number(info.size()) + QLatin1Char('_') + QString::number(info.lastModified().toMSecsSinceEpoch()),
            file.errorString()};
}

} // namespace

namespace {

void logFallback(const Digest &digest)
{
    if (!digest.error.isEmpty())
        DebugConfig::errorPrint(QStringLiteral("计算文件哈希失败: ") + AppError(digest.error).text());
}

} // namespace

FileHashMap::FileHashMap(QString folder) : m_folder(std::move(folder)) {}

QString FileHashMap::indexPath() const
{
    return m_folder + QStringLiteral("/.file_hash_map");
}

QString FileHashMap::md5Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString FileHashMap::contentKeyOfFile(const QString &path)
{
    const Digest digest = digestFile(path);
    logFallback(digest);
    return digest.key;
}

QCoro::Task<QString> FileHashMap::contentKeyOfFileAsync(QString path)
{
    // The worker gets its own copy of the path and touches no member; a fallback is logged only
    // once the digest is back.
    QFuture<Digest> work = QtConcurrent::run([path] { return digestFile(path); });
    const Digest digest = co_await work;
    logFallback(digest);
    co_return digest.key;
}

QCoro::Task<QString> FileHashMap::md5HexAsync(QByteArray bytes)
{
    QFuture<QString> work = QtConcurrent::run([bytes] { return md5Hex(bytes); });
    co_return co_await work;
}

QString FileHashMap::safeFileName(const QString &fileName, const QString &fallback)
{
    return FileNames::bareName(fileName, fallback);
}

QString FileHashMap::storedName(const QString &fileName, const QString &key)
{
    // "report.pdf" with a key starting "1a2b3c4d" becomes "report_1a2b3c4d.pdf".
    return nameWithTag(fileName, key.left(8));
}

QString FileHashMap::nameWithTag(const QString &fileName, const QString &tag)
{
    const FileNames::Parts parts = FileNames::split(safeFileName(fileName));
    // Only the base is shortened, and by UTF-8 bytes because file systems limit names in bytes.
    // The tag and the extension stay whole, so the key and the file type remain readable from the
    // name.
    return FileNames::cutToUtf8(parts.base, kMaxBaseUtf8) + QLatin1Char('_') + tag + parts.extension;
}

QString FileHashMap::freeTarget(const QString &fileName, const QString &key) const
{
    // Eight digits of a key can be shared by other content; what already lies
    // under a name is never replaced, whatever the index says of it.
    QString target = m_folder + QLatin1Char('/') + storedName(fileName, key);
    // The names tried are base_<8 digits>, base_<whole key>, base_<whole key>_2, then _3 and so
    // on. The result is free only at the moment of the check, which is why the store methods write
    // without replacing and retry.
    for (int n = 1; QFileInfo::exists(target); ++n) {
        const QString tag = n == 1 ? key : key + QLatin1Char('_') + QString::number(n);
        target = m_folder + QLatin1Char('/') + nameWithTag(fileName, tag);
    }
    return target;
}

std::optional<FileHashMap::Entry> FileHashMap::entryOf(const QByteArray &line)
{
    if (line.trimmed().isEmpty())
        return std::nullopt;
    const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('|'));
    // A line that does not split into exactly two fields is ignored.
    if (fields.size() != 2)
        return std::nullopt;
    return Entry{fields.at(0), fields.at(1)};
}

void FileHashMap::parseLines(const QByteArray &chunk)
{
    for (const QByteArray &raw : chunk.split('\n')) {
        // One key may have several paths. They keep the order of the index, so find() tries the
        // oldest first.
        if (const auto entry = entryOf(raw))
            m_paths[entry->key].append(entry->path);
    }
}

void FileHashMap::refresh()
{
    struct stat st {};
    // Without an index there are no entries. Resetting the position and inode makes one created
    // later be read from its start.
    if (::stat(QFile::encodeName(indexPath()).constData(), &st) != 0) {
        m_paths.clear();
        m_consumed = 0;
        m_inode = 0;
        return;
    }
    // Another inode or a shorter file means the bytes already consumed are no longer the start of
    // this index, so everything is read again. record() cutting a torn line does not shorten it
    // below m_consumed, which stops after a complete line.
    if (static_cast<quint64>(st.st_ino) != m_inode || st.st_size < m_consumed) {
        m_paths.clear();
        m_consumed = 0;
        m_inode = static_cast<quint64>(st.st_ino);
    }
    if (st.st_size == m_consumed)
        return;
    QFile file(indexPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_consumed))
        throw AppError(file.errorString());
    const QByteArray tail = file.readAll();
    // A last line without its "\n" was torn by an interrupted append; it is
    // not an entry (the next append drops it).
    const qsizetype end = tail.lastIndexOf('\n');
    if (end < 0)
        return;
    parseLines(tail.left(end + 1));
    // With 100 bytes consumed and a 50-byte tail whose last newline is at 39, 40 bytes are taken
    // and m_consumed becomes 140. The other ten are read again next time, when their line may be
    // complete.
    m_consumed += end + 1;
}

std::optional<QString> FileHashMap::find(const QString &key, std::optional<qint64> size)
{
    try {
        refresh();
    } catch (const AppError &e) {
        DebugConfig::errorPrint(QStringLiteral("查找已存在文件失败: ") + e.text());
        // An unreadable index counts as "not known", so the content is stored once more instead of
        // the store failing.
        return std::nullopt;
    }
    const auto it = m_paths.constFind(key);
    if (it == m_paths.constEnd())
        return std::nullopt;
    std::optional<QString> found;
    QSet<QString> broken;
    for (const QString &path : *it) {
        const QFileInfo info(path);
        // A path whose file is gone is passed over but stays in the index, unlike one of the wrong
        // size.
        if (!info.isFile())
            continue;
        // Not the content its key stands for (cut short by a full disk, or
        // changed since): never handed out again.
        if (size && info.size() != *size) {
            Console::print(QStringLiteral("⚠️ 已存文件大小不符，不再使用: ") + path + QStringLiteral(" (")
                           + QString::number(info.size()) + QStringLiteral(" / ") + QString::number(*size)
                           + QStringLiteral(")"));
            broken.insert(path);
            continue;
        }
        found = path;
        break;
    }
    // Done after the loop because forget() clears m_paths, which the iterator points into. The
    // result is a copy of the path and survives that.
    if (!broken.isEmpty())
        forget(broken);
    return found;
}

bool FileHashMap::record(const QString &key, const QString &path)
{
    QFile file(indexPath());
    try {
        // ReadWrite creates the index when it does not exist yet and, unlike WriteOnly, does not
        // empty an existing one. Unbuffered, a failed write shows in the result of write() itself.
        if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            throw AppError(file.errorString());
        // Cut a torn last line so the new one does not join it.
        qint64 keep = file.size();
        while (keep > 0) {
            // Searches backwards in windows of 4096 bytes. In a file of 10000 bytes the first
            // window starts at 5904; a last newline at offset 4000 in it gives keep = 9905, and
            // the 95 torn bytes are cut. With no newline at all, keep reaches 0 and the file is
            // emptied.
            const qint64 from = std::max<qint64>(0, keep - 4096);
            if (!file.seek(from))
                throw AppError(file.errorString());
            const QByteArray window = file.read(keep - from);
            const qsizetype newline = window.lastIndexOf('\n');
            if (newline >= 0) {
                keep = from + newline + 1;
                break;
            }
            keep = from;
        }
        if (keep != file.size() && !file.resize(keep))
            throw AppError(file.errorString());
        const QByteArray line = key.toUtf8() + '|' + path.toUtf8() + '\n';
        if (!file.seek(keep) || file.write(line) != line.size())
            throw AppError(file.errorString());
        return true;
    } catch (const AppError &e) {
        DebugConfig::errorPrint(QStringLiteral("保存文件哈希映射失败: ") + e.text());
        return false;
    }
}

bool FileHashMap::forget(const QSet<QString> &paths)
{
    QFile file(indexPath());
    if (!file.open(QIODevice::ReadOnly)) {
        DebugConfig::errorPrint(QStringLiteral("保存文件哈希映射失败: ") + AppError(file.errorString()).text());
        return false;
    }
    const QByteArray all = file.readAll();
    file.close();
    QByteArray kept;
    // A torn last line is no entry and is not carried over.
    const qsizetype end = all.lastIndexOf('\n');
    for (const QByteArray &raw : all.left(end + 1).split('\n')) {
        if (raw.isEmpty())
            continue;
        // Drops every entry for the given paths, whatever its key. Lines that do not parse are
        // carried over unchanged, and the stored files themselves are not deleted.
        if (const auto entry = entryOf(raw); entry && paths.contains(entry->path))
            continue;
        kept += raw + '\n';
    }
    const AtomicFile::Outcome written = AtomicFile::writeWhole(indexPath(), kept);
    if (!written.ok()) {
        DebugConfig::errorPrint(QStringLiteral("保存文件哈希映射失败: ") + AppError(written.error).text());
        return false;
    }
    // The offsets belong to the old file, so the next refresh() must read the rewritten index from
    // its start. After a failed write this point is not reached and the state stays as it was.
    m_paths.clear();
    m_consumed = 0;
    m_inode = 0;
    return true;
}

QCoro::Task<FileHashMap::Stored> FileHashMap::storeBytes(QByteArray bytes, QString fileName)
{
    const bool large = bytes.size() > kOffThreadBytes;
    QString key;
    if (large)
        key = co_await md5HexAsync(bytes);
    else
        key = md5Hex(bytes);
    // The lambda holds its own reference to the bytes, which are implicitly shared and not
    // duplicated, so they live as long as a worker needs them.
    const Writer write = [bytes](const QString &target) {
        return AtomicFile::writeWhole(target, bytes, AtomicFile::Replace::never);
    };
    co_return co_await storeUnlessKnown(key, bytes.size(), fileName, large, write);
}

QCoro::Task<FileHashMap::Stored> FileHashMap::storeCopy(QString sourcePath, QString fileName)
{
    // Taken before hashing; this one value decides on the worker thread, is compared with known
    // copies in find() and is the length expected of the new copy.
    const qint64 size = QFileInfo(sourcePath).size();
    const bool large = size > kOffThreadBytes;
    QString key;
    if (large)
        key = co_await contentKeyOfFileAsync(sourcePath);
    else
        key = contentKeyOfFile(sourcePath);
    // A copy of another length than the content hashed is no copy of it.
    const Writer write = [sourcePath, size](const QString &target) {
        return AtomicFile::copy(sourcePath, target, AtomicFile::Replace::never, size);
    };
    co_return co_await storeUnlessKnown(key, size, fileName, large, write);
}

QCoro::Task<FileHashMap::Stored> FileHashMap::storeUnlessKnown(QString key, qint64 size, QString fileName, bool large,
                                                               Writer write)
{
    if (const auto existing = find(key, size))
        co_return Stored{*existing, key, size, true};

    // Ends only by returning or throwing. When the name was taken in between, the next round's
    // freeTarget() sees that file and moves on to a longer name; any other error, or the last
    // attempt, throws.
    for (int attempt = 1;; ++attempt) {
        const QString target = freeTarget(fileName, key);
        AtomicFile::Outcome written;
        if (large) {
            QFuture<AtomicFile::Outcome> work = QtConcurrent::run([write, target] { return write(target); });
            written = co_await work;
        } else {
            written = write(target);
        }
        if (written.ok()) {
            // A failed record() does not undo the store: the copy is usable, but a later store of
            // the same content will not find it in the index and writes another.
            record(key, target);
            co_return Stored{target, key, written.bytes, false};
        }
        // Another writer took the name after freeTarget() found it free.
        if (written.code != EEXIST || attempt == kStoreAttempts)
            throw AppError(written.error);
    }
}

// Takes over the file at finishedPath: it is moved into the folder, or removed when the content is
// already known or the move finally fails. The caller must use the returned path from then on.
FileHashMap::Stored FileHashMap::storeFinished(const QString &finishedPath, const QString &key, const QString &fileName)
{
    // Read before the move, after which nothing lies at the old path.
    const qint64 size = QFileInfo(finishedPath).size();
    if (const auto existing = find(key, size)) {
        QFile::remove(finishedPath);
        return Stored{*existing, key, size, true};
    }
    for (int attempt = 1;; ++attempt) {
        const QString target = freeTarget(fileName, key);
        const AtomicFile::Outcome moved = AtomicFile::moveNoReplace(finishedPath, target);
        if (moved.ok()) {
            record(key, target);
            return Stored{target, key, size, false};
        }
        // A taken name with attempts left keeps the finished file for the next round; otherwise it
        // is removed before the error is raised, so no stray file remains.
        if (moved.code != EEXIST || attempt == kStoreAttempts) {
            QFile::remove(finishedPath);
            throw AppError(moved.error);
        }
    }
}
