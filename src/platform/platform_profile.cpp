/*
 * Answers what the running system says of itself, with the names fixed at compile time and the
 * facts asked anew on each readFacts call. Every system other than macOS takes the Linux branch.
 */
#include "platform/platform_profile.h"

#include <QFile>
#include <QSysInfo>

#ifdef Q_OS_MACOS
#include <sys/sysctl.h>
#endif

namespace {
#ifdef Q_OS_MACOS
constexpr const char *kFamily = "macos";
constexpr const char *kDeviceType = "Mac电脑";
constexpr const char *kSystemName = "macOS";
#else
constexpr const char *kFamily = "linux";
constexpr const char *kDeviceType = "Linux电脑";
constexpr const char *kSystemName = "Linux";
#endif

QString readModel(const QString &path)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(path);
    char buffer[256] = {};
    size_t size = sizeof(buffer);
    // Fails as well when the value does not fit the buffer, which then counts as no model.
    if (sysctlbyname("hw.model", buffer, &size, nullptr, 0) != 0)
        return QString();
    return QString::fromUtf8(buffer).trimmed();
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The file's text can end in a newline, which trimming removes; at most 256 bytes are read.
    return QString::fromUtf8(file.read(256)).trimmed();
#endif
}
} // namespace

PlatformProfile &PlatformProfile::instance()
{
    // Built on the first call, with the default model path, and kept until the process exits.
    static SystemPlatformProfile system;
    return system;
}

SystemPlatformProfile::SystemPlatformProfile(QString modelPath) : m_modelPath(std::move(modelPath)) { }

std::optional<PlatformFacts> SystemPlatformProfile::readFacts(QString *error) const
{
    // Facts are returned in every case: one that cannot be read stays an empty text and error is
    // left untouched.
    Q_UNUSED(error);
    PlatformFacts facts;
    facts.computerName = QSysInfo::machineHostName();
    facts.model = readModel(m_modelPath);
    facts.osRelease = QSysInfo::kernelVersion();
    facts.machineId = QString::fromLatin1(QSysInfo::machineUniqueId());
    return facts;
}

QString SystemPlatformProfile::family() const
{
    return QString::fromUtf8(kFamily);
}

QString SystemPlatformProfile::deviceType() const
{
    return QString::fromUtf8(kDeviceType);
}

QString SystemPlatformProfile::systemName() const
{
    return QString::fromUtf8(kSystemName);
}
