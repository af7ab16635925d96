#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "models/connection_state.h"

#include "realtime/websocket_manager.h"

// What the connection indicator does, apart from drawing: it follows the
// manager's state, pings or reconnects on a click, and runs the diagnostics
// (forced reconnect, a device-status refresh spaced 30 s apart and limited to
// 12 per indicator, a message sync request, the connection test). It owns
// the timers of these steps, so they end with the indicator.
class ConnectionStatusController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRefreshes = 12;

    explicit ConnectionStatusController(WebSocketManager *manager, QObject *parent = nullptr);

    WebSocketManager *manager() const { return m_manager; }
    ConnectionState shownState() const { return m_shown; }
    int refreshCount() const { return m_refreshCount; }
    bool isRefreshRunning() const { return m_refreshRunning; }

    // A click: a ping while connected, else a reconnect.
    QCoro::Task<> handleClick();
    QCoro::Task<> forceReconnect();
    void forceRefreshDeviceStatus();
    // The connection test's refresh: it leaves the 30 s spacing where it was.
    void manualRefreshDeviceStatus();
    void forceSyncMessages();
    // The report lines of the connection test.
    QCoro::Task<QStringList> performConnectionTest();

    // The lines about the last message received (a local ISO time or null).
    static QStringList lastMessageLines(const QJsonValue &lastMessageReceived, const QDateTime &now);

Q_SIGNALS:
    void shownStateChanged(ConnectionState state);
    void networkStatusChanged();

private:
    bool connected() const;

    QPointer<WebSocketManager> m_manager;
    ConnectionState m_shown = ConnectionState::disconnected;
    QElapsedTimer m_lastRefresh;
    bool m_refreshRunning = false;
    int m_refreshCount = 0;
};
