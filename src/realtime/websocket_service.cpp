#include "realtime/websocket_service.h"

#include <QJsonArray>
#include <QPointer>

#include "config/debug_config.h"
#include "models/realtime_event.h"
#include "realtime/websocket_manager.h"
#include "utils/app_error.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kRefreshWindow = 60s;
constexpr auto kRefreshBusy = 3s;
constexpr auto kActivityFollowUp = 1s;

const QStringList kChatTypes{
    QStringLiteral("recent_messages"), QStringLiteral("offline_messages"), QStringLiteral("group_messages_synced"),
    QStringLiteral("private_messages_synced"), QStringLiteral("sync_group_messages_response"),
    QStringLiteral("sync_private_messages_response"), QStringLiteral("message_sent_confirmation"),
    QStringLiteral("group_message_sent_confirmation"), QStringLiteral("message_status_updated"),
    QStringLiteral("memory_status_updated"), QStringLiteral("memory_order_updated"), QStringLiteral("message_deleted"),
    QStringLiteral("message_permanently_deleted"), QStringLiteral("force_refresh_history")};

const QStringList kGroupTypes{QStringLiteral("device_joined_group"), QStringLiteral("device_left_group")};

QString now()
{
    return TimeUtils::nowLocalIso();
}

bool isMissing(const QJsonValue &v)
{
    return v.isNull() || v.isUndefined();
}

// An absent key is carried as null, not left out.
QJsonValue orNull(const QJsonValue &v)
{
    return v.isUndefined() ? QJsonValue() : v;
}

} // namespace

WebSocketService::WebSocketService(WebSocketManager *manager, RealtimeCredentials credentials, QObject *parent)
    : QObject(parent), m_manager(manager), m_credentials(std::move(credentials))
{
    m_bridge = QObject::connect(m_manager, &WebSocketManager::onMessageReceived, this,
                                &WebSocketService::handleWebSocketManagerMessage);
}

WebSocketService::~WebSocketService()
{
    QObject::disconnect(m_bridge);
}

QCoro::Task<> WebSocketService::connect()
{
    QPointer<WebSocketService> self(this);
    try {
        const std::optional<QString> token = co_await m_credentials.authToken();
        if (!self)
            co_return;
        const std::optional<QString> deviceId = co_await m_credentials.serverDeviceId();
        if (!self)
            co_return;
        if (!token || !deviceId || token->isEmpty() || deviceId->isEmpty())
            throw AppError(QStringLiteral("未登录，无法连接WebSocket"));
        const bool connected = co_await m_manager->initialize(*deviceId, *token);
        if (!connected)
            throw AppError(QStringLiteral("WebSocketManager连接失败"));
    } catch (const AppError &error) {
        DebugConfig::errorPrint(QStringLiteral("WebSocketService连接失败: ") + error.text());
        throw;
    }
}

void WebSocketService::disconnect()
{
    m_manager->disconnect();
}

QCoro::Task<bool> WebSocketService::reconnect()
{
    co_return co_await m_manager->reconnect();
}

bool WebSocketService::isConnected() const
{
    return m_manager->connectionState() == ConnectionState::connected;
}

void WebSocketService::emitEvent(const QString &event, const QJsonObject &payload)
{
    if (!isConnected())
        return;
    m_manager->emitEvent(event, payload);
}

void WebSocketService::sendMessageReceived(const QString &messageId)
{
    if (!isConnected())
        return;
    m_manager->emitEvent(QStringLiteral("message"), {{"type", "message_received"}, {"messageId", messageId}});
}

void WebSocketService::refreshDeviceStatus()
{
    if (m_deviceStatusRefreshBusy)
        return;
    if (m_lastDeviceStatusRefresh.isValid()
        && m_lastDeviceStatusRefresh.msecsTo(QDateTime::currentDateTime()) < TimeScale::scaled(kRefreshWindow).count())
        return;
    if (!isConnected())
        return;
    m_deviceStatusRefreshBusy = true;
    m_lastDeviceStatusRefresh = QDateTime::currentDateTime();
    emitEvent(QStringLiteral("refresh_device_status"), {{"timestamp", now()}, {"reason", "throttled_refresh"}});
    TimeScale::singleShot(kRefreshBusy, this, [this] { m_deviceStatusRefreshBusy = false; });
}

void WebSocketService::notifyDeviceActivityChange()
{
    if (!isConnected())
        return;
    emitEvent(QStringLiteral("device_activity_update"),
              {{"status", "active"}, {"timestamp", now()}, {"last_active", now()}});
    TimeScale::singleShot(kActivityFollowUp, this, [this] {
        if (isConnected())
            forceSyncDeviceStatus();
    });
}

void WebSocketService::forceSyncDeviceStatus()
{
    if (!isConnected())
        return;
    emitEvent(QStringLiteral("force_status_sync"), {{"timestamp", now()}, {"sync_reason", "manual_refresh"}});
    emitEvent(QStringLiteral("request_device_status"), {{"timestamp", now()}});
    emitEvent(QStringLiteral("request_group_devices_status"), {{"timestamp", now()}});
    emitEvent(QStringLiteral("get_online_devices"), {{"timestamp", now()}});
}

void WebSocketService::dispose()
{
    m_manager->dispose();
    QObject::disconnect(m_bridge);
    m_disposed = true;
}

void WebSocketService::publish(Stream stream, const QJsonObject &event)
{
    if (m_disposed)
        return;
    QMetaObject::invokeMethod(this, [this, stream, event] { Q_EMIT(this->*stream)(event); }, Qt::QueuedConnection);
}

void WebSocketService::handleWebSocketManagerMessage(const QJsonObject &record)
{
    const QString type = RealtimeEvent::type(record);
    const QJsonValue payload = RealtimeEvent::payload(record);
    const QJsonObject p = payload.toObject();
    const QJsonValue own = record.value(QLatin1String("timestamp"));
    const QJsonValue timestamp = isMissing(own) ? QJsonValue(now()) : own;

    auto newMessage = [&](const QString &asType, bool quiet) {
        if (isMissing(payload)) {
            if (!quiet)
                DebugConfig::errorPrint(QStringLiteral("消息数据为空，无法转发"));
            return;
        }
        const QJsonValue message = p.value(QLatin1String("message"));
        if (isMissing(message)) {
            if (!quiet)
                DebugConfig::errorPrint(QStringLiteral("消息对象为空，无法转发"));
            return;
        }
        publish(&WebSocketService::onChatMessage,
                {{"type", asType}, {"message", message}, {"data", payload}, {"timestamp", timestamp}});
    };

    if (type == QLatin1String("new_private_message") || type == QLatin1String("new_group_message")) {
        newMessage(type, false);
    } else if (type == QLatin1String("file_message_received")) {
        newMessage(QStringLiteral("new_private_message"), true);
    } else if (type == QLatin1String("group_file_message")) {
        newMessage(QStringLiteral("new_group_message"), true);
    } else if (type == QLatin1String("group_devices_status")) {
        publish(&WebSocketService::onDeviceStatusChange,
                {{"type", type}, {"groupId", orNull(p.value(QLatin1String("groupId")))},
                 {"devices", orNull(p.value(QLatin1String("devices")))}, {"timestamp", timestamp}});
    } else if (type == QLatin1String("online_devices")) {
        publish(&WebSocketService::onDeviceStatusChange,
                {{"type", type}, {"devices", orNull(p.value(QLatin1String("devices")))}, {"timestamp", timestamp}});
    } else if (type == QLatin1String("device_status_update")) {
        publish(&WebSocketService::onDeviceStatusChange,
                {{"type", type}, {"data", orNull(payload)}, {"timestamp", timestamp}});
    } else if (kChatTypes.contains(type)) {
        publish(&WebSocketService::onChatMessage, record);
    } else if (kGroupTypes.contains(type)) {
        publish(&WebSocketService::onGroupChange, record);
    } else {
        publish(&WebSocketService::onGeneralMessage, record);
    }
}
