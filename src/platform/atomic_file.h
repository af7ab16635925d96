#pragma once

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <cerrno>
#include <functional>
#include <optional>

// The one way the application writes a file: into a temporary file beside its
// target, every write checked, synced, its size checked against what was
// written, and only then renamed into place. Any failure removes the temporary
// and leaves the target as it was. Usable from any thread.
//
// A target reached through links is written where they lead, and the links
// stay. The temporary's name ends in ".parvela-", the writer's pid and start
// time and a random tag (the target's name gives up its end to keep it within
// the file system's limit).
//
// QSaveFile does not serve: on a full disk its commit() can report success
// after its last buffered write failed, putting a short file in place of the
// old one; and it cannot refuse to replace a file.
class AtomicFile
{
public:
    enum class Replace {
        existing, // the target's old content, if any, is replaced
        never,    // the commit fails when a file lies at the target
    };

    explicit AtomicFile(QString target, Replace replace = Replace::existing);
    ~AtomicFile(); // an uncommitted file is cancelled
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Before open(): the new file's permissions. Otherwise a replaced file's
    // are kept, and a new file gets 0666 less the umask.
    void setPermissions(QFileDevice::Permissions permissions) { m_permissions = permissions; }

    bool open();
    // All of bytes, or false.
    bool write(QByteArrayView bytes);
    // False, with the target untouched, unless the target now holds exactly
    // what was written.
    bool commit();
    void cancel();

    QString target() const { return m_target; }
    qint64 written() const { return m_written; }
    QString errorString() const { return m_error; }
    // The errno of the failure; EEXIST when Replace::never met a file.
    int errorCode() const { return m_errno; }

    struct Outcome {
        QString error; // empty on success
        int code = 0;  // as errorCode()
        qint64 bytes = 0; // written (for a copy: read from the source)
        bool ok() const { return error.isEmpty(); }
        // A full disk or an exhausted quota.
        bool lackedSpace() const { return code == ENOSPC || code == EDQUOT; }
    };
    static Outcome writeWhole(const QString &target, QByteArrayView bytes, Replace replace = Replace::existing);
    // Streams source into target; with expectedSize, a source that holds
    // another number of bytes fails before anything is put in place.
    static Outcome copy(const QString &source, const QString &target, Replace replace,
                        std::optional<qint64> expectedSize = std::nullopt);
    // Renames a finished file to target unless a file lies there
    // (renameat2 with RENAME_NOREPLACE, else a link and an unlink).
    static Outcome moveNoReplace(const QString &from, const QString &target);

    // Makes writes fail on demand, as a full disk would: at a write (after
    // `after` bytes of the file went through), at the sync before the rename,
    // or at the rename itself. The hook is asked once with the target: by a
    // writer at open(), by moveNoReplace() before its rename (a test may also
    // put a file in the target's way then).
    struct Fault {
        enum class Stage { write, sync, commit };
        Stage stage = Stage::write;
        qint64 after = 0;
        int error = ENOSPC;
    };
    using FaultHook = std::function<std::optional<Fault>(const QString &target)>;
    // For every writer opened afterwards, in any thread; empty clears it.
    static void setFaultHookForTesting(FaultHook hook);
    // This writer's own, before open(); it takes precedence.
    void setFaultHook(FaultHook hook) { m_hook = std::move(hook); }

    // A killed writer leaves its temporary behind. Whether name is that of a
    // temporary whose writer is gone: exactly the form a writer gives it, and
    // its process ended, or its pid now names a process that started at
    // another time. A live writer's, and any other file's, is not.
    static bool isTemporaryOfGoneWriter(const QString &name);
    // Removes those directly in folder (regular files only), except the
    // names spare gives true for: a file that only has such a name (one that
    // came from elsewhere and that a store lists). Gives how many. Blocking.
    using Spare = std::function<bool(const QString &name)>;
    static int removeTemporariesOfGoneWriters(const QString &folder, const Spare &spare = {});

private:
    bool fail(int error, const QString &path);
    std::optional<Fault> faultAt(Fault::Stage stage) const;

    QString m_target;
    Replace m_replace;
    std::optional<QFileDevice::Permissions> m_permissions;
    FaultHook m_hook;
    std::optional<Fault> m_fault;
    QString m_path; // the file written: the target, its links followed
    QString m_temporary;
    int m_fd = -1;
    qint64 m_written = 0;
    bool m_committed = false;
    int m_errno = 0;
    QString m_error;
};
