/*
 * Names the stages of the realtime connection and gives each a fixed text, spelled with the type's
 * name in front.
 */
#pragma once

#include <QString>

// The realtime connection's state, in this order.
enum class ConnectionState { disconnected, connecting, connected, reconnecting, failed };

// "ConnectionState.connected" and so on.
inline QString connectionStateText(ConnectionState state)
{
    switch (state) {
    case ConnectionState::disconnected: return QStringLiteral("ConnectionState.disconnected");
    case ConnectionState::connecting: return QStringLiteral("ConnectionState.connecting");
    case ConnectionState::connected: return QStringLiteral("ConnectionState.connected");
    case ConnectionState::reconnecting: return QStringLiteral("ConnectionState.reconnecting");
    case ConnectionState::failed: return QStringLiteral("ConnectionState.failed");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it gives
    // an empty text.
    return QString();
}
