#pragma once

#include <QString>
#include <functional>
#include <memory>

class AppLifecycle;
class AuthProvider;
class ChatService;
class ClosedChatDeletions;
class Clipboard;
class FileRevealer;
class GroupProvider;
class LocalStorageService;
class MemoryProvider;
class PreferencesStore;
class QWidget;
class ShareSheet;
class StatusRefreshManager;
class SystemShareService;
class ThumbnailCache;
class UrlOpener;
class VideoThumbnailer;
class WebSocketManager;
class WebSocketService;

// The collaborators the router builds for the screens it opens; a screen
// hands them on to what it opens, and a screen's own Services adds what only
// it uses. Null or empty members are absent.
struct ScreenServices {
    // The state holders of the window's root.
    AuthProvider *auth = nullptr;
    GroupProvider *groups = nullptr;
    MemoryProvider *memory = nullptr;

    // The process's shared services.
    PreferencesStore *preferences = nullptr;
    LocalStorageService *storage = nullptr;
    WebSocketService *socket = nullptr;
    WebSocketManager *connection = nullptr;
    StatusRefreshManager *refresh = nullptr;
    SystemShareService *share = nullptr;
    AppLifecycle *lifecycle = nullptr;
    std::shared_ptr<ChatService> chat;
    // Deletions from the server for conversations no chat screen holds.
    ClosedChatDeletions *closedChatDeletions = nullptr;

    // The server, and the desktop's clipboard, file manager, URL opener,
    // "open with" chooser, thumbnail cache and video thumbnailer.
    QString serverBaseUrl;
    Clipboard *clipboard = nullptr;
    FileRevealer *revealer = nullptr;
    UrlOpener *opener = nullptr;
    ShareSheet *shareSheet = nullptr;
    ThumbnailCache *thumbnails = nullptr;
    VideoThumbnailer *thumbnailer = nullptr;

    // The product's web pages.
    QString websiteUrl;
    QString privacyPolicyUrl;
    QString termsOfUseUrl;

    // Asks to log out over the screen `from` and, once logged out, takes the
    // window to the registration page.
    std::function<void(QWidget *from)> logout;
};
