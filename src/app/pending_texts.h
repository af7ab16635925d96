#pragma once

#include <QString>

// English texts used by the shell and the first screens until the localised
// text tables are wired in; each function is named after its text key.
namespace PendingTexts {

inline QString pathError(const QString &location)
{
    return QStringLiteral("Path error: ") + location;
}
inline QString appTitle()
{
    return QStringLiteral("Parvela");
}
inline QString appSlogan()
{
    return QStringLiteral("Your info, always around you");
}
inline QString appDescription()
{
    return QStringLiteral("Cross-device file sharing and message memory assistant");
}
inline QString registerDevice()
{
    return QStringLiteral("Register Device");
}
inline QString deviceRegistration()
{
    return QStringLiteral(
        "Device registration is required for the first use, which will generate a unique identifier for you.");
}

} // namespace PendingTexts
