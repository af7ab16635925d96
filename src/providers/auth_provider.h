#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "platform/app_lifecycle.h"

class ApiClient;
class DeviceAuthService;
class PlatformProfile;
class PreferencesStore;
class StatusRefreshManager;
class WebSocketService;

// The application-wide holder of this device's login state: whether it is
// registered and logged in, what it knows about itself, and the groups of its
// profile with their devices' online flags. Screens watch `changed`.
//
// When it is made it opens the realtime connection and, with a stored token,
// loads the profile; it follows the device-status stream and tells the server
// when the application comes back to the foreground.
class AuthProvider : public QObject
{
    Q_OBJECT
public:
    // The collaborators, none of them null but auth.
    struct Services {
        PreferencesStore *preferences = nullptr;
        DeviceAuthService *auth = nullptr;   // null: its own, on apiBase with platform and http
        WebSocketService *socket = nullptr;
        StatusRefreshManager *refresh = nullptr;
        AppLifecycle *lifecycle = nullptr;
        QString apiBase;
        PlatformProfile *platform = nullptr;
        ApiClient *http = nullptr;
    };

    explicit AuthProvider(Services services, QObject *parent = nullptr);
    ~AuthProvider() override;

    bool isLoading() const { return m_isLoading; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    // This device: its self-description after start-up or registration, its
    // server record after refreshProfile.
    const std::optional<QJsonObject> &deviceInfo() const { return m_deviceInfo; }
    // This device's record as registration or the start-up profile gave it.
    const std::optional<QJsonObject> &serverDevice() const { return m_serverDevice; }
    // The groups of the profile, each with its `devices`.
    const std::optional<QJsonArray> &groups() const { return m_groups; }

    DeviceAuthService &authService() const { return *m_auth; }
    WebSocketService *socketService() const { return m_socket; }

    // Raises the registration's error again (after lowering isLoading);
    // callers read isLoggedIn afterwards.
    QCoro::Task<> registerDevice();
    // True when the server call completed, whatever it answered; false when it
    // failed. The local state is cleared either way.
    QCoro::Task<bool> logout();
    // Never raises.
    QCoro::Task<> refreshProfile();
    QCoro::Task<bool> leaveGroup(QString groupId);
    // The group's devices; empty on any failure.
    QCoro::Task<QJsonArray> getGroupDevices(QString groupId);

    void didChangeAppLifecycleState(AppLifecycleState state);
    void dispose();

Q_SIGNALS:
    // Every change of the state above.
    void changed();

protected:
    void setLoading(bool loading);
    void setLoggedIn(bool loggedIn);
    void notifyListeners();

private:
    QCoro::Task<> initialize();
    QCoro::Task<> initWebSocket();
    QCoro::Task<> performLogoutCleanup();
    void handleDeviceStatusChange(const QJsonObject &record);
    void updateGroupDevices(const QString &groupId, const QJsonArray &statuses);
    void updateDeviceStatuses(const QJsonArray &statuses);
    void updateOnlineDevices(const QJsonArray &entries);

    PreferencesStore *m_preferences;
    std::shared_ptr<DeviceAuthService> m_ownAuth;
    DeviceAuthService *m_auth = nullptr;
    WebSocketService *m_socket = nullptr;
    StatusRefreshManager *m_refresh = nullptr;
    QPointer<AppLifecycle> m_lifecycle;
    bool m_isLoading = false;
    bool m_isLoggedIn = false;
    bool m_disposed = false;
    std::optional<QJsonObject> m_deviceInfo;
    std::optional<QJsonObject> m_serverDevice;
    std::optional<QJsonArray> m_groups;
};
