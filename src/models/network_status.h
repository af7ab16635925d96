#pragma once

#include <QString>

// The network's state as the connection manager last saw it.
enum class NetworkStatus { unknown, available, unavailable };

// "NetworkStatus.available" and so on.
inline QString networkStatusText(NetworkStatus status)
{
    switch (status) {
    case NetworkStatus::unknown: return QStringLiteral("NetworkStatus.unknown");
    case NetworkStatus::available: return QStringLiteral("NetworkStatus.available");
    case NetworkStatus::unavailable: return QStringLiteral("NetworkStatus.unavailable");
    }
    return QString();
}
