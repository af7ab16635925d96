#include "app/background_init.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/preferences_store.h"
#include "services/enhanced_sync_manager.h"
#include "services/system_share_service.h"
#include "utils/console.h"

namespace {
const QString kAppVersion = QStringLiteral("1.1.0");

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

std::optional<QString> serverDeviceId(const PreferencesStore &prefs)
{
    const std::optional<QString> data = prefs.getString(QStringLiteral("server_device_data"));
    if (!data)
        return std::nullopt;
    const QJsonValue id = QJsonDocument::fromJson(data->toUtf8()).object().value(QStringLiteral("id"));
    if (id.isString() && !id.toString().isEmpty())
        return id.toString();
    if (id.isDouble())
        return QString::number(id.toInteger());
    return std::nullopt;
}
} // namespace

// The device identity, the network probe, the version check, the sync
// manager, the realtime connection and storage maintenance join this
// sequence as their services arrive.
QCoro::Task<> performBackgroundInitialization()
{
    try {
        Console::print(QStringLiteral("🚀 开始后台初始化服务..."));
        PreferencesStore &prefs = PreferencesStore::instance();

        const std::optional<QString> lastVersion = prefs.getString(QStringLiteral("last_app_version"));
        if (lastVersion && *lastVersion != kAppVersion)
            Console::print(QStringLiteral("📱 检测到应用升级: ") + *lastVersion + QStringLiteral(" -> ") + kAppVersion);

        EnhancedSyncManager::instance();
        SystemShareService &share = SystemShareService::instance();

        const std::optional<QString> token = prefs.getString(QStringLiteral("auth_token"));
        const bool loggedIn = token && !token->isEmpty();
        Console::print(loggedIn ? QStringLiteral("✅ 设备已登录，跳过注册")
                                : QStringLiteral("📝 未检测到登录状态，等待用户手动注册..."));
        const std::optional<QString> deviceId = serverDeviceId(prefs);

        try {
            Console::print(QStringLiteral("📤 初始化系统分享服务..."));
            co_await share.initialize();
            Console::print(QStringLiteral("✅ 系统分享服务初始化完成"));
        } catch (const std::exception &e) {
            Console::print(QStringLiteral("❌ 系统分享服务初始化失败: ") + errorText(e));
        }

        if (!loggedIn || !deviceId) {
            Console::print(QStringLiteral("⚠️ 缺少认证信息，跳过WebSocket初始化和消息同步"));
        } else if (lastVersion != kAppVersion) {
            prefs.setString(QStringLiteral("last_app_version"), kAppVersion);
            Console::print(QStringLiteral("✅ 已保存当前应用版本: 1.1.0"));
        }
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 后台初始化失败: ") + errorText(e));
    }
}

QCoro::Task<> checkShareIntentImmediately()
{
    try {
        Console::print(QStringLiteral("🔍 立即检查分享Intent..."));
        // The desktop share channel does not answer "isShareIntent" yet; a
        // missing answer counts as false.
        const bool isShareIntent = false;
        Console::print(QStringLiteral("🔍 立即分享Intent检查结果: ")
                       + (isShareIntent ? QStringLiteral("true") : QStringLiteral("false")));
        if (!isShareIntent) {
            Console::print(QStringLiteral("❌ 未检测到分享Intent，继续正常流程"));
            co_return;
        }
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 立即检查分享Intent失败: ") + errorText(e));
    }
}
