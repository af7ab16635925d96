/*
 * Remembers one ChatScreen for the whole process and passes jumps on to it; the QPointer turns
 * null when that screen is deleted.
 */
#include "screens/chat_screen_key_manager.h"

#include <QPointer>

#include "screens/chat_screen.h"

namespace {
QPointer<ChatScreen> g_screen;
}

void ChatScreenKeyManager::jumpToLatestMessage()
{
    if (g_screen)
        g_screen->jumpToLatestMessage();
}

void ChatScreenKeyManager::registerScreen(ChatScreen *screen)
{
    g_screen = screen;
}

void ChatScreenKeyManager::unregisterScreen(ChatScreen *screen)
{
    // Another screen may have registered since, and its entry must stay.
    if (g_screen == screen)
        g_screen = nullptr;
}

ChatScreen *ChatScreenKeyManager::currentScreen()
{
    return g_screen;
}
