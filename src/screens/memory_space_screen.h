#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class AppLifecycle;
class AuthProvider;
class ChatService;
class GroupProvider;
class LocalStorageService;
class PageBar;
class SystemShareService;
class WebSocketManager;
class WebSocketService;

// The memory space of one conversation. For now a page with its title bar,
// so that the user can go back.
class MemorySpaceScreen : public QWidget
{
    Q_OBJECT
public:
    // The collaborators, handed down from the home window's.
    struct Services {
        AuthProvider *auth = nullptr;
        GroupProvider *groups = nullptr;
        WebSocketService *socket = nullptr;
        WebSocketManager *connection = nullptr;
        LocalStorageService *storage = nullptr;
        SystemShareService *share = nullptr;
        AppLifecycle *lifecycle = nullptr;
        std::shared_ptr<ChatService> chat;
    };

    MemorySpaceScreen(Services services, std::optional<QString> groupId, std::optional<QString> deviceId,
                      QWidget *parent = nullptr);

    const Services &services() const { return m_services; }
    const std::optional<QString> &groupId() const { return m_groupId; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }
    PageBar *pageBar() const { return m_bar; }

private:
    Services m_services;
    std::optional<QString> m_groupId;
    std::optional<QString> m_deviceId;
    PageBar *m_bar;
};
