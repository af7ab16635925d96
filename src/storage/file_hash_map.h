#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/atomic_file.h"

// The de-duplication index of a folder of stored files: ".file_hash_map" in
// that folder, lines of content key, "|" and the stored file's full path,
// appended (and rewritten only to forget removed files, as a new file, which
// every reader notices). The content key is the MD5 of the whole content as 32
// lower-case hex digits (for an unreadable file: its size, "_" and its
// modification time in ms). The index is read once and then only its new tail,
// so a look-up costs the same with ten lines as with ten thousand.
class FileHashMap
{
public:
    explicit FileHashMap(QString folder);

    QString folder() const { return m_folder; }
    QString indexPath() const;

    // The first recorded file for key that still exists (and, given a size,
    // holds that many bytes: the lines of one that does not are forgotten);
    // a read failure is logged and counts as no match.
    std::optional<QString> find(const QString &key, std::optional<qint64> size = std::nullopt);
    // Appends key|path; a failure is logged and returns false.
    bool record(const QString &key, const QString &path);
    // Rewrites the index without the lines of these paths (files that were
    // removed), so no key leads to whatever takes their names later. A
    // failure is logged and returns false.
    bool forget(const QSet<QString> &paths);

    struct Stored {
        QString path;
        QString key;
        qint64 size = 0;
        bool reused = false; // an existing file had the same content
    };
    // Stores bytes or a copy of a file in the folder under storedName(), unless
    // a file with the same content is already there. Large inputs are hashed
    // and written off the user-interface thread. Raises AppError on failure,
    // leaving nothing under a stored name; what is handed out holds the
    // whole content.
    QCoro::Task<Stored> storeBytes(QByteArray bytes, QString fileName);
    QCoro::Task<Stored> storeCopy(QString sourcePath, QString fileName);
    // Takes over a finished file in this folder whose content key is known
    // (a download hashed as it arrived): renamed under storedName(), never
    // over a file that took that name meanwhile, or removed when a file with
    // the same content is already there. Raises AppError on failure, leaving
    // nothing under a stored name.
    Stored storeFinished(const QString &finishedPath, const QString &key, const QString &fileName);

    static QString md5Hex(QByteArrayView bytes);
    // Streams the file; falls back to size_mtime (logged) when it cannot be read.
    static QString contentKeyOfFile(const QString &path);
    static QCoro::Task<QString> contentKeyOfFileAsync(QString path);
    static QCoro::Task<QString> md5HexAsync(QByteArray bytes);

    // The stored file's name: base name, "_", the key's first 8 characters and
    // the extension. Only the last path component of an outside name counts,
    // and characters that would break a path or an index line are replaced.
    static QString storedName(const QString &fileName, const QString &key);
    // Where new content goes: storedName() when no file lies there, else the
    // same with the whole key (then a counter) in place of its 8 characters.
    QString freeTarget(const QString &fileName, const QString &key) const;
    // The last path component, control characters and "|" replaced;
    // fallback when nothing usable is left.
    static QString safeFileName(const QString &fileName, const QString &fallback = QStringLiteral("file"));

    // One line of an index: its key and path, none when it is not a whole entry.
    struct Entry {
        QString key;
        QString path;
    };
    static std::optional<Entry> entryOf(const QByteArray &line);

    // Inputs above this size are hashed and written on a worker thread.
    static constexpr qint64 kOffThreadBytes = 4 * 1024 * 1024;

private:
    // Stores the content at the target, which it never replaces.
    using Writer = std::function<AtomicFile::Outcome(const QString &target)>;
    // Names another writer may take between freeTarget() and the rename.
    static constexpr int kStoreAttempts = 8;
    static QString nameWithTag(const QString &fileName, const QString &tag);
    QCoro::Task<Stored> storeUnlessKnown(QString key, qint64 size, QString fileName, bool large, Writer write);
    void refresh();
    void parseLines(const QByteArray &chunk);

    QString m_folder;
    QHash<QString, QStringList> m_paths; // key -> paths in file order
    qint64 m_consumed = 0;               // bytes of complete lines read so far
    quint64 m_inode = 0;
};
