#pragma once

#include <memory>

class AppLifecycle;
class AuthProvider;
class ChatService;
class GroupProvider;
class LocalStorageService;
class MemoryProvider;
class PreferencesStore;
class SystemShareService;
class WebSocketManager;
class WebSocketService;

// The collaborators the home window hands down to its screens; each screen's
// own Services adds what only it uses. Null members are absent.
struct ScreenServices {
    AuthProvider *auth = nullptr;
    GroupProvider *groups = nullptr;
    WebSocketService *socket = nullptr;
    WebSocketManager *connection = nullptr;
    LocalStorageService *storage = nullptr;
    SystemShareService *share = nullptr;
    AppLifecycle *lifecycle = nullptr;
    std::shared_ptr<ChatService> chat;
    MemoryProvider *memory = nullptr;
    PreferencesStore *preferences = nullptr;
};
