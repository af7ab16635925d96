#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class ApiClient;
class DeviceAuthService;
class GroupService;
class PlatformProfile;
class PreferencesStore;
class QTimer;
class WebSocketManager;
class WebSocketService;

// The application-wide holder of the device's groups and of the current group
// (the one whose conversation the home window shows). The current group is
// remembered across starts under "current_group_id". The devices' online flags
// follow three realtime streams. No operation raises: a false or empty result
// leaves its text in errorMessage.
class GroupProvider : public QObject
{
    Q_OBJECT
public:
    // The collaborators, none of them null but groups.
    struct Services {
        PreferencesStore *preferences = nullptr;
        GroupService *groups = nullptr;   // null: its own, on apiBase with platform and http, 30 s
        WebSocketService *socket = nullptr;
        WebSocketManager *connection = nullptr;
        QString apiBase;
        PlatformProfile *platform = nullptr;
        ApiClient *http = nullptr;
    };

    explicit GroupProvider(Services services, QObject *parent = nullptr);
    ~GroupProvider() override;

    // The groups of the last successful load, each with its `devices`.
    const std::optional<QJsonArray> &groups() const { return m_groups; }
    // A record of its own: after loadGroups it may be an older copy of the
    // group in groups(); refreshCurrentGroup swaps in the fresh one.
    const std::optional<QJsonObject> &currentGroup() const { return m_currentGroup; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Entries of the current group's `devices`; 0 without one.
    int totalDevicesCount() const;

    // Loads the groups, restores the current one and follows the streams.
    QCoro::Task<> initialize();
    QCoro::Task<> loadGroups();
    void setCurrentGroup(const QJsonObject &group);
    QCoro::Task<> refreshCurrentGroup();
    QCoro::Task<bool> createGroup(QString name);
    // code: a typed code or the text of a group QR code.
    QCoro::Task<bool> joinGroup(QString code);
    QCoro::Task<bool> leaveGroup(QString groupId);
    QCoro::Task<bool> removeDevice(QString groupId, QString deviceId);
    QCoro::Task<bool> renameDevice(QString newName);
    QCoro::Task<bool> renameGroup(QString groupId, QString newName);
    // None when the server refuses or the call fails.
    QCoro::Task<std::optional<QJsonArray>> getGroupMembers(QString groupId);
    QCoro::Task<std::optional<QJsonObject>> getGroupDetails(QString groupId);
    void dispose();

Q_SIGNALS:
    void changed();

private:
    struct Operation;
    QCoro::Task<bool> runOperation(const Operation &op);
    // The group a create or join reply names becomes the current one.
    void adoptReplyGroup(const QJsonObject &reply);
    void loadCurrentGroup();
    void saveCurrentGroup();
    void subscribeToGroupChanges();
    void handleGroupChangeNotification(const QJsonObject &record);
    void handleDeviceJoinedGroup(const QJsonObject &record);
    void handleDeviceLeftGroup();
    void handleDeviceStatusUpdate(const QJsonObject &record);
    void handleGroupDevicesStatusUpdate(const QJsonValue &groupId, const QJsonValue &devices);
    static bool hasDeviceStatusChanged(const QJsonArray &oldDevices, const QJsonArray &newDevices);
    void handleOnlineDevicesUpdate(const QJsonValue &devices);
    void debounceNotifyListeners();
    void handleWebSocketManagerMessage(const QJsonObject &record);
    void handleGroupDevicesStatusFromManager(const QString &groupId, const QJsonArray &devices);
    void handleOnlineDevicesFromManager(const QJsonArray &devices);
    static void protectCurrentDeviceStatus(QJsonArray &devices);
    void notifyListeners();

    PreferencesStore *m_preferences;
    std::shared_ptr<DeviceAuthService> m_ownAuth;
    std::shared_ptr<GroupService> m_ownGroupService;
    GroupService *m_groupService = nullptr;
    WebSocketService *m_socket = nullptr;
    WebSocketManager *m_connection = nullptr;
    QList<QMetaObject::Connection> m_subscriptions;
    QTimer *m_debounceTimer = nullptr;
    bool m_pendingNotify = false;
    bool m_disposed = false;

    std::optional<QJsonArray> m_groups;
    std::optional<QJsonObject> m_currentGroup;
    std::optional<QString> m_errorMessage;
};
