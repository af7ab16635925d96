#include "services/status_refresh_manager.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

QString StatusRefreshTrigger::toString() const
{
    const QString dataText = data ? QString::fromUtf8(QJsonDocument(*data).toJson(QJsonDocument::Compact))
                                  : QStringLiteral("null");
    return QStringLiteral("StatusRefreshTrigger(trigger: ") + trigger + QStringLiteral(", reason: ") + reason
           + QStringLiteral(", data: ") + dataText + QStringLiteral(", timestamp: ") + TimeUtils::toLocalIso(timestamp)
           + QStringLiteral(")");
}

StatusRefreshManager::StatusRefreshManager(WebSocketManager *connection, WebSocketService *socket, QObject *parent)
    : QObject(parent), m_connection(connection), m_socket(socket)
{
}

StatusRefreshManager &StatusRefreshManager::instance()
{
    static auto *single = new StatusRefreshManager(nullptr, nullptr, QCoreApplication::instance());
    return *single;
}

void StatusRefreshManager::initialize()
{
    if (m_started)
        return;
    m_started = true;
    connect(this, &StatusRefreshManager::onRefreshTriggered, this,
            [this](const StatusRefreshTrigger &t) { performStatusRefresh(t); }, Qt::QueuedConnection);
}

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
    TimeScale::singleShot(3s, this, [this] { manualRefresh(QStringLiteral("登录后延迟状态确认")); });
}
void StatusRefreshManager::onLogout() { triggerRefresh(QStringLiteral("logout"), QStringLiteral("用户登出")); }
void StatusRefreshManager::onWebSocketConnected()
{
    triggerRefresh(QStringLiteral("websocket_connected"), QStringLiteral("WebSocket连接建立"));
}
void StatusRefreshManager::onGroupChanged(const std::optional<QString> &groupId)
{
    triggerRefresh(QStringLiteral("group_changed"), QStringLiteral("群组切换"),
                   QJsonObject{{QStringLiteral("groupId"), groupId ? QJsonValue(*groupId) : QJsonValue()}});
}

void StatusRefreshManager::dispose() { m_disposed = true; }

QCoro::Task<> StatusRefreshManager::performStatusRefresh(StatusRefreshTrigger)
{
    m_lastRefresh = QDateTime::currentDateTime();
    co_await refreshWebSocketStatus();
    refreshDeviceStatus();
}

QCoro::Task<> StatusRefreshManager::refreshWebSocketStatus() { co_return; }
void StatusRefreshManager::refreshDeviceStatus() {}
