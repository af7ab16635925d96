#pragma once

class ChatScreen;

// Reaches the open conversation screen from outside it.
class ChatScreenKeyManager
{
public:
    // The open conversation jumps to its newest message; with none open
    // nothing happens. Raises nothing.
    static void jumpToLatestMessage();

    static void registerScreen(ChatScreen *screen);
    static void unregisterScreen(ChatScreen *screen);
    static ChatScreen *currentScreen();
};
