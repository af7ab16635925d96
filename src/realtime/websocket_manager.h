#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "models/connection_state.h"
#include "models/network_status.h"

class QTimer;
class SocketIoClient;

// Owns the application's one Socket.IO connection: builds the socket with the
// device's credentials, keeps the connection's and the network's state, runs
// its own reconnect schedule, checks every 120 s that events still arrive,
// asks for catch-up data, and publishes what it learns on four streams (all
// delivered in a later turn of the event loop). Writes nothing to the console.
class WebSocketManager : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QString serverBaseUrl;
        // Host names or address literals ("1.1.1.1", "1.1.1.1:53", "[::1]:80").
        QStringList connectionCheckTargets;
    };

    static constexpr int maxReconnectAttempts = 8;

    explicit WebSocketManager(Settings settings, QObject *parent = nullptr);
    ~WebSocketManager() override;

    // Called at every connect; the status-refresh coordinator hooks in here
    // (it drives the manager in turn, so the manager knows it only as this).
    void setConnectedNotifier(std::function<void()> notifier) { m_connectedNotifier = std::move(notifier); }

    // Completes with true once connected; false on no network, a failure, or
    // after 13 s (the socket then stays and may still connect). A socket that
    // is connected or connecting with these credentials stays in place.
    QCoro::Task<bool> initialize(QString deviceId, QString token);
    // From scratch with the stored credentials.
    QCoro::Task<bool> reconnect();
    // Manual: automatic reconnects stop until the next initialize.
    void disconnect();
    // Drops the device id and token held for reconnects (logout): nothing
    // reconnects until the next initialize brings new ones.
    void forgetCredentials();
    // Sends when the socket is connected; otherwise the event is dropped.
    void emitEvent(const QString &event, const QJsonObject &payload);
    QJsonObject getConnectionInfo() const;
    QCoro::Task<> performAppResumeSync();
    void requestUnreadCounts();
    void dispose();

    void performConnectionRestoredSync();
    void performEnhancedSync();
    void performActiveSync();

    ConnectionState connectionState() const { return m_connectionState; }
    NetworkStatus networkStatus() const { return m_networkStatus; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    QDateTime lastSuccessfulConnection() const { return m_lastSuccessfulConnection; }
    QDateTime lastMessageReceived() const { return m_lastMessageReceived; }
    // What onConnectionStateChanged has carried so far: the last state and
    // how many changes to connected. Whoever subscribes after the present
    // connection was announced learns of it here.
    ConnectionState announcedState() const { return m_announcedState; }
    quint64 announcedConnects() const { return m_announcedConnects; }

    // For tests and diagnostics.
    SocketIoClient *socketForTesting() const { return m_socket; }
    quint64 socketGeneration() const { return m_generation; }
    int pendingReceiveTestCount() const { return int(m_pendingReceiveTests.size()); }
    static QStringList listenedEvents();

Q_SIGNALS:
    void onConnectionStateChanged(ConnectionState state);
    void onMessageReceived(const QJsonObject &event);
    void onError(const QString &text);
    void onNetworkStatusChanged(NetworkStatus status);
    // attempt counts from 1; delay before scaling.
    void reconnectScheduled(int attempt, qint64 delayMs);
    // A scheduled attempt begins its checks.
    void reconnectAttemptStarted();

private:
    bool hasCredentials() const;
    void stopConnection();
    void setConnectionState(ConnectionState state);
    void setNetworkStatus(NetworkStatus status);
    void report(const QString &text);
    void deliver(std::function<void()> emitter);

    QCoro::Task<bool> checkNetworkConnectivity();
    QCoro::Task<bool> checkServerConnectivity();
    QCoro::Task<bool> waitForConnection();
    bool socketInPlace() const;
    QCoro::Task<bool> awaitSocketInPlace();

    void createSocketConnection();
    void cleanupSocket();
    void retireSocket();
    void setupEventHandlers();
    void addListener(const QString &event, bool rebound);
    void handleEvent(const QString &event, const QJsonValue &payload, bool rebound, bool current);

    void onConnectionEstablished();
    void onConnectionLost(const QString &reason);
    void handleConnectionError();
    void handleSocketError(const QJsonValue &error);
    void scheduleReconnect();
    QCoro::Task<> attemptReconnect();

    void startMessageReceiveTest();
    void performMessageReceiveTest();
    void removePendingTest(const QJsonValue &payload);
    void refreshEventHandlers();
    void startActiveSync();
    void stopAllTimers();
    bool socketConnected() const;
    void stamp();

    Settings m_settings;
    std::function<void()> m_connectedNotifier;
    SocketIoClient *m_socket = nullptr;
    // What the current socket was built with.
    QString m_socketDeviceId;
    QString m_socketToken;
    // Replaced sockets still handing on what they received.
    QList<QPointer<SocketIoClient>> m_retiring;
    quint64 m_generation = 0;
    ConnectionState m_connectionState = ConnectionState::disconnected;
    ConnectionState m_announcedState = ConnectionState::disconnected;
    quint64 m_announcedConnects = 0;
    NetworkStatus m_networkStatus = NetworkStatus::unknown;
    int m_reconnectAttempts = 0;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_receiveTestTimer = nullptr;
    QTimer *m_activeSyncTimer = nullptr;
    bool m_manualDisconnect = false;
    quint64 m_manualDisconnects = 0;
    bool m_reconnectInProgress = false;
    bool m_connectionLost = false;
    bool m_disposed = false;
    QDateTime m_lastSuccessfulConnection;
    QDateTime m_lastMessageReceived;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_token;
    QHash<qint64, QDateTime> m_pendingReceiveTests;
};
