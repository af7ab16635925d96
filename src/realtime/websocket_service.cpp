/*
 * Carries traffic both ways between a WebSocketManager and the application. Incoming records reach
 * handleWebSocketManagerMessage through the connection held in m_bridge, are sorted by type and
 * partly rebuilt, and leave through publish, which queues the signal. Outgoing events are handed
 * to the manager while it reports connected and are otherwise dropped, with no queue for later.
 * connect() has to obtain a token and a device id first, and dispose() ends delivery for good
 * because nothing resets m_disposed.
 */
#include "realtime/websocket_service.h"

#include <QJsonArray>
#include <QPointer>

#include "config/debug_config.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_manager.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

// These spans go through TimeScale, so the real waits follow its scaling.
constexpr auto kRefreshWindow = 60s;
constexpr auto kRefreshBusy = 3s;
constexpr auto kActivityFollowUp = 1s;

// Records of these types go to onChatMessage exactly as received, with no timestamp filled in and
// no check of their payload.
const QStringList kChatTypes{SocketEvent::recentMessages,
                             SocketEvent::offlineMessages,
                             SocketEvent::groupMessagesSynced,
                             SocketEvent::privateMessagesSynced,
                             SocketEvent::syncGroupMessagesResponse,
                             SocketEvent::syncPrivateMessagesResponse,
                             SocketEvent::messageSentConfirmation,
                             SocketEvent::groupMessageSentConfirmation,
                             SocketEvent::messageStatusUpdated,
                             SocketEvent::memoryStatusUpdated,
                             SocketEvent::memoryOrderUpdated,
                             SocketEvent::messageDeleted,
                             SocketEvent::messagePermanentlyDeleted,
                             SocketEvent::forceRefreshHistory};

const QStringList kGroupTypes{SocketEvent::deviceJoinedGroup, SocketEvent::deviceLeftGroup};

QString now()
{
    return TimeUtils::nowLocalIso();
}

// An absent key is carried as null, not left out.
QJsonValue orNull(const QJsonValue &v)
{
    // QJsonObject leaves out a key whose value is undefined, so listeners could not count on
    // finding the key without this step.
    return v.isUndefined() ? QJsonValue() : v;
}

} // namespace

WebSocketService::WebSocketService(WebSocketManager *manager, RealtimeCredentials credentials, QObject *parent)
    : QObject(parent), m_manager(manager), m_credentials(std::move(credentials))
{
    // The QObject:: prefix is needed because the class's own connect() hides the inherited one.
    m_bridge = QObject::connect(m_manager, &WebSocketManager::onMessageReceived, this,
                                &WebSocketService::handleWebSocketManagerMessage);
}

WebSocketService::~WebSocketService()
{
    // Cut here because the QObject base would do it only after this class's members are gone.
    // After dispose() the connection is already cut and this does nothing.
    QObject::disconnect(m_bridge);
}

QCoro::Task<> WebSocketService::connect()
{
    // The service may be deleted while a wait is suspended, so self is checked before members are
    // touched again. In that case the task ends normally, without an AppError.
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
        // After this wait only the local result is read, so self needs no further check.
        const bool connected = co_await m_manager->initialize(*deviceId, *token);
        if (!connected)
            throw AppError(QStringLiteral("WebSocketManager连接失败"));
    } catch (const AppError &error) {
        DebugConfig::errorPrint(QStringLiteral("WebSocketService连接失败: ") + error.text());
        throw;
    }
}

// The bridge stays in place, so records arriving after a later connect() or reconnect() are still
// routed.
void WebSocketService::disconnect()
{
    m_manager->disconnect();
}

// Failure to connect comes back as false, without the AppError that connect() makes of it.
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
    if (!isConnected()) {
        Console::print(QStringLiteral("⚠️ WebSocket未连接，事件丢弃: ") + event);
        return;
    }
    m_manager->emitEvent(event, payload);
}

void WebSocketService::sendMessageReceived(const QString &messageId)
{
    // Checked here as well so that a receipt dropped while offline leaves no console line, as
    // emitEvent would.
    if (!isConnected())
        return;
    m_manager->emitEvent(SocketEvent::message,
                         {{EventKey::type, SocketEvent::messageReceived}, {MessageKey::messageId, messageId}});
}

void WebSocketService::refreshDeviceStatus()
{
    if (m_deviceStatusRefreshBusy)
        return;
    // The time is invalid until a first request, so that one passes. At scale 1 a call 59 s after
    // the last request is dropped (59000 < 60000) and one after 60 s goes out.
    if (m_lastDeviceStatusRefresh.isValid()
        && m_lastDeviceStatusRefresh.msecsTo(QDateTime::currentDateTime()) < TimeScale::scaled(kRefreshWindow).count())
        return;
    // Tested before the time is stored, so a call made while offline does not use up the window.
    if (!isConnected())
        return;
    m_deviceStatusRefreshBusy = true;
    m_lastDeviceStatusRefresh = QDateTime::currentDateTime();
    emitEvent(SocketEvent::refreshDeviceStatus, {{"timestamp", now()}, {"reason", "throttled_refresh"}});
    TimeScale::singleShot(kRefreshBusy, this, [this] { m_deviceStatusRefreshBusy = false; });
}

void WebSocketService::notifyDeviceActivityChange()
{
    if (!isConnected())
        return;
    emitEvent(SocketEvent::deviceActivityUpdate,
              {{"status", "active"}, {"timestamp", now()}, {"last_active", now()}});
    // Each call schedules its own follow-up; nothing merges them.
    TimeScale::singleShot(kActivityFollowUp, this, [this] {
        if (isConnected())
            forceSyncDeviceStatus();
    });
}

// Neither checks nor moves the time window of refreshDeviceStatus, so it can run at any rate.
void WebSocketService::forceSyncDeviceStatus()
{
    if (!isConnected())
        return;
    emitEvent(SocketEvent::forceStatusSync, {{"timestamp", now()}, {"sync_reason", "manual_refresh"}});
    emitEvent(SocketEvent::requestDeviceStatus, {{"timestamp", now()}});
    emitEvent(SocketEvent::requestGroupDevicesStatus, {{"timestamp", now()}});
    emitEvent(SocketEvent::getOnlineDevices, {{"timestamp", now()}});
}

void WebSocketService::dispose()
{
    m_manager->dispose();
    QObject::disconnect(m_bridge);
    // Stops direct calls of the public handler too, which cutting the bridge does not. Events
    // already queued by publish are still delivered.
    m_disposed = true;
}

void WebSocketService::publish(Stream stream, const QJsonObject &event)
{
    if (m_disposed)
        return;
    // The event is copied into the queued call because the caller's object may be gone when it
    // runs. Qt discards the call if this service is deleted first.
    QMetaObject::invokeMethod(this, [this, stream, event] { Q_EMIT(this->*stream)(event); }, Qt::QueuedConnection);
}

void WebSocketService::handleWebSocketManagerMessage(const QJsonObject &record)
{
    const QString type = RealtimeEvent::type(record);
    const QJsonValue payload = RealtimeEvent::payload(record);
    // A payload that is not an object gives an empty p, so lookups in it yield undefined rather
    // than failing.
    const QJsonObject p = payload.toObject();
    const QJsonValue own = record.value(EventKey::timestamp);
    const QJsonValue timestamp = RecordField::present(own) ? own : QJsonValue(now());

    // Sends a message record on under asType, with the message lifted out and the whole payload
    // kept under data. Without a payload or a message nothing is published; quiet only decides
    // whether that is logged.
    auto newMessage = [&](const QString &asType, bool quiet) {
        if (!RecordField::present(payload)) {
            if (!quiet)
                DebugConfig::errorPrint(QStringLiteral("消息数据为空，无法转发"));
            return;
        }
        const QJsonValue message = p.value(MessageKey::message);
        if (!RecordField::present(message)) {
            if (!quiet)
                DebugConfig::errorPrint(QStringLiteral("消息对象为空，无法转发"));
            return;
        }
        publish(&WebSocketService::onChatMessage,
                {{EventKey::type, asType},
                 {MessageKey::message, message},
                 {EventKey::data, payload},
                 {EventKey::timestamp, timestamp}});
    };

    if (type == SocketEvent::newPrivateMessage || type == SocketEvent::newGroupMessage) {
        newMessage(type, false);
    } else if (type == SocketEvent::fileMessageReceived) {
        // File messages are renamed so that listeners handle one type per kind of chat: a
        // fileMessageReceived record leaves as newPrivateMessage, a groupFileMessage record as
        // newGroupMessage.
        newMessage(SocketEvent::newPrivateMessage, true);
    } else if (type == SocketEvent::groupFileMessage) {
        newMessage(SocketEvent::newGroupMessage, true);
    } else if (type == SocketEvent::groupDevicesStatus) {
        publish(&WebSocketService::onDeviceStatusChange,
                {{EventKey::type, type},
                 {DeviceKey::groupId, orNull(p.value(DeviceKey::groupId))},
                 {DeviceKey::devices, orNull(p.value(DeviceKey::devices))},
                 {EventKey::timestamp, timestamp}});
    } else if (type == SocketEvent::onlineDevices) {
        publish(&WebSocketService::onDeviceStatusChange,
                {{EventKey::type, type},
                 {DeviceKey::devices, orNull(p.value(DeviceKey::devices))},
                 {EventKey::timestamp, timestamp}});
    } else if (type == SocketEvent::deviceStatusUpdate) {
        publish(&WebSocketService::onDeviceStatusChange,
                {{EventKey::type, type}, {EventKey::data, orNull(payload)}, {EventKey::timestamp, timestamp}});
    } else if (kChatTypes.contains(type)) {
        publish(&WebSocketService::onChatMessage, record);
    } else if (kGroupTypes.contains(type)) {
        publish(&WebSocketService::onGroupChange, record);
    } else {
        // A type without a branch of its own still reaches listeners, unchanged.
        publish(&WebSocketService::onGeneralMessage, record);
    }
}
