/*
 * Runs performBackgroundInitialization against a test server and judges it by the console lines,
 * the preferences and the requests and events the server recorded. InitUnderTest builds the
 * services on one SyncRig and hands them over in run(); inOrder and VERIFY_IN_ORDER then compare
 * the captured lines with the expected sequence. A test sets the time scale first where it needs
 * one, then builds the rig, registers the device if the case has a login, and starts capturing the
 * console before the run. Work that goes on after the run returns is awaited separately, by
 * polling the server, the console or the file system.
 */
#include <QtTest>

#include "api/device_auth_service.h"
#include "app/background_init.h"
#include "config/app_config.h"
#include "net/network_optimization_service.h"
#include "platform/socketio/socketio_client.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/offline_sync_service.h"
#include "share/system_share_service.h"
#include "support/fake_platform_profile.h"
#include "sync_rig.h"
#include "utils/time_scale.h"

namespace {

// One background initialisation on the rig's services.
struct InitUnderTest
{
    // Held by reference, and the services below keep using its preferences, storage and manager,
    // so the rig has to be declared before this object and outlive it.
    SyncRig &rig;
    // Members are built in declaration order: platform has to precede auth, and offline has to
    // precede sync, because the later one takes the earlier one in its constructor.
    FakePlatformProfile platform;
    DeviceAuthService auth;
    OfflineSyncService offline;
    EnhancedSyncManager sync;
    SystemShareService share;
    NetworkOptimizationService network;
    // Handed over only when run() is called, so a test can replace it after construction, as
    // stepErrorsAreCaught does.
    std::function<QCoro::Task<VersionCheckResult>()> check;

    // The last field of the sync services stays empty here, while the enhanced sync test puts its
    // movable clock there. The function given to network answers true at once for whatever it is
    // asked, so that service's outcome does not depend on the machine's own network.
    explicit InitUnderTest(SyncRig &r)
        : rig(r), auth(r.apiBase(), r.prefs, platform, r.http), offline(r.apiBase(), r.prefs, r.http),
          sync(EnhancedSyncManager::Services{&offline, &r.storage, r.manager.get(), &r.prefs, &r.http, r.apiBase(), {}}),
          network({r.server.baseUrl(), AppConfig::defaults().reachabilityTargets}, r.http,
                  [](QString, std::chrono::milliseconds) -> QCoro::Task<bool> { co_return true; })
    {
        platform.facts = {QStringLiteral("host"), QStringLiteral("PC"), QStringLiteral("6.1"), QStringLiteral("m-1")};
        // Completes at once with "no update", which leads to the "当前版本已是最新" line that the runs
        // with and without a login expect.
        check = []() -> QCoro::Task<VersionCheckResult> { co_return VersionCheckResult::noUpdate(QStringLiteral("1.1.0")); };
    }

    // Spins an event loop until the initialisation task has finished. Timers and connections
    // started but not awaited by it are still pending on return, which is why several tests go on
    // waiting afterwards.
    void run()
    {
        QCoro::waitFor(performBackgroundInitialization(BackgroundInitServices{
            &rig.prefs, &rig.storage, &auth, rig.socket.get(), rig.manager.get(), &sync, &share, &network, check}));
    }
};

// The lines of `expected` appear in this order among `lines`.
bool inOrder(const QStringList &lines, const QStringList &expected, QString *missing)
{
    // The position is shared by the expected entries and never moves back, so extra lines in
    // between are fine but a wrong order is not. With lines a, x, b the expectation a, b succeeds;
    // b, a fails, because b is found at index 2 and the search for a starts at 3.
    qsizetype at = 0;
    for (const QString &e : expected) {
        bool found = false;
        for (; at < lines.size(); ++at) {
            // A trailing star makes the entry a prefix: "当前设备UUID: *" accepts any line that starts
            // with "当前设备UUID: ". Used where the rest of the line varies from run to run.
            if (lines.at(at) == e || (e.endsWith(QLatin1Char('*')) && lines.at(at).startsWith(e.chopped(1)))) {
                found = true;
                // The break skips the loop's own increment. Without this step one line could
                // satisfy two equal entries in a row.
                ++at;
                break;
            }
        }
        // Only the first entry that was not found is reported. It may well occur earlier in the
        // output, hence "missing or out of order" in the failure text.
        if (!found) {
            *missing = e;
            return false;
        }
    }
    return true;
}

// A macro because QVERIFY2 fails by returning from the function it stands in; inside a helper
// function the test itself would go on. The expected list has to be written as QStringList({...}):
// the round brackets keep the preprocessor from splitting the arguments at its commas.
#define VERIFY_IN_ORDER(lines, expected)                                                                               \
    do {                                                                                                               \
        QString missing;                                                                                               \
        QVERIFY2(inOrder(lines, expected, &missing), qPrintable("missing or out of order: " + missing + "\n"          \
                                                                + (lines).join('\n')));                               \
    } while (false)

// Runs that must connect: the reachability check and the connect timeout
// scale down with the rest, and a busy machine misses them at 0.01.
constexpr double kConnectingScale = 0.1;

// The tail of a run that reaches its end. Appending it to an expectation proves that the steps
// before it, failed or not, did not stop the start.
const QStringList kMaintenance{"🧹 开始执行应用启动维护...", "💾 存储使用情况: *", "✅ 应用启动维护完成",
                               "🎉 后台初始化完成"};

} // namespace

class TestBackgroundInit : public SyncTestCase
{
    Q_OBJECT

private Q_SLOTS:
    // No device is registered on this rig, so the run takes the branch that skips the connection
    // and the message sync, yet still checks the version and does the maintenance.
    void withoutCredentials()
    {
        SyncRig rig(server());
        InitUnderTest t(rig);
        ConsoleLines console;
        t.run();
        VERIFY_IN_ORDER(console.lines,
                        QStringList({"🚀 开始后台初始化服务...", "📱 获取设备信息...", "当前设备UUID: *",
                                     "📝 未检测到登录状态，等待用户手动注册...", "📤 初始化系统分享服务...",
                                     "✅ 系统分享服务初始化完成", "🔍 [VERSION] 开始检查应用版本...",
                                     "📊 [VERSION] 版本检查结果: *", "✅ [VERSION] 当前版本已是最新，无需更新",
                                     "⚠️ 缺少认证信息，跳过WebSocket初始化和消息同步"})
                            + kMaintenance);
        // The ordered check tolerates extra lines, so the skipped part needs checks of its own: no
        // sync manager start, no stored version and no connection at the server.
        QVERIFY(!console.hasPrefix(QStringLiteral("🔄 初始化增强同步管理器")));
        QVERIFY(!rig.prefs.contains(QStringLiteral("last_app_version")));
        QVERIFY(rig.server.connections().isEmpty());
    }

    // Some time after start-up, a copy an earlier run left in the file cache
    // and that nothing names is removed.
    void orphanedCopiesGoAfterStartUp()
    {
        // Shortens the delay before the clean-up. The 20000 ms limit further down is real time and
        // is not scaled.
        TimeScale::setScaleForTesting(0.01);
        SyncRig rig(server());
        const QString source = rig.home.path() + QStringLiteral("/left.txt");
        QFile out(source);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("left behind");
        out.close();
        // A second storage service on the same preferences and folder plays the earlier run, so
        // the copy was not made through the instance that the initialisation receives.
        LocalStorageService earlier(rig.prefs, rig.storage.getPermanentStoragePath());
        const auto copy = QCoro::waitFor(earlier.copyFileToPermanentStorage(source, QStringLiteral("left.txt")));
        // Checks the starting point: had the copy failed, the wait for its disappearance would
        // succeed without proving anything.
        QVERIFY(copy && QFile::exists(*copy));
        InitUnderTest t(rig);
        ConsoleLines console;
        t.run();
        // The removal need not have happened when run() returns, so this keeps the event loop
        // turning and looks again until the file is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(*copy), 20000);
        QVERIFY(console.has(QStringLiteral("删除无用文件: ") + *copy));
    }

    // The full path with a stored login. The device is registered before the services are built,
    // so the run finds it logged in and goes on to the connection, the offline pull and the
    // version marker.
    void withCredentials()
    {
        TimeScale::setScaleForTesting(kConnectingScale);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        InitUnderTest t(rig);
        ConsoleLines console;
        t.run();
        VERIFY_IN_ORDER(console.lines,
                        QStringList({"🚀 开始后台初始化服务...", "✅ 设备已登录，跳过注册", "✅ 系统分享服务初始化完成",
                                     "✅ [VERSION] 当前版本已是最新，无需更新", "🔄 初始化增强同步管理器...",
                                     "✅ 增强同步管理器初始化完成", "🌐 初始化WebSocket管理器...",
                                     "✅ WebSocket管理器连接成功", "📥 开始增强应用启动离线消息同步...",
                                     "✅ 增强离线消息同步完成: 获取0条，处理0条消息",
                                     "🔄 同步阶段: offline_sync, group_history, websocket_request",
                                     "✅ 已保存当前应用版本: 1.1.0"})
                            + kMaintenance);
        QCOMPARE(rig.prefs.getString(QStringLiteral("last_app_version")), QStringLiteral("1.1.0"));
        QCOMPARE(rig.server.requests(QStringLiteral("/api/messages/sync/offline/") + rig.deviceId()).size(), 1);

        // The 5 s poll sends the resume sync and the unread counts once; the
        // delayed connect finds the channel open and keeps it; the probe runs
        // after 3 s.
        QVERIFY(TestServer::waitFor([&] { return !rig.sent("app_resumed").isEmpty(); }));
        QVERIFY(TestServer::waitFor([&] { return console.has("✅ 传统WebSocket连接已初始化"); }));
        QVERIFY(TestServer::waitFor([&] { return console.has("✅ 网络优化服务启动完成"); }));
        // 15 s at scale 0.1 are 1.5 s of real time, three periods of the 5 s poll. A poll that
        // sent its events again would push the counts below above one.
        QTest::qWait(TimeScale::scaledMs(15'000));
        QCOMPARE(rig.sent("app_resumed").size(), 1);
        QCOMPARE(rig.sent("get_unread_counts").size(), 1);
        QCOMPARE(rig.server.connections(rig.deviceId()).size(), 1);
        // The access token must not turn up anywhere in the output, so the joined text is searched
        // and not just single lines.
        QVERIFY(!console.lines.join('\n').contains(rig.token));
    }

    // The login state opens the connection before this start reaches the
    // sync manager, and the manager keeps that socket: the restore sync still
    // asks for the global state once, 2 s after the connect and before the
    // 5 s poll, and once more after a drop and a reconnect.
    void restoreSyncOnTheConnectionOpenedBefore()
    {
        TimeScale::setScaleForTesting(kConnectingScale);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        InitUnderTest t(rig);
        ConsoleLines console;
        // Connects through the rig's socket service, and the next check shows that this brings the
        // manager to connected. Without that the run would open the connection itself, which is
        // the case withCredentials covers.
        QCoro::waitFor(rig.socket->connect());
        QCOMPARE(rig.manager->connectionState(), ConnectionState::connected);
        t.run();
        QVERIFY(TestServer::waitFor([&] { return !rig.sent("app_resumed").isEmpty(); }, 20000));
        QVERIFY(TestServer::waitFor([&] { return console.has("✅ 传统WebSocket连接已初始化"); }, 20000));
        const QJsonArray sockets = rig.server.connections(rig.deviceId());
        QCOMPARE(sockets.size(), 1);
        const QJsonArray global = rig.sent("sync_global_state");
        QCOMPARE(global.size(), 1);
        const QJsonObject first = global.at(0).toObject();
        // The server's seq gives the order of arrival: the global-state request has to come before
        // the first event of the poll.
        QVERIFY(first.value("seq").toInt() < rig.sent("app_resumed").at(0).toObject().value("seq").toInt());
        const QDateTime connectedAt = QDateTime::fromString(sockets.at(0).toObject().value("time").toString(), Qt::ISODateWithMs);
        // Both times are the server's own records, so the difference does not depend on when this
        // test gets to look. At scale 0.1 the 2 s wait is 200 ms, and 190 ms is the least
        // accepted.
        const qint64 delay = connectedAt.msecsTo(QDateTime::fromString(first.value("time").toString(), Qt::ISODateWithMs));
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(delay >= TimeScale::scaledMs(1900), qPrintable(QString::number(delay)));

        // Dropped by the server, and back by the manager's own schedule.
        QCOMPARE(rig.server.disconnect(QStringLiteral("transport"), rig.deviceId()), 1);
        // The server's list keeps the dropped connection, so the reconnect shows as a second entry
        // and is read at index 1 below.
        QVERIFY(TestServer::waitFor([&] { return rig.server.connections(rig.deviceId()).size() == 2; }, 20000));
        const QString second = rig.server.connections(rig.deviceId()).at(1).toObject().value("socketId").toString();
        QVERIFY(TestServer::waitFor([&] { return rig.socketsThatSent("sync_global_state").contains(second); }, 20000));
        // Room for a second one of either connect to show.
        QTest::qWait(TimeScale::scaledMs(3000));
        // Compares the whole list, so a repeated request from either socket fails as surely as a
        // missing one.
        QCOMPARE(rig.socketsThatSent("sync_global_state"), (QStringList{first.value("socketId").toString(), second}));
        rig.manager->disconnect();
    }

    // The rows cover an older stored version (both lines), none stored (only the saved line) and
    // the same version (neither line).
    void versionMarker_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("upgradeLine");
        QTest::addColumn<bool>("savedLine");
        QTest::newRow("upgrade") << "1.0.9" << true << true;
        QTest::newRow("first") << "" << false << true;
        QTest::newRow("same") << "1.1.0" << false << false;
    }
    void versionMarker()
    {
        QFETCH(QString, stored);
        QFETCH(bool, upgradeLine);
        QFETCH(bool, savedLine);
        // None of the checks below looks at the connection, so the scale may be smaller than
        // kConnectingScale.
        TimeScale::setScaleForTesting(0.01);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // A row with an empty value leaves the key unset instead of storing an empty text.
        if (!stored.isEmpty())
            rig.prefs.setString(QStringLiteral("last_app_version"), stored);
        InitUnderTest t(rig);
        ConsoleLines console;
        t.run();
        QCOMPARE(console.has(QStringLiteral("📱 检测到应用升级: 1.0.9 -> 1.1.0")), upgradeLine);
        QCOMPARE(console.has(QStringLiteral("✅ 已保存当前应用版本: 1.1.0")), savedLine);
        // Holds for each row: whether or not something had to be written, the marker ends at the
        // running version.
        QCOMPARE(rig.prefs.getString(QStringLiteral("last_app_version")), QStringLiteral("1.1.0"));
        rig.manager->disconnect();
    }

    // Steps that catch their own errors let the start go on.
    void stepErrorsAreCaught()
    {
        TimeScale::setScaleForTesting(kConnectingScale);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // Makes the offline pull fail with status 500; status and body both come back in the
        // expected warning.
        rig.server.script(QStringLiteral("GET"), QStringLiteral("/api/messages/sync/offline/") + rig.deviceId(), 500,
                          QJsonObject{{"error", "x"}});
        InitUnderTest t(rig);
        // The co_return after the throw is never reached but makes the lambda a coroutine. The
        // error is then kept in the task and surfaces when the task is awaited, not at the call.
        t.check = []() -> QCoro::Task<VersionCheckResult> {
            throw AppError(QStringLiteral("版本服务不可用"));
            co_return VersionCheckResult();
        };
        ConsoleLines console;
        t.run();
        // Two steps fail in one run. The successful connect between the two error lines and the
        // maintenance tail show that neither stops what follows.
        VERIFY_IN_ORDER(console.lines,
                        QStringList({"❌ [VERSION] 版本检查失败: Exception: 版本服务不可用", "✅ WebSocket管理器连接成功",
                                     "⚠️ 增强离线消息同步失败: Exception: HTTP请求失败: 500, {\"error\":\"x\"}"})
                            + kMaintenance);
        rig.manager->disconnect();
    }

    void connectionThatFails()
    {
        TimeScale::setScaleForTesting(0.01);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // A manager pointed at a port where no server listens.
        QTcpServer closed;
        // Port 0 lets the system pick a free port. Closing the listener again leaves a number on
        // which nothing accepts connections.
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        WebSocketManager dead(WebSocketManager::Settings{QStringLiteral("http://127.0.0.1:%1").arg(port),
                                                         {QStringLiteral("127.0.0.1:%1").arg(rig.reachable.serverPort())}});
        InitUnderTest t(rig);
        ConsoleLines console;
        // Called directly because run() passes the rig's manager. Only the manager argument is
        // replaced: t.sync was built on the rig's own manager and keeps it.
        QCoro::waitFor(performBackgroundInitialization(BackgroundInitServices{
            &rig.prefs, &rig.storage, &t.auth, rig.socket.get(), &dead, &t.sync, &t.share, &t.network, t.check}));
        VERIFY_IN_ORDER(console.lines, QStringList({"🌐 初始化WebSocket管理器...", "❌ WebSocket管理器连接失败",
                                                    "📥 开始增强应用启动离线消息同步..."})
                                           + kMaintenance);
        // The failure is the manager's own: it never connected, and the run
        // went on to the sync on the working connection.
        QVERIFY(dead.connectionState() != ConnectionState::connected);
        // Either outcome is accepted: the manager holds no socket after the failure, or one that
        // is not connected.
        QVERIFY(dead.socketForTesting() == nullptr || !dead.socketForTesting()->isConnected());
        dead.disconnect();
        QCOMPARE(dead.connectionState(), ConnectionState::disconnected);
    }

    // An error of a step that does not catch its own ends the run, storage
    // clean-up included.
    void uncaughtErrorEndsTheRun()
    {
        // The unreadable flag is set after construction, so the error arises during the run and
        // not while the services are built. run() returns normally: the initialisation logs the
        // error and does not pass it on to its caller.
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        InitUnderTest t(rig);
        t.platform.unreadable = true;
        ConsoleLines console;
        t.run();
        QVERIFY(console.hasPrefix(QStringLiteral("❌ 后台初始化失败: Exception: ")));
        QVERIFY(!console.has(QStringLiteral("🧹 开始执行应用启动维护...")));
        QVERIFY(!console.has(QStringLiteral("📤 初始化系统分享服务...")));
    }
};

// The test class is defined in this source file, so the output of moc has to be included after it
// for the slots to be found.
QTEST_MAIN(TestBackgroundInit)
#include "test_background_init.moc"
