#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class PreferencesStore;
class WebSocketManager;
class WebSocketService;

// One request to refresh the devices' online state.
struct StatusRefreshTrigger {
    QString trigger;
    QString reason;
    std::optional<QJsonObject> data;   // only "group_changed" carries {groupId}
    QDateTime timestamp;               // local time of the request

    QString toString() const;
};
Q_DECLARE_METATYPE(StatusRefreshTrigger)

// Collects the requests to refresh the devices' online state, throttles them,
// and for each one that passes makes sure the realtime connection is up and
// asks the server for the devices' status again. Nothing is performed until
// initialize(): requests made before are discarded, not queued.
class StatusRefreshManager : public QObject
{
    Q_OBJECT
public:
    StatusRefreshManager(WebSocketManager &connection, WebSocketService &socket, PreferencesStore &preferences,
                         QObject *parent = nullptr);

    // Starts performing requests; later calls change nothing.
    void initialize();
    bool isStarted() const { return m_started; }

    void triggerRefresh(const QString &trigger, const QString &reason,
                        const std::optional<QJsonObject> &data = std::nullopt);
    void manualRefresh(const QString &reason);
    void onAppStart();
    void onAppResume();
    void onLogin();
    void onLogout();
    void onWebSocketConnected();
    void onGroupChanged(const std::optional<QString> &groupId);
    void dispose();

    static constexpr std::chrono::milliseconds kMinimumInterval{10'000};

Q_SIGNALS:
    // The requests that passed the throttle; delivered in a later turn.
    void onRefreshTriggered(const StatusRefreshTrigger &trigger);

private:
    bool isRefreshTooFrequent() const;
    QCoro::Task<> performStatusRefresh(StatusRefreshTrigger trigger);
    QCoro::Task<> refreshWebSocketStatus();
    void refreshDeviceStatus();
    bool isConnected() const;

    WebSocketManager &m_connection;
    WebSocketService &m_socket;
    PreferencesStore &m_preferences;
    std::optional<QDateTime> m_lastRefresh;
    bool m_started = false;
    bool m_disposed = false;
};
