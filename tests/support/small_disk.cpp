/*
 * Moves the process into a mount namespace of its own, then mounts tmpfs file systems of limited
 * size there and fills them to bring about a full disk. enterPrivateMounts() comes first: it
 * leaves its outcome in g_private and g_reason, and the constructor attempts no mount while
 * g_private is false. On a mounted disk, fill() grows one filler file, release() deletes it and
 * freeBytes() measures the space.
 */
#include "support/small_disk.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool g_private = false;
QString g_reason = QStringLiteral("SmallDisk::enterPrivateMounts() was not called");

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as failure: an id map has to arrive in one write.
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

QString lastError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

void SmallDisk::enterPrivateMounts()
{
    // With the right to mount, a mount namespace is enough; without it, a
    // user namespace gives that right within it (same user and group ids).
    if (::unshare(CLONE_NEWNS) != 0) {
        // Read before unshare: in a new user namespace without a map, getuid() gives the overflow
        // id.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            g_reason = lastError("unshare");
            return;
        }
        // Without privileges, gid_map can be written only once setgroups is denied.
        writeProcFile("/proc/self/setgroups", "deny");
        // For uid 1000 this writes "1000 1000 1": one id, mapped to itself.
        if (!writeProcFile("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
            g_reason = lastError("id map");
            return;
        }
    }
    // Mounts made from here on reach no other namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_reason = lastError("private mounts");
        return;
    }
    g_private = true;
    g_reason.clear();
}

bool SmallDisk::available()
{
    return g_private;
}

QString SmallDisk::unavailableReason()
{
    return g_reason;
}

SmallDisk::SmallDisk(qint64 bytes, const QString &at) : m_path(at.isEmpty() ? m_dir.path() : at)
{
    if (!g_private || m_path.isEmpty())
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        options.constData())
                == 0;
    // g_private stays true here, so isMounted() is what tells of this failure.
    if (!m_mounted)
        g_reason = lastError("mount");
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH unmounts even while files on the disk are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

qint64 SmallDisk::fill(qint64 leave)
{
    const QByteArray filler = QFile::encodeName(m_path + QStringLiteral("/.filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return freeBytes();
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    // Whatever is left is less than a page: a byte at a time.
    while (::write(fd, "f", 1) > 0) {
    }
    if (leave > 0) {
        // Cutting a 40960-byte filler by 10000 leaves 30960, which still takes 8 pages, so 8192
        // bytes come free. A leave beyond the filler's size empties it.
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            (void)::ftruncate(fd, std::max<off_t>(0, st.st_size - leave));
    }
    ::close(fd);
    return freeBytes();
}

void SmallDisk::release()
{
    QFile::remove(m_path + QStringLiteral("/.filler"));
}

qint64 SmallDisk::freeBytes() const
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(m_path).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}
