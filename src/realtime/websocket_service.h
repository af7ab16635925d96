#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>

#include "realtime/realtime_credentials.h"

class WebSocketManager;

// Between the connection manager and the screens: routes every record of the
// manager's message stream by its "type" onto one of four streams (delivered
// in a later turn of the event loop), reshaping new-message and device-status
// records on the way, and offers the connect and send operations the rest of
// the application uses. Writes only error lines to the console.
class WebSocketService : public QObject
{
    Q_OBJECT
public:
    WebSocketService(WebSocketManager *manager, RealtimeCredentials credentials, QObject *parent = nullptr);
    ~WebSocketService() override;

    // Raises AppError: "未登录，无法连接WebSocket" without credentials,
    // "WebSocketManager连接失败" when the manager does not connect.
    QCoro::Task<> connect();
    void disconnect();
    QCoro::Task<bool> reconnect();
    bool isConnected() const;
    void emitEvent(const QString &event, const QJsonObject &payload);
    void sendMessageReceived(const QString &messageId);
    // At most once a minute; nothing while not connected.
    void refreshDeviceStatus();
    void notifyDeviceActivityChange();
    void forceSyncDeviceStatus();
    void dispose();

    // The bridge, run for every record of the manager's message stream.
    void handleWebSocketManagerMessage(const QJsonObject &record);

    WebSocketManager *manager() const { return m_manager; }

Q_SIGNALS:
    void onChatMessage(const QJsonObject &event);
    void onDeviceStatusChange(const QJsonObject &event);
    void onGroupChange(const QJsonObject &event);
    void onGeneralMessage(const QJsonObject &event);

private:
    using Stream = void (WebSocketService::*)(const QJsonObject &);
    void publish(Stream stream, const QJsonObject &event);

    WebSocketManager *m_manager;
    RealtimeCredentials m_credentials;
    QMetaObject::Connection m_bridge;
    QDateTime m_lastDeviceStatusRefresh;
    bool m_deviceStatusRefreshBusy = false;
    bool m_disposed = false;
};
