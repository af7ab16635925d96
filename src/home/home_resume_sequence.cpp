/*
 * Brings the connection and the displayed state up to date when the application returns to the
 * foreground. The resumed state starts a coroutine that handles shared content first, then tries
 * up to two reconnects, and finally requests refreshes, one at once and one after a delay. After
 * each wait it checks that the object and its owner are still there, and stops if not.
 */
#include "home/home_resume_sequence.h"

#include "providers/group_provider.h"
#include "realtime/status_refresh_manager.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "share/system_share_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

// One reconnect with its console lines; the success line follows the call's
// completion, not its result.
template <class Connection> QCoro::Task<> reconnectWithLines(QPointer<Connection> connection, QString who)
{
    // Both parameters are taken by value, so they stay valid in the coroutine's frame across the
    // await. Exceptions end in this function, which lets the caller go on to its next attempt
    // after a failed one.
    Console::print(QStringLiteral("🔄 ") + who + QStringLiteral("未连接，尝试重连..."));
    try {
        if (connection)
            co_await connection->reconnect();
        Console::print(QStringLiteral("✅ ") + who + QStringLiteral("重连成功"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ ") + who + QStringLiteral("重连失败: ") + AppError::textOf(e));
    }
}

} // namespace

HomeResumeSequence::HomeResumeSequence(Services services, Alive alive, QObject *parent)
    : QObject(parent), m_services(services), m_alive(std::move(alive))
{
}

bool HomeResumeSequence::alive() const
{
    // Without a callback the owner counts as alive.
    return !m_alive || m_alive();
}

void HomeResumeSequence::didChangeAppLifecycleState(AppLifecycleState state)
{
    Console::print(QStringLiteral("🔄 应用生命周期变化: ") + QString::fromLatin1(AppLifecycle::name(state)));
    switch (state) {
    case AppLifecycleState::resumed:
        Console::print(QStringLiteral("📱 应用回到前台，触发状态刷新..."));
        if (m_services.refresh)
            m_services.refresh->onAppResume();
        // Not awaited: the coroutine runs up to its first suspension and continues on its own
        // later, so this handler returns without waiting for any reconnect.
        handleAppResumed();
        break;
    case AppLifecycleState::paused:
        Console::print(QStringLiteral("⏸️ 应用暂停"));
        break;
    case AppLifecycleState::detached:
        Console::print(QStringLiteral("🚪 应用关闭，清理资源"));
        break;
    default:
        break;
    }
}

QCoro::Task<> HomeResumeSequence::handleAppResumed()
{
    QPointer<HomeResumeSequence> self(this);
    // self is tested first because alive() is a member and must not be called on a destroyed
    // object.
    const auto gone = [&self] { return !self || !self->alive(); };
    Console::print(QStringLiteral("🔄 应用恢复 - 使用事件驱动状态刷新"));
    QPointer<SystemShareService> share = m_services.share;
    try {
        if (share)
            co_await share->handleAndroidIntent();
    } catch (const std::exception &e) {
        // A failure with shared content is only logged, so it cannot keep the connection from
        // being restored.
        Console::print(QStringLiteral("❌ 应用恢复时检查分享内容失败: ") + AppError::textOf(e));
    }
    if (gone())
        co_return;
    QPointer<WebSocketService> socket = m_services.socket;
    QPointer<WebSocketManager> connection = m_services.connection;
    if (socket && !socket->isConnected()) {
        QCoro::Task<> attempt = reconnectWithLines(socket, QStringLiteral("WebSocket"));
        co_await attempt;
        if (gone())
            co_return;
    }
    // Still down: exactly one more attempt, through the manager.
    if (connection && connection->connectionState() != ConnectionState::connected) {
        // The manager's state is read after the socket's attempt has ended, so no second attempt
        // is made if the first already brought the manager to connected.
        QCoro::Task<> attempt = reconnectWithLines(connection, QStringLiteral("WebSocket管理器"));
        co_await attempt;
        if (gone())
            co_return;
    }
    // The owner may go away during these two seconds while this object remains, hence the second
    // test inside the callback.
    TimeScale::singleShot(2s, this, [self] {
        if (self && self->alive())
            self->forceRefreshAllStates();
    });
    onUserInteraction();
}

void HomeResumeSequence::forceRefreshAllStates()
{
    Console::print(QStringLiteral("🔄 强制刷新所有状态..."));
    if (m_services.groups)
        m_services.groups->refreshCurrentGroup();
    if (m_services.refresh)
        m_services.refresh->manualRefresh(QStringLiteral("应用恢复后强制刷新"));
    Console::print(QStringLiteral("✅ 状态刷新完成"));
}

void HomeResumeSequence::onUserInteraction()
{
    if (m_services.refresh)
        m_services.refresh->manualRefresh(QStringLiteral("用户交互"));
    // The activity notice goes out through the socket service, but the manager's state decides
    // whether it is sent.
    if (m_services.connection && m_services.socket
        && m_services.connection->connectionState() == ConnectionState::connected)
        m_services.socket->notifyDeviceActivityChange();
}
