/*
 * Takes a refresh request through a fixed sequence: throttle, queue, restore the connection, then
 * ask for the device status. triggerRefresh emits a signal for a request that passes, and the
 * queued slot set up by initialize() runs performStatusRefresh in a later turn of the event loop.
 * The throttle measures from m_lastRefresh, which is set when a refresh begins and not when it is
 * requested.
 */
#include "realtime/status_refresh_manager.h"

#include <QJsonDocument>

#include "config/debug_config.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "utils/app_error.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

QString StatusRefreshTrigger::toString() const
{
    const QString dataText = data ? QString::fromUtf8(JsonText::value(*data))
                                  : QStringLiteral("null");
    return QStringLiteral("StatusRefreshTrigger(trigger: ") + trigger + QStringLiteral(", reason: ") + reason
           + QStringLiteral(", data: ") + dataText + QStringLiteral(", timestamp: ") + TimeUtils::toLocalIso(timestamp)
           + QStringLiteral(")");
}

StatusRefreshManager::StatusRefreshManager(WebSocketManager &connection, WebSocketService &socket,
                                           PreferencesStore &preferences, QObject *parent)
    : QObject(parent), m_connection(connection), m_socket(socket), m_preferences(preferences)
{
    // The connection tells the coordinator of every connect; it knows it only
    // through this hook, since the coordinator drives the connection in turn.
    QPointer<StatusRefreshManager> self(this);
    // Nothing takes the hook back when this object goes, so the guarded pointer turns a late call
    // into nothing.
    m_connection.setConnectedNotifier([self] {
        if (self)
            self->onWebSocketConnected();
    });
}

bool StatusRefreshManager::isConnected() const
{
    return m_connection.connectionState() == ConnectionState::connected;
}

void StatusRefreshManager::initialize()
{
    // A second connection would perform each request twice.
    if (m_started)
        return;
    m_started = true;
    connect(this, &StatusRefreshManager::onRefreshTriggered, this,
            [this](const StatusRefreshTrigger &t) { performStatusRefresh(t); }, Qt::QueuedConnection);
}

// The first request passes because no refresh has been performed yet. With the interval unscaled,
// one made 4 s after the last refresh is held back and one after 10 s passes.
bool StatusRefreshManager::isRefreshTooFrequent() const
{
    return m_lastRefresh
           && m_lastRefresh->msecsTo(QDateTime::currentDateTime()) < TimeScale::scaled(kMinimumInterval).count();
}

void StatusRefreshManager::triggerRefresh(const QString &trigger, const QString &reason,
                                          const std::optional<QJsonObject> &data)
{
    if (m_disposed)
        return;
    if (trigger != QLatin1String("manual_refresh") && isRefreshTooFrequent())
        return;
    Q_EMIT onRefreshTriggered(StatusRefreshTrigger{trigger, reason, data, QDateTime::currentDateTime()});
}

void StatusRefreshManager::manualRefresh(const QString &reason) { triggerRefresh(QStringLiteral("manual_refresh"), reason); }
void StatusRefreshManager::onAppStart() { triggerRefresh(QStringLiteral("app_start"), QStringLiteral("应用启动")); }
void StatusRefreshManager::onAppResume() { triggerRefresh(QStringLiteral("app_resume"), QStringLiteral("从后台恢复")); }
void StatusRefreshManager::onLogin()
{
    triggerRefresh(QStringLiteral("login"), QStringLiteral("用户登录"));
    // Three seconds fall inside the unscaled ten-second interval, so the follow-up goes through
    // manualRefresh, which the throttle lets pass.
    TimeScale::singleShot(3s, this, [this] { manualRefresh(QStringLiteral("登录后延迟状态确认")); });
}
void StatusRefreshManager::onLogout() { triggerRefresh(QStringLiteral("logout"), QStringLiteral("用户登出")); }
void StatusRefreshManager::onWebSocketConnected()
{
    triggerRefresh(QStringLiteral("websocket_connected"), QStringLiteral("WebSocket连接建立"));
}
// Without a group the key is still present, with JSON null as its value.
void StatusRefreshManager::onGroupChanged(const std::optional<QString> &groupId)
{
    triggerRefresh(QStringLiteral("group_changed"), QStringLiteral("群组切换"),
                   QJsonObject{{QStringLiteral("groupId"), groupId ? QJsonValue(*groupId) : QJsonValue()}});
}

void StatusRefreshManager::dispose() { m_disposed = true; }

// The trigger is taken by value because the coroutine can outlive the signal's argument.
QCoro::Task<> StatusRefreshManager::performStatusRefresh(StatusRefreshTrigger trigger)
{
    QPointer<StatusRefreshManager> self(this);
    try {
        // Set before the reconnect, so that a request raised by the new connection within the
        // interval counts as too frequent and starts no second refresh.
        m_lastRefresh = QDateTime::currentDateTime();
        co_await refreshWebSocketStatus();
        // The object may be destroyed during the wait; no member may be touched before this check.
        if (!self)
            co_return;
        refreshDeviceStatus();
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("状态刷新失败: ") + trigger.trigger + QStringLiteral(" - ")
                                + AppError::textOf(e));
    }
}

QCoro::Task<> StatusRefreshManager::refreshWebSocketStatus()
{
    QPointer<StatusRefreshManager> self(this);
    try {
        if (isConnected())
            co_return;
        // A logged-out device stays offline: without a stored token there is
        // nothing to reconnect with.
        const std::optional<QString> token = m_preferences.getString(PreferenceKey::authToken);
        if (!token || token->isEmpty())
            co_return;
        // The connection is tried first, and the socket service's own reconnect only when that
        // leaves the connection down.
        co_await m_connection.reconnect();
        if (!self || isConnected())
            co_return;
        co_await m_socket.reconnect();
    } catch (const std::exception &e) {
        // Errors end here, so the caller still goes on to the device status, which sends nothing
        // while disconnected.
        DebugConfig::errorPrint(QStringLiteral("WebSocket状态刷新失败: ") + AppError::textOf(e));
    }
}

// Each step asks for the connection again, so one lost midway skips the rest; an error raised by a
// step also ends the remaining ones.
void StatusRefreshManager::refreshDeviceStatus()
{
    try {
        if (isConnected())
            m_connection.emitEvent(SocketEvent::getGroupDevicesStatus,
                                   {{QStringLiteral("timestamp"), TimeUtils::nowLocalIso()},
                                    {QStringLiteral("reason"), QStringLiteral("status_refresh_manager")}});
        if (isConnected()) {
            m_socket.refreshDeviceStatus();
            m_socket.forceSyncDeviceStatus();
        }
        if (isConnected())
            m_socket.notifyDeviceActivityChange();
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("设备状态刷新失败: ") + AppError::textOf(e));
    }
}
