#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_names.h"
#include "platform/process_alive.h"

namespace {

std::mutex g_hookMutex;
AtomicFile::FaultHook g_hook;

AtomicFile::FaultHook processHook()
{
    std::lock_guard lock(g_hookMutex);
    return g_hook;
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(QFileDevice::Permissions p)
{
    const int bits = p.toInt();
    return static_cast<mode_t>((((bits >> 12) & 7) << 6) | (((bits >> 4) & 7) << 3) | (bits & 7));
}

// Beside its target, a temporary is named after it, the marker and its
// writer (pid and start time), so that a later start can tell the temporaries
// of writers that are gone from those still being written.
const QLatin1String kTemporaryMarker(".parvela-");
constexpr qsizetype kMaxNameBytes = 255; // NAME_MAX
constexpr int kMaxLinkDepth = 40;        // as the kernel's own limit
constexpr qint64 kMaxPid = 4 * 1024 * 1024; // PID_MAX_LIMIT: no pid is higher

// The start of a process in clock ticks since boot, from /proc: with the
// pid it names one process, where the pid alone may be taken again.
std::optional<quint64> startTimeOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
    constexpr qsizetype kStartTime = 22 - 3; // field 22, counted from field 3
    if (fields.size() <= kStartTime)
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields.at(kStartTime).toULongLong(&ok);
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

// 0 when it cannot be read; such temporaries are judged by their pid alone.
quint64 ownStartTime()
{
    static const quint64 start = startTimeOf(::getpid()).value_or(0);
    return start;
}

QString randomTag()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))]);
    return tag;
}

// "path: No space left on device".
QString errorText(int error, const QString &path)
{
    return path + QStringLiteral(": ") + qt_error_string(error);
}

AtomicFile::Outcome failed(int error, const QString &path)
{
    AtomicFile::Outcome out;
    out.error = errorText(error, path);
    out.code = error;
    return out;
}

QString temporaryFor(const QString &path)
{
    const QString suffix = kTemporaryMarker + QString::number(::getpid()) + QLatin1Char('-')
                           + QString::number(ownStartTime()) + QLatin1Char('-') + randomTag();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A name near the limit leaves room for the suffix by giving up its end.
    return path.left(slash + 1) + FileNames::cutToUtf8(path.mid(slash + 1), kMaxNameBytes - suffix.size()) + suffix;
}

// Where a write to path lands: its folder as the kernel resolves it (so
// "link/.." is the parent of what the link names, not the link's own folder),
// then every link of the last component followed to the file it names; a
// dangling link names where the file goes. An empty path with *error when
// there is no such place.
QByteArray resolveTarget(const QByteArray &given, int *error)
{
    QByteArray current = given;
    for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
        const qsizetype slash = current.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : current.left(slash);
        const QByteArray name = current.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..") {
            *error = EISDIR;
            return {};
        }
        char *real = ::realpath(folder.constData(), nullptr);
        if (!real) {
            *error = errno;
            return {};
        }
        QByteArray path(real);
        std::free(real);
        if (!path.endsWith('/'))
            path += '/';
        path += name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (n < 0 || n >= link.size()) {
            *error = n < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        link.truncate(n);
        current = link.startsWith('/') ? link : path.left(path.lastIndexOf('/') + 1) + link;
    }
    *error = ELOOP;
    return {};
}

// 0, or the errno of the failure (EEXIST when a file lies at to).
int renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system that cannot refuse in a rename refuses in a link.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    // Nor links: the check and the rename are as close as they get.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return std::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

AtomicFile::AtomicFile(QString target, Replace replace) : m_target(std::move(target)), m_replace(replace) {}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        cancel();
}

void AtomicFile::setFaultHookForTesting(FaultHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

std::optional<AtomicFile::Fault> AtomicFile::faultAt(Fault::Stage stage) const
{
    if (m_fault && m_fault->stage == stage)
        return m_fault;
    return std::nullopt;
}

bool AtomicFile::fail(int error, const QString &path)
{
    m_errno = error;
    m_error = errorText(error, path);
    cancel();
    return false;
}

bool AtomicFile::open()
{
    if (m_fd >= 0 || m_committed) {
        m_errno = EINVAL;
        m_error = errorText(EINVAL, m_target);
        return false;
    }
    const FaultHook hook = m_hook ? m_hook : processHook();
    if (hook)
        m_fault = hook(m_target);
    // A link stays a link, and so do the links it leads through; the file
    // at the end of them is written (as QSaveFile does). A file that must
    // not be replaced is not looked through: a link there is in the way.
    m_path = m_target;
    if (m_replace == Replace::existing) {
        int error = 0;
        const QByteArray resolved = resolveTarget(nativePath(m_target), &error);
        if (resolved.isEmpty())
            return fail(error, m_target);
        m_path = QFile::decodeName(resolved);
    }
    mode_t mode = 0666;
    bool exact = false;
    struct stat existing {};
    if (m_permissions) {
        mode = modeOf(*m_permissions);
        exact = true;
    } else if (::stat(nativePath(m_path).constData(), &existing) == 0) {
        mode = existing.st_mode & 0777;
        exact = true;
    }
    // Beside the target, so that the rename stays within one file system.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temporary = temporaryFor(m_path);
        m_fd = ::open(nativePath(m_temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd < 0 && errno != EEXIST) {
            const int error = errno;
            m_temporary.clear();
            return fail(error, m_target);
        }
    }
    if (m_fd < 0) {
        m_temporary.clear();
        return fail(EEXIST, m_target);
    }
    // The umask narrowed the mode given to open().
    if (exact && ::fchmod(m_fd, mode) != 0)
        return fail(errno, m_target);
    m_written = 0;
    return true;
}

bool AtomicFile::write(QByteArrayView bytes)
{
    if (m_fd < 0)
        return fail(EBADF, m_target);
    const char *at = bytes.data();
    qint64 left = bytes.size();
    std::optional<int> injected;
    if (const auto fault = faultAt(Fault::Stage::write); fault && m_written + left > fault->after) {
        left = std::max<qint64>(0, fault->after - m_written);
        injected = fault->error;
    }
    while (left > 0) {
        const ssize_t n = ::write(m_fd, at, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC, m_target);
        at += n;
        left -= n;
        m_written += n;
    }
    if (injected)
        return fail(*injected, m_target);
    return true;
}

bool AtomicFile::commit()
{
    if (m_fd < 0)
        return fail(EBADF, m_target);
    if (const auto fault = faultAt(Fault::Stage::sync))
        return fail(fault->error, m_target);
    // Errors that a file system reports late (network ones) come here; one
    // that cannot sync (EINVAL) has nothing to report.
    int synced = 0;
    do
        synced = ::fdatasync(m_fd);
    while (synced != 0 && errno == EINTR);
    if (synced != 0 && errno != EINVAL && errno != EROFS)
        return fail(errno, m_target);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(errno, m_target);
    if (st.st_size != m_written)
        return fail(EIO, m_target + QStringLiteral(": %1 of %2 bytes").arg(st.st_size).arg(m_written));
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errno, m_target);
    if (const auto fault = faultAt(Fault::Stage::commit))
        return fail(fault->error, m_target);
    const QByteArray from = nativePath(m_temporary);
    const QByteArray to = nativePath(m_path);
    const int error = m_replace == Replace::never ? renameWithoutReplacing(from, to)
                                                  : (std::rename(from.constData(), to.constData()) == 0 ? 0 : errno);
    if (error != 0)
        return fail(error, m_target);
    m_temporary.clear();
    m_committed = true;
    return true;
}

void AtomicFile::cancel()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temporary.isEmpty())
        ::unlink(nativePath(std::exchange(m_temporary, QString())).constData());
}

AtomicFile::Outcome AtomicFile::writeWhole(const QString &target, QByteArrayView bytes, Replace replace)
{
    AtomicFile file(target, replace);
    Outcome out;
    if (!file.open() || !file.write(bytes) || !file.commit()) {
        out.error = file.errorString();
        out.code = file.errorCode();
    }
    out.bytes = file.written();
    return out;
}

AtomicFile::Outcome AtomicFile::copy(const QString &source, const QString &target, Replace replace,
                                     std::optional<qint64> expectedSize)
{
    Outcome out;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        out.error = source + QStringLiteral(": ") + in.errorString();
        out.code = EIO;
        return out;
    }
    AtomicFile file(target, replace);
    const auto finish = [&](bool ok) {
        if (!ok) {
            out.error = file.errorString();
            out.code = file.errorCode();
        }
        out.bytes = file.written();
        return out;
    };
    if (!file.open())
        return finish(false);
    constexpr qint64 kChunk = 1024 * 1024;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 n = 0;
    while ((n = in.read(buffer.data(), buffer.size())) > 0) {
        if (!file.write(QByteArrayView(buffer.constData(), n)))
            return finish(false);
    }
    if (n < 0) {
        file.cancel();
        out.error = source + QStringLiteral(": ") + in.errorString();
        out.code = EIO;
        return out;
    }
    // The source changed since it was measured (and hashed).
    if (expectedSize && file.written() != *expectedSize) {
        file.cancel();
        out.error = source + QStringLiteral(": %1 bytes where %2 were expected").arg(file.written()).arg(*expectedSize);
        out.code = EIO;
        out.bytes = file.written();
        return out;
    }
    return finish(file.commit());
}

AtomicFile::Outcome AtomicFile::moveNoReplace(const QString &from, const QString &target)
{
    if (const FaultHook hook = processHook()) {
        if (const auto fault = hook(target); fault && fault->stage == Fault::Stage::commit)
            return failed(fault->error, target);
    }
    if (const int error = renameWithoutReplacing(nativePath(from), nativePath(target)))
        return failed(error, target);
    return {};
}

bool AtomicFile::isTemporaryOfGoneWriter(const QString &name)
{
    // Exactly what temporaryFor() writes: a name before the marker, numbers
    // without leading zeros, the whole tag, nothing after it (not even the
    // newline "$" would let through).
    static const QRegularExpression pattern(QStringLiteral("^.+") + QRegularExpression::escape(kTemporaryMarker)
                                            + QStringLiteral("([1-9][0-9]{0,9})-(0|[1-9][0-9]{0,19})-[A-Za-z0-9]{6}\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    bool startOk = false;
    const qint64 pid = match.captured(1).toLongLong();
    const quint64 start = match.captured(2).toULongLong(&startOk);
    if (pid > kMaxPid || !startOk)
        return false;
    if (!processAlive(pid))
        return true;
    // The pid is taken: by the writer itself, unless it started at another time.
    const std::optional<quint64> now = startTimeOf(pid);
    return now && start != 0 && *now != start;
}

int AtomicFile::removeTemporariesOfGoneWriters(const QString &folder, const Spare &spare)
{
    int removed = 0;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*") + kTemporaryMarker + QStringLiteral("*")},
                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QByteArray path = nativePath(folder + QLatin1Char('/') + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !isTemporaryOfGoneWriter(name)
            || (spare && spare(name)))
            continue;
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}
