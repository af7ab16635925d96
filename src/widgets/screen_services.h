#pragma once

#include <QString>
#include <memory>

class AppLifecycle;
class AuthProvider;
class ChatService;
class Clipboard;
class FileRevealer;
class GroupProvider;
class LocalStorageService;
class MemoryProvider;
class PreferencesStore;
class ShareSheet;
class SystemShareService;
class ThumbnailCache;
class UrlOpener;
class VideoThumbnailer;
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

    // Empty: the configured server.
    QString serverBaseUrl;
    // Null: the desktop's own clipboard, file manager, URL opener and "open with" chooser.
    Clipboard *clipboard = nullptr;
    FileRevealer *revealer = nullptr;
    UrlOpener *opener = nullptr;
    ShareSheet *shareSheet = nullptr;
    // Null: the process-wide thumbnail cache and video thumbnailer.
    ThumbnailCache *thumbnails = nullptr;
    VideoThumbnailer *thumbnailer = nullptr;
};
