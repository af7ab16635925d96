#include "services/system_share_service.h"

#include <QCoreApplication>

#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

SystemShareService::SystemShareService(QObject *parent) : QObject(parent) {}

SystemShareService &SystemShareService::instance()
{
    static auto *single = new SystemShareService(QCoreApplication::instance());
    return *single;
}

QCoro::Task<> SystemShareService::initialize()
{
    try {
        Console::print(QStringLiteral("🔗 初始化系统分享服务..."));
        // The desktop has no URL-scheme stream and no start link yet, so
        // there is nothing to subscribe to or hand on after the pause.
        co_await TimeScale::sleep(300ms);
        Console::print(QStringLiteral("✅ 系统分享服务初始化完成"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 系统分享服务初始化失败: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> SystemShareService::handleAndroidIntent()
{
    // No native share channel on this platform yet: nothing is waiting.
    co_return;
}

void SystemShareService::setOnSharedContent(SharedContentCallback callback)
{
    m_onSharedContent = std::move(callback);
}
