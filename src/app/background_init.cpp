/*
 * Brings the services up in stages once the window runs, and separately checks whether a share
 * started the application. performBackgroundInitialization reads the stored credentials, starts
 * sharing, checks the version, connects and syncs if the device has credentials, and ends with
 * storage maintenance. Slower or optional work is put on timers, so the main sequence does not
 * wait for it. An update found by the version check travels through showForceUpdateDialog to the
 * installed presenter, whose retry action leads back through checkVersionAgain. The coroutines
 * catch standard exceptions themselves, because timers and callbacks start some of them without
 * awaiting the result.
 */
#include "app/background_init.h"

#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>

#include "api/device_auth_service.h"
#include "app/app_instances.h"
#include "app/write_leftovers.h"
#include "config/app_config.h"
#include "models/record_fields.h"
#include "net/api_client.h"
#include "net/network_optimization_service.h"
#include "platform/image_types.h"
#include "platform/platform_profile.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "platform/share_channel.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "router/app_router.h"
#include "screens/share/share_status_screen_simple.h"
#include "share/background_share_service.h"
#include "share/system_share_service.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/deadline.h"
#include "utils/time_scale.h"
#include "widgets/navigator.h"

using namespace std::chrono_literals;

namespace {

// Compared with the version stored by an earlier run to detect an upgrade, then stored in its
// place.
const QString kAppVersion = QStringLiteral("1.1.0");

// Copies nothing names go once start-up's own work is long done.
constexpr auto kOrphanSweepDelay = 60s;

// The most frames one capture holds; a deeper stack loses its outermost callers.
constexpr int kStackFrames = 48;

// Takes QPointers because it starts long after scheduling, and either service may have been
// destroyed by then.
QCoro::Task<> sweepOrphans(QPointer<LocalStorageService> storage, QPointer<SystemShareService> share)
{
    if (!storage || !share)
        co_return;
    const QStringList shared{share->sharedFilesFolder()};
    // The handed-out copies are asked for through a callback, not collected beforehand, so the
    // answer reflects the moment the storage service calls it. If the share service has gone by
    // then, the set is empty.
    auto sweeping = storage->removeOrphanedFiles(shared, [share]() -> QSet<QString> {
        return share ? share->handedOutCopies() : QSet<QString>();
    });
    co_await sweeping;
}

void scheduleOrphanSweep(LocalStorageService &storage, SystemShareService *share)
{
    TimeScale::singleShot(kOrphanSweepDelay, &storage, [storage = QPointer<LocalStorageService>(&storage), share] {
        // Named first: g++ 12 may destroy a converted coroutine argument twice.
        const QPointer<SystemShareService> target(share);
        sweepOrphans(storage, target);
    });
}

// The calling thread's frames, innermost first, as backtrace() sees them:
// names where a binary exports them (demangled), else the binary and the
// offset that addr2line resolves.
QString currentStack()
{
    void *frames[kStackFrames];
    const int count = backtrace(frames, kStackFrames);
    // backtrace_symbols allocates one block holding both the pointer array and the texts, so
    // freeing the outer pointer releases everything; the single strings must not be freed.
    const std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, count), std::free);
    if (!symbols)
        return QStringLiteral("(unavailable)");
    QStringList lines;
    // With five captured frames the loop yields four lines, numbered #0 to #3, and #0 is the
    // caller of this function.
    for (int i = 1; i < count; ++i) { // 0 is this function
        QString line = QString::fromLocal8Bit(symbols.get()[i]);
        // "binary(name+0x1f) [0x55d0c3a1f2b4]"
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype plus = open < 0 ? -1 : line.indexOf(QLatin1Char('+'), open);
        // True only when a name stands between the bracket and the plus. In "app(_Z3foov+0x1f)"
        // open is 3 and plus is 11, so the 7 characters from index 4 are the name. In "app(+0x1f)"
        // plus is 4, which is not above 4, and the line stays as it is. Without a bracket both are
        // -1 and the test fails too.
        if (plus > open + 1) {
            int status = -1;
            const QByteArray mangled = line.sliced(open + 1, plus - open - 1).toLatin1();
            const std::unique_ptr<char, void (*)(void *)> name(
                abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), std::free);
            // Demangling fails for plain C names, which then stay in the line unchanged.
            if (status == 0 && name)
                line.replace(open + 1, plus - open - 1, QString::fromLatin1(name.get()));
        }
        lines << QLatin1Char('#') + QString::number(i - 1) + QLatin1Char(' ') + line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A function-local static, so it exists from the first call on, whatever the order of
// initialisation between source files. It starts empty and is returned by reference so that the
// setter can assign to it.
ForceUpdatePresenter &presenter()
{
    static ForceUpdatePresenter p;
    return p;
}

// The service may be gone by the time a check comes back.
QCoro::Task<> startNetworkProbe(QPointer<NetworkOptimizationService> network)
{
    try {
        Console::print(QStringLiteral("🌐 异步启动网络优化服务..."));
        // Only the completion of the two checks matters here, as their results are not looked at.
        // An exception from either one skips the monitoring.
        co_await network->checkNetworkConnectivity();
        if (!network)
            co_return;
        co_await network->checkServerConnectivity();
        if (!network)
            co_return;
        network->startNetworkMonitoring();
        Console::print(QStringLiteral("✅ 网络优化服务启动完成"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 网络优化服务启动失败: ") + AppError::textOf(e));
    }
}

// Started from a timer that drops the task, so a failed connect has to be reported here; no caller
// would see the exception.
QCoro::Task<> connectLater(WebSocketService *socket)
{
    try {
        Console::print(QStringLiteral("🔄 延迟初始化传统WebSocket服务..."));
        co_await socket->connect();
        Console::print(QStringLiteral("✅ 传统WebSocket连接已初始化"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 传统WebSocket连接失败: ") + AppError::textOf(e));
    }
}

// Once the connection is first seen up, the resume sync and the unread
// counts go out, once.
void pollUntilConnected(WebSocketManager *connection)
{
    // The lambda needs the timer that startPeriodic returns only after the lambda has been built.
    // Both share this holder, which is filled by the assignment; a QPointer captured by value
    // would stay null.
    auto timer = std::make_shared<QPointer<QTimer>>();
    *timer = TimeScale::startPeriodic(5s, connection, [connection, timer] {
        if (connection->connectionState() != ConnectionState::connected)
            return;
        connection->performAppResumeSync();
        connection->requestUnreadCounts();
        // deleteLater, because this code runs inside the timer's own callback and an immediate
        // delete would destroy the timer while it is still firing.
        if (*timer)
            (*timer)->deleteLater();
        *timer = nullptr;
    });
}

// The share status screen on the process's channel, sending through its
// preferences, storage, HTTP layer and configured server.
QWidget *makeShareStatusScreen()
{
    // Copied into the callback below, which the screen may call after this function has returned.
    const BackgroundShareService::Services sending{.channel = &DesktopShareChannel::instance(),
                                                   .preferences = &PreferencesStore::instance(),
                                                   .storage = &AppInstances::storage(),
                                                   .http = &ApiClient::instance(),
                                                   .platform = &PlatformProfile::instance(),
                                                   .serverBaseUrl = AppConfig::instance().serverBaseUrl};
    return new ShareStatusScreenSimple(ShareStatusServices{
        [sending](ShareProgressCallback progress) {
            return BackgroundShareService::handleShareIntent(std::move(progress), sending);
        },
        &DesktopShareChannel::instance()});
}

} // namespace

void setForceUpdatePresenter(ForceUpdatePresenter p)
{
    // Replaces the presenter set before. An empty function is accepted and leaves updates without
    // a dialog, since showForceUpdateDialog tests it before calling.
    presenter() = std::move(p);
}

QCoro::Task<> performBackgroundInitialization()
{
    co_await performBackgroundInitialization(BackgroundInitServices{});
}

// The services are taken by value so that they live in the coroutine's frame and remain valid
// across the awaits.
QCoro::Task<> performBackgroundInitialization(BackgroundInitServices s)
{
    // Failures are handled at two levels. Sharing, the version check, the connection and the syncs
    // each catch their own, so the next stage still runs. An exception from elsewhere, such as
    // reading the credentials, ends up in the outer handler and skips all that follows, including
    // the maintenance.
    try {
        Console::print(QStringLiteral("🚀 开始后台初始化服务..."));
        if (const QStringList unreadable = ImageTypes::unreadable(); !unreadable.isEmpty())
            Console::print(QStringLiteral("⚠️ 缺少图片格式插件，无法显示的图片类型: ") + unreadable.join(QStringLiteral(", ")));
        PreferencesStore &prefs = s.preferences ? *s.preferences : PreferencesStore::instance();
        LocalStorageService &storage = s.storage ? *s.storage : AppInstances::storage();

        const std::optional<QString> lastVersion = prefs.getString(PreferenceKey::lastAppVersion);
        // A first run has no stored version and is not reported as an upgrade; a stored "1.0.0"
        // prints "1.0.0 -> 1.1.0".
        if (lastVersion && *lastVersion != kAppVersion)
            Console::print(QStringLiteral("📱 检测到应用升级: ") + *lastVersion + QStringLiteral(" -> ") + kAppVersion);

        // Lives in the coroutine's frame, so the reference taken below stays valid until the whole
        // sequence ends. It stays empty when the caller supplies a service.
        std::unique_ptr<DeviceAuthService> ownAuth;
        if (!s.auth)
            ownAuth = std::make_unique<DeviceAuthService>(AppConfig::instance().apiBaseUrl(), prefs,
                                                          PlatformProfile::instance(), ApiClient::instance());
        DeviceAuthService &auth = s.auth ? *s.auth : *ownAuth;
        // The process-wide instance is touched only when the caller gave none, so supplying all
        // the services keeps these lines from creating the shared ones.
        WebSocketService *socket = s.socket ? s.socket : &AppInstances::socket();
        WebSocketManager *connection = s.connection ? s.connection : &AppInstances::connection();
        EnhancedSyncManager *sync = s.sync ? s.sync : &AppInstances::sync();
        SystemShareService *share = s.share ? s.share : &AppInstances::share();

        Console::print(QStringLiteral("📱 获取设备信息..."));
        const QJsonObject deviceInfo = co_await auth.getDeviceInfo();
        Console::print(QStringLiteral("当前设备UUID: ") + deviceInfo.value(DeviceKey::deviceId).toString());

        // Chooses only the console message. Whether the device connects and syncs is decided
        // further down by the token and the device id.
        const bool loggedIn = co_await auth.isLoggedIn();
        Console::print(loggedIn ? QStringLiteral("✅ 设备已登录，跳过注册")
                                : QStringLiteral("📝 未检测到登录状态，等待用户手动注册..."));
        const std::optional<QString> token = co_await auth.getAuthToken();
        const std::optional<QString> deviceId = co_await auth.getServerDeviceId();

        try {
            Console::print(QStringLiteral("📤 初始化系统分享服务..."));
            co_await share->initialize();
            Console::print(QStringLiteral("✅ 系统分享服务初始化完成"));
        } catch (const std::exception &e) {
            Console::print(QStringLiteral("❌ 系统分享服务初始化失败: ") + AppError::textOf(e));
        }

        NetworkOptimizationService *network = s.network ? s.network : &AppInstances::network();
        // Runs on its own three seconds later; the version check below starts without waiting for
        // the probe.
        TimeScale::singleShot(3s, network, [network] {
            // Named first: g++ 12 may destroy a converted coroutine argument twice.
            const QPointer<NetworkOptimizationService> target(network);
            startNetworkProbe(target);
        });

        try {
            Console::print(QStringLiteral("🔍 [VERSION] 开始检查应用版本..."));
            // Named, not awaited inside ?: (g++ 12 mishandles that).
            QCoro::Task<VersionCheckResult> check =
                s.checkForUpdate ? s.checkForUpdate() : AppInstances::versions().checkForUpdate();
            const VersionCheckResult result = co_await check;
            Console::print(QStringLiteral("📊 [VERSION] 版本检查结果: ") + result.toString());
            if (result.needsUpdate) {
                Console::print(QStringLiteral("📱 [VERSION] 发现新版本: ") + result.latestVersion);
                Console::print(QStringLiteral("🔒 [VERSION] 强制升级: ") + yesNo(result.isForceUpdate));
                Console::print(QStringLiteral("📝 [VERSION] 更新消息: ") + result.updateMessage);
                Console::print(QStringLiteral("🔗 [VERSION] 下载链接: ") + result.downloadUrl);
                // The result is copied into the callback, because the local one is gone by the
                // time the two seconds are over.
                TimeScale::singleShot(2s, connection, [result] { showForceUpdateDialog(result); });
            } else {
                Console::print(QStringLiteral("✅ [VERSION] 当前版本已是最新，无需更新"));
            }
        } catch (const std::exception &e) {
            Console::print(QStringLiteral("❌ [VERSION] 版本检查失败: ") + AppError::textOf(e));
        }

        // The connection needs both values. Without them the current version is not stored either,
        // but the maintenance below still runs.
        if (!token || !deviceId) {
            Console::print(QStringLiteral("⚠️ 缺少认证信息，跳过WebSocket初始化和消息同步"));
        } else {
            try {
                Console::print(QStringLiteral("🔄 初始化增强同步管理器..."));
                co_await sync->initialize();
                Console::print(QStringLiteral("✅ 增强同步管理器初始化完成"));
            } catch (const std::exception &e) {
                Console::print(QStringLiteral("❌ 增强同步管理器初始化失败: ") + AppError::textOf(e));
            }

            try {
                Console::print(QStringLiteral("🌐 初始化WebSocket管理器..."));
                // A false answer and an exception both end in a console line. The startup sync
                // below is attempted in either case.
                if (co_await connection->initialize(*deviceId, *token)) {
                    Console::print(QStringLiteral("✅ WebSocket管理器连接成功"));
                    // The follow-up requests wait for the state to read connected; the first look
                    // comes five seconds from now.
                    pollUntilConnected(connection);
                } else {
                    Console::print(QStringLiteral("❌ WebSocket管理器连接失败"));
                }
            } catch (const std::exception &e) {
                Console::print(QStringLiteral("❌ WebSocket管理器初始化失败: ") + AppError::textOf(e));
            }

            // Not awaited: the startup sync proceeds while this second connection waits for its
            // turn.
            TimeScale::singleShot(5s, socket, [socket] { connectLater(socket); });

            try {
                Console::print(QStringLiteral("📥 开始增强应用启动离线消息同步..."));
                const EnhancedSyncResult result = co_await sync->performAppStartupSync();
                if (result.isSuccess) {
                    Console::print(QStringLiteral("✅ 增强离线消息同步完成: 获取") + QString::number(result.totalFetched)
                                   + QStringLiteral("条，处理") + QString::number(result.totalProcessed)
                                   + QStringLiteral("条消息"));
                    Console::print(QStringLiteral("🔄 同步阶段: ") + result.phases.join(QStringLiteral(", ")));
                    // Unread counts are asked for again only if the sync brought something in, for
                    // instance 3 fetched messages but not 0.
                    if (result.totalFetched > 0)
                        connection->requestUnreadCounts();
                } else {
                    Console::print(QStringLiteral("⚠️ 增强离线消息同步失败: ") + result.message.value_or(QString()));
                }
            } catch (const std::exception &e) {
                Console::print(QStringLiteral("❌ 增强离线消息同步出错: ") + AppError::textOf(e));
            }

            // An absent stored version also differs from the current one, so a first run with
            // credentials saves it. The save happens even if the syncs above failed, as their
            // exceptions were caught.
            if (lastVersion != kAppVersion) {
                prefs.setString(PreferenceKey::lastAppVersion, kAppVersion);
                Console::print(QStringLiteral("✅ 已保存当前应用版本: 1.1.0"));
            }
        }

        Console::print(QStringLiteral("🧹 开始执行应用启动维护..."));
        storage.cleanupOldData();
        removeLeftoversOfKilledWrites(prefs, storage, share);
        scheduleOrphanSweep(storage, share);
        // Measured after the cleanup, so the printed size reflects it. The orphan sweep has only
        // been scheduled by now and is not reflected.
        const LocalStorageService::StorageInfo info = storage.getStorageInfo();
        Console::print(QStringLiteral("💾 存储使用情况: ") + QString::number(info.totalSize) + QStringLiteral(" bytes"));
        Console::print(QStringLiteral("✅ 应用启动维护完成"));
        Console::print(QStringLiteral("🎉 后台初始化完成"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 后台初始化失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> checkShareIntentImmediately()
{
    co_await checkShareIntentImmediately(ShareIntentCheck{});
}

QCoro::Task<> checkShareIntentImmediately(ShareIntentCheck check)
{
    try {
        Console::print(QStringLiteral("🔍 立即检查分享Intent..."));
        ShareChannel &channel = check.channel ? *check.channel : DesktopShareChannel::instance();
        QCoro::Task<QJsonValue> asking = channel.invokeMethod(QStringLiteral("isShareIntent"));
        // An empty result means that the channel did not answer within five seconds.
        const std::optional<QJsonValue> answer = co_await Deadline::within(std::move(asking), 5s);
        if (!answer)
            Console::print(QStringLiteral("❌ 检查分享Intent超时"));
        // A timeout, a null or any answer that is not a boolean counts as no share, and the normal
        // start goes on.
        const bool isShareIntent = answer && answer->isBool() && answer->toBool();
        Console::print(QStringLiteral("🔍 立即分享Intent检查结果: ") + yesNo(isShareIntent));
        if (!isShareIntent) {
            Console::print(QStringLiteral("❌ 未检测到分享Intent，继续正常流程"));
            co_return;
        }
        Console::print(QStringLiteral("✅ 检测到分享Intent，立即导航到分享处理界面"));
        // Hands control back to the event loop for a moment before the navigator is looked up.
        co_await TimeScale::sleep(100ms);
        Navigator *navigator = AppRouter::rootNavigator();
        AppRouter *router = navigator ? AppRouter::of(navigator) : nullptr;
        if (!router) {
            Console::print(QStringLiteral("❌ 无法获取导航上下文，分享Intent处理失败"));
            co_return;
        }
        // Made only once the router is known, so the early returns above leave no widget without
        // an owner.
        QWidget *screen = check.makeStatusScreen ? check.makeStatusScreen() : makeShareStatusScreen();
        router->replaceWithKeptPage(screen);
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 立即检查分享Intent失败: ") + AppError::textOf(e));
        // These are the frames of this handler; those between the throw and the catch have already
        // been unwound.
        Console::print(QStringLiteral("❌ 错误堆栈: ") + currentStack());
    }
}

void showForceUpdateDialog(const VersionCheckResult &result)
{
    Navigator *navigator = AppRouter::rootNavigator();
    if (!navigator) {
        Console::print(QStringLiteral("❌ [VERSION] 无法获取导航上下文，延迟显示对话框..."));
        // Tries again every second until a navigator exists. The result is copied because the
        // caller's reference may not last that long.
        TimeScale::singleShot(1s, QCoreApplication::instance(), [result] { showForceUpdateDialog(result); });
        return;
    }
    Console::print(QStringLiteral("🚀 [VERSION] 准备显示强制升级对话框..."));
    // Without a presenter the update stays a matter of console lines.
    if (presenter())
        presenter()(navigator, result, [] {
            Console::print(QStringLiteral("🔄 [VERSION] 用户点击重试，重新检查版本..."));
            // The task is started and dropped, which works because checkVersionAgain catches its
            // standard exceptions itself. The callback captures nothing, so the dialog may keep it
            // for as long as it likes.
            checkVersionAgain();
        });
}

QCoro::Task<> checkVersionAgain()
{
    try {
        Console::print(QStringLiteral("🔍 [VERSION] 重新检查应用版本..."));
        // Asks the process-wide version service, even if the first check went through a function
        // supplied in BackgroundInitServices.
        const VersionCheckResult result = co_await AppInstances::versions().checkForUpdate();
        // Showing the dialog again brings a new retry action with it, so the user can repeat the
        // check until no update is reported or the check fails.
        if (result.needsUpdate)
            showForceUpdateDialog(result);
        else
            Console::print(QStringLiteral("✅ [VERSION] 当前版本已是最新"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ [VERSION] 重新检查版本失败: ") + AppError::textOf(e));
    }
}
