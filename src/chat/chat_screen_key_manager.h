#pragma once

#include <QPointer>
#include <functional>

class QObject;

// Reaches the open conversation from outside it: the open chat screen leaves
// its jump callback here, and the home toolbar's jump action calls it.
class ChatScreenKeyManager
{
public:
    // The open conversation jumps to its newest message; with none open
    // nothing happens. Raises nothing.
    static void jumpToLatestMessage();

    // owner's callback replaces any other; it is dropped when owner dies.
    static void setJumpToLatestCallback(const QObject *owner, std::function<void()> callback);
    // Clears the callback only when owner set it, so a screen that closes
    // after its successor opened leaves the successor's in place.
    static void clearJumpToLatestCallback(const QObject *owner);
    static bool hasJumpToLatestCallback();
    static const QObject *callbackOwner();
};
