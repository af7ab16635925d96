/*
 * Mirrors the connection manager's state for an indicator and sends its refresh, sync and test
 * requests over that connection. The manager is held weakly, and connected() covers both a missing
 * manager and a closed link, so the senders test it before they use the pointer. Device-status
 * refreshes share a running flag, a timer and a counter, which forceRefreshDeviceStatus() checks
 * in turn. The coroutines can outlive the controller, so those that need it after a wait check
 * that it still exists.
 */
#include "home/connection_status_controller.h"

#include <QJsonArray>
#include <QJsonObject>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_manager.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

ConnectionStatusController::ConnectionStatusController(WebSocketManager *manager, QObject *parent)
    : QObject(parent), m_manager(manager)
{
    if (!manager)
        return;
    // The signal reports changes only, so the state at construction has to be read here.
    m_shown = manager->connectionState();
    connect(manager, &WebSocketManager::onConnectionStateChanged, this, [this](ConnectionState state) {
        // Stored before the signal goes out, so that a slot calling shownState() already sees the
        // new value.
        m_shown = state;
        Q_EMIT shownStateChanged(state);
    });
    connect(manager, &WebSocketManager::onNetworkStatusChanged, this, [this] { Q_EMIT networkStatusChanged(); });
}

bool ConnectionStatusController::connected() const
{
    return m_manager && m_manager->connectionState() == ConnectionState::connected;
}

QCoro::Task<> ConnectionStatusController::handleClick()
{
    Console::print(QStringLiteral("🔄 手动刷新连接状态..."));
    // Nothing after the await touches a member, so this coroutine needs no guard on the controller
    // itself.
    QPointer<WebSocketManager> manager = m_manager;
    try {
        if (connected())
            manager->emitEvent(SocketEvent::ping, {{"test", true}, {"timestamp", TimeUtils::nowLocalIso()}});
        else if (manager)
            co_await manager->reconnect();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 刷新连接状态失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> ConnectionStatusController::forceReconnect()
{
    Console::print(QStringLiteral("🔄 强制重连WebSocket..."));
    // Both guards live in the coroutine's frame and turn null if their object is destroyed during
    // the sleep, which is why they are tested again before the reconnect.
    QPointer<ConnectionStatusController> self(this);
    QPointer<WebSocketManager> manager = m_manager;
    try {
        if (!manager)
            co_return;
        manager->disconnect();
        co_await TimeScale::sleep(1s);
        // An indicator that went away (the home window closed) leaves the
        // connection as the rest of the application wants it.
        if (!self || !manager)
            co_return;
        co_await manager->reconnect();
        Console::print(QStringLiteral("✅ 强制重连完成"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 强制重连失败: ") + AppError::textOf(e));
    }
}

void ConnectionStatusController::forceRefreshDeviceStatus()
{
    if (m_refreshRunning)
        return;
    if (m_lastRefresh.isValid() && m_lastRefresh.elapsed() < TimeScale::scaled(30s).count())
        return;
    // Calls turned away by the running flag or the spacing cost nothing. From here on a call
    // counts towards the limit, even if the connection then proves to be down.
    ++m_refreshCount;
    if (m_refreshCount > kMaxRefreshes)
        return;
    if (!connected())
        return;
    m_refreshRunning = true;
    // Started before the send, so an attempt that throws also holds back the next one for the full
    // spacing.
    m_lastRefresh.start();
    try {
        m_manager->emitEvent(SocketEvent::batchDeviceStatusRequest,
                             {{"requests", QJsonArray{QStringLiteral("group_devices_status"),
                                                      QStringLiteral("online_devices"), QStringLiteral("device_status"),
                                                      QStringLiteral("activity_update")}},
                              {"timestamp", TimeUtils::nowLocalIso()},
                              {"reason", QStringLiteral("optimized_refresh")},
                              {"throttled", true}});
        // A second, narrower request follows half a second later. The connection may have dropped
        // in between, so it is tested again.
        TimeScale::singleShot(500ms, this, [this] {
            if (connected())
                m_manager->emitEvent(SocketEvent::requestGroupDevicesStatus,
                                     {{"timestamp", TimeUtils::nowLocalIso()}, {"reason", QStringLiteral("fallback_refresh")}});
        });
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("设备状态刷新失败: ") + AppError::textOf(e));
    }
    // Kept outside the try block so that the flag is released after a failed send too; otherwise
    // one exception would block every later refresh.
    TimeScale::singleShot(1s, this, [this] { m_refreshRunning = false; });
}

void ConnectionStatusController::manualRefreshDeviceStatus()
{
    if (m_lastRefresh.isValid() && m_lastRefresh.elapsed() < TimeScale::scaled(30s).count())
        return;
    // forceRefreshDeviceStatus() restarts the timer, so the old reading is put back afterwards. If
    // the last refresh was 40 s ago, the timer still says 40 s after this one, and the next forced
    // refresh is not delayed by the spacing. The running flag and the counter do keep the effect
    // of this call.
    const QElapsedTimer remembered = m_lastRefresh;
    m_lastRefresh.invalidate();
    forceRefreshDeviceStatus();
    m_lastRefresh = remembered;
}

void ConnectionStatusController::forceSyncMessages()
{
    Console::print(QStringLiteral("🔄 强制同步消息..."));
    if (connected()) {
        m_manager->emitEvent(SocketEvent::syncMessages,
                             {{"timestamp", TimeUtils::nowLocalIso()}, {"reason", QStringLiteral("manual_sync")}});
        Console::print(QStringLiteral("✅ 消息同步请求已发送"));
    } else {
        Console::print(QStringLiteral("❌ WebSocket未连接，无法同步消息"));
    }
}

QStringList ConnectionStatusController::lastMessageLines(const QJsonValue &lastMessageReceived, const QDateTime &now)
{
    if (!RecordField::present(lastMessageReceived))
        return {QStringLiteral("❌ 未收到任何消息")};
    const QString text = lastMessageReceived.toString();
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        return {QStringLiteral("❌ 解析时间失败: ") + QStringLiteral("Invalid date format: ") + text};
    // Whole minutes, rounded down: 359 s gives 5 and still counts as normal, while 360 s gives 6
    // and brings the warning.
    const qint64 minutes = at.secsTo(now) / 60;
    return {QStringLiteral("📬 最后收到消息: ") + QString::number(minutes) + QStringLiteral("分钟前"),
            minutes > 5 ? QStringLiteral("⚠️ 警告：超过5分钟未收到消息") : QStringLiteral("✅ 消息接收正常")};
}

QCoro::Task<QStringList> ConnectionStatusController::performConnectionTest()
{
    QPointer<ConnectionStatusController> self(this);
    QStringList lines;
    try {
        const bool up = connected();
        lines << QStringLiteral("🔌 WebSocket状态: ") + (up ? QStringLiteral("已连接") : QStringLiteral("未连接"));
        if (up) {
            lines << QStringLiteral("📤 发送测试消息...");
            m_manager->emitEvent(SocketEvent::connectionTest,
                                 {{"timestamp", TimeUtils::nowLocalIso()},
                                  {"test_id", QDateTime::currentMSecsSinceEpoch()}});
            co_await TimeScale::sleep(2s);
            // The report is a local, so the lines gathered so far can still be returned when the
            // controller is gone; the steps below need its members.
            if (!self)
                co_return lines;
            lines << QStringLiteral("✅ 测试消息已发送");
        } else {
            lines << QStringLiteral("❌ 无法发送测试消息：连接断开");
        }
        // Read after the two-second wait, so a message the manager recorded meanwhile is taken
        // into account.
        const QJsonValue last =
            m_manager ? m_manager->getConnectionInfo().value(QLatin1String("lastMessageReceived")) : QJsonValue();
        lines << lastMessageLines(last, QDateTime::currentDateTime());
        lines << QStringLiteral("🔄 触发状态同步...");
        manualRefreshDeviceStatus();
        forceSyncMessages();
        lines << QStringLiteral("✅ 状态同步请求已发送");
    } catch (const std::exception &e) {
        lines << QStringLiteral("❌ 测试失败: ") + AppError::textOf(e);
    }
    co_return lines;
}
