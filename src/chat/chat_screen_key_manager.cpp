/*
 * Holds one jump callback for the whole program beside a weak pointer to the object that set it; a
 * jump runs only while both are there.
 */
#include "chat/chat_screen_key_manager.h"

#include <QObject>

namespace {
// Turns null when the owner is destroyed, while g_callback stays filled; hence a jump checks both.
QPointer<const QObject> g_owner;
std::function<void()> g_callback;
} // namespace

void ChatScreenKeyManager::jumpToLatestMessage()
{
    if (!g_owner || !g_callback)
        return;
    // A copy: the callback may replace itself.
    const auto callback = g_callback;
    callback();
}

void ChatScreenKeyManager::setJumpToLatestCallback(const QObject *owner, std::function<void()> callback)
{
    g_owner = owner;
    g_callback = std::move(callback);
}

void ChatScreenKeyManager::clearJumpToLatestCallback(const QObject *owner)
{
    if (g_owner != owner)
        return;
    g_owner = nullptr;
    g_callback = nullptr;
}

bool ChatScreenKeyManager::hasJumpToLatestCallback()
{
    return g_owner && g_callback;
}

const QObject *ChatScreenKeyManager::callbackOwner()
{
    return g_owner;
}
