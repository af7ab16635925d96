/*
 * Checks how AuthProvider moves through start, registration, logout, device status events and
 * lifecycle changes against a running test server. A test usually takes server(), which resets it,
 * builds a SyncRig on it, registers a device if it needs a stored token, scripts routes, and then
 * lets AuthUnderTest create the provider. That order matters because the provider reads the token
 * and the profile as it starts. Results are read from the provider, the preferences, the console
 * lines, the server's record and the collected refresh triggers.
 */
#include <QSignalSpy>
#include <QtTest>

#include "api/device_auth_service.h"
#include "providers/auth_provider.h"
#include "realtime/status_refresh_manager.h"
#include "support/fake_platform_profile.h"
#include "sync_rig.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

namespace {

// A login state holder on the rig's services, with the coordinator's
// requests collected (the coordinator is not started, so none is performed).
struct AuthUnderTest
{
    // Only a reference, so a test must declare its rig before this object, which then goes first.
    SyncRig &rig;
    FakePlatformProfile platform;
    DeviceAuthService auth;
    StatusRefreshManager refresh;
    AppLifecycle lifecycle;
    QList<StatusRefreshTrigger> triggers;
    // Declared last and so destroyed first, while the services it holds pointers to still exist.
    std::unique_ptr<AuthProvider> provider;

    explicit AuthUnderTest(SyncRig &r)
        : rig(r), auth(r.apiBase(), r.prefs, platform, r.http), refresh(*r.manager, *r.socket, r.prefs)
    {
        // The first fact is the host name, which startWithToken() expects back as the name in
        // deviceInfo().
        platform.facts = {QStringLiteral("host"), QStringLiteral("PC"), QStringLiteral("6.1"), QStringLiteral("m-1")};
        QObject::connect(&refresh, &StatusRefreshManager::onRefreshTriggered, &refresh,
                         [this](const StatusRefreshTrigger &t) { triggers.append(t); });
    }

    // Creates the provider and runs the event loop until loading ends. Stored preferences and
    // scripted replies for the start must be in place before this call. A timeout only warns, and
    // the test's own checks then show what is missing.
    AuthProvider &start()
    {
        provider = std::make_unique<AuthProvider>(
            AuthProvider::Services{&rig.prefs, &auth, rig.socket.get(), &refresh, &lifecycle});
        if (!QTest::qWaitFor([this] { return !provider->isLoading(); }, 5000))
            qWarning("still loading");
        return *provider;
    }

    // Gives the reasons in order of arrival with repeats kept, so comparing with a list of one
    // also proves that the trigger came only once.
    QStringList triggersOf(const QString &kind) const
    {
        QStringList reasons;
        for (const StatusRefreshTrigger &t : triggers)
            if (t.trigger == kind)
                reasons << t.reason;
        return reasons;
    }
};

// A device record as the profile gives it, active just now.
QJsonObject device(const QString &id)
{
    // Sets is_online but not isOnline. onlineOf() reads both, so a device made here counts as
    // online only once the provider's groups carry the second key as well.
    return {{"id", id}, {"name", id}, {"is_online", true}, {"lastActivity", TimeUtils::nowLocalIso()}};
}

// The online flag of a device of the first group.
std::optional<bool> onlineOf(const AuthProvider &p, const QString &id)
{
    // An empty result stands for no groups, an unknown device or two keys that disagree. It equals
    // neither true nor false, so a comparison with either fails in all three cases.
    if (!p.groups() || p.groups()->isEmpty())
        return std::nullopt;
    for (const QJsonValue &d : p.groups()->at(0).toObject().value("devices").toArray()) {
        if (d.toObject().value("id").toString() == id) {
            const bool online = d.toObject().value("isOnline").toBool();
            if (online != d.toObject().value("is_online").toBool())
                return std::nullopt; // the two keys must agree
            return online;
        }
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs the inherited private slots too: initTestCase() starts the shared server once, and
// cleanup() undoes the scale that init() sets before each test.
class TestAuthProvider : public SyncTestCase
{
    Q_OBJECT

private Q_SLOTS:
    // The start connects, and the reachability check and the connect timeout
    // scale down with the rest: a busy machine misses them at 0.01.
    void init() { TimeScale::setScaleForTesting(0.1); }

    void startWithoutToken()
    {
        ConsoleLines console;
        SyncRig rig(server());
        AuthUnderTest t(rig);
        // Built by hand instead of through start(), which returns only after loading. Here the spy
        // is attached and isLoading() checked before the event loop has run.
        t.provider = std::make_unique<AuthProvider>(
            AuthProvider::Services{&rig.prefs, &t.auth, rig.socket.get(), &t.refresh, &t.lifecycle});
        QSignalSpy changes(t.provider.get(), &AuthProvider::changed);
        QVERIFY(t.provider->isLoading());
        QTRY_VERIFY(!t.provider->isLoading());
        QVERIFY(!t.provider->isLoggedIn());
        QVERIFY(!t.provider->groups());
        QVERIFY(changes.size() >= 1);
        // Without a token the start still tries the socket and logs the failure. The line may come
        // after loading has ended, hence the retrying check.
        QTRY_VERIFY(console.has(QStringLiteral("[ERROR] WebSocket初始化失败: Exception: 未登录，无法连接WebSocket")));
        QVERIFY(t.triggers.isEmpty());
    }

    void startWithToken()
    {
        ConsoleLines console;
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        AuthUnderTest t(rig);
        AuthProvider &p = t.start();
        QVERIFY(p.isLoggedIn());
        QCOMPARE(p.serverDevice()->value("id").toString(), rig.deviceId());
        QCOMPARE(p.deviceInfo()->value("name").toString(), QStringLiteral("host"));
        QCOMPARE(p.groups()->size(), 1);
        QCOMPARE(onlineOf(p, rig.deviceId()), true);
        QCOMPARE(rig.manager->connectionState(), ConnectionState::connected);
        QVERIFY(console.has(QStringLiteral("✅ 应用初始化完成，已触发状态刷新")));
        // app_start has been triggered by the time loading ends, while the manual refresh follows
        // later and has to be waited for.
        QCOMPARE(t.triggersOf("app_start"), QStringList{"应用启动"});
        QTRY_COMPARE(t.triggersOf("manual_refresh"), QStringList{"应用启动后设备状态初始化"});
    }

    // Two ways to get no profile. A 500 makes the start fail, so no refresh is triggered; a 200
    // with success false lets it complete without device or groups, and both refreshes still come.
    // The stored token keeps the device logged in either way.
    void startWithAProfileProblem_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("completes");
        QTest::newRow("profile fails") << 500 << QJsonObject{{"message", "down"}} << false;
        QTest::newRow("profile refused") << 200 << QJsonObject{{"success", false}} << true;
    }
    void startWithAProfileProblem()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(bool, completes);
        ConsoleLines console;
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // Must come after server(), whose reset clears scripts, and before start(), which requests
        // the profile.
        rig.server.script(QStringLiteral("GET"), QStringLiteral("/api/device-auth/profile"), status, body);
        AuthUnderTest t(rig);
        AuthProvider &p = t.start();
        QVERIFY(p.isLoggedIn());
        QVERIFY(!p.serverDevice());
        QVERIFY(!p.groups());
        QCOMPARE(console.hasPrefix(QStringLiteral("初始化失败: Exception: ")), !completes);
        QCOMPARE(t.triggersOf("app_start").size(), completes ? 1 : 0);
        // A full wait instead of a retrying check, because one row expects that no refresh comes,
        // and that shows only after the time has passed.
        QTest::qWait(TimeScale::scaledMs(6'000));
        QCOMPARE(t.triggersOf("manual_refresh").size(), completes ? 1 : 0);
    }

    void registration()
    {
        ConsoleLines console;
        SyncRig rig(server());
        AuthUnderTest t(rig);
        AuthProvider &p = t.start();
        QVERIFY(!p.isLoggedIn());
        // raisedText() gives an empty string when the task raised nothing, so this waits for the
        // registration and checks its success in one step.
        QCOMPARE(raisedText(p.registerDevice()), QString());
        QVERIFY(p.isLoggedIn());
        QVERIFY(!p.isLoading());
        QCOMPARE(p.groups()->size(), 1);
        const QJsonObject group = p.groups()->at(0).toObject();
        QCOMPARE(p.serverDevice()->value("id"), group.value("devices").toArray().at(0).toObject().value("id"));
        QCOMPARE(rig.manager->connectionState(), ConnectionState::connected);
        QVERIFY(console.has(QStringLiteral("✅ 首次登录成功，已触发状态刷新")));
        QCOMPARE(t.triggersOf("login"), QStringList{"用户登录"});
        // Two delayed refreshes follow a first login. Their order isn't part of the check, so the
        // reasons are looked up one by one.
        QTRY_COMPARE(t.triggersOf("manual_refresh").size(), 2);
        QVERIFY(t.triggersOf("manual_refresh").contains("首次登录后延迟刷新"));
        QVERIFY(t.triggersOf("manual_refresh").contains("登录后延迟状态确认"));
    }

    void registrationRefused()
    {
        ConsoleLines console;
        SyncRig rig(server());
        rig.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"), 500,
                          QJsonObject{{"message", "full"}});
        AuthUnderTest t(rig);
        AuthProvider &p = t.start();
        // The text is kept because the same error must reach the caller and, after a prefix, the
        // console.
        const QString error = raisedText(p.registerDevice());
        QVERIFY2(error.startsWith(QStringLiteral("Exception: ")), qPrintable(error));
        QVERIFY(console.has(QStringLiteral("注册失败: ") + error));
        QVERIFY(!p.isLoggedIn());
        QVERIFY(!p.isLoading());
        // Covers the start as well: neither a start without a token nor a refused registration
        // triggers a refresh.
        QVERIFY(t.triggers.isEmpty());
    }

    // A registered device is not told it failed because its socket is slow.
    void registrationWithASlowSocket()
    {
        // A server of its own, since the delay is a start argument and the shared server runs
        // without it. It is declared before the rig, which keeps a reference to it. Registration
        // goes over plain HTTP and still gets its answer.
        TestServer slow({QStringLiteral("--connect-delay"), QStringLiteral("60000")});
        QVERIFY2(slow.start(), qPrintable(slow.output()));
        ConsoleLines console;
        SyncRig rig(slow);
        AuthUnderTest t(rig);
        AuthProvider &p = t.start();
        QCOMPARE(raisedText(p.registerDevice()), QString());
        QVERIFY(p.isLoggedIn());
        QVERIFY(!p.isLoading());
        QCOMPARE(p.groups()->size(), 1);
        // Asks only that it isn't connected, because the state may differ while the manager is
        // still trying.
        QVERIFY(rig.manager->connectionState() != ConnectionState::connected);
        QVERIFY(console.hasPrefix(QStringLiteral("⚠️ 注册成功，WebSocket暂未连接，将自动重连: ")));
        QVERIFY(console.has(QStringLiteral("✅ 首次登录成功，已触发状态刷新")));
        QCOMPARE(t.triggersOf("login").size(), 1);
        rig.manager->disconnect();
    }

    // An empty script leaves the server's own answer in place. The expected line is matched as a
    // prefix, so the failure rows needn't spell out the error text that follows.
    void logout_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("line");
        QTest::newRow("server answers") << QJsonObject() << "登出API调用成功: 登出成功";
        QTest::newRow("server refuses")
            << QJsonObject{{"method", "POST"}, {"path", "/api/device-auth/logout"}, {"status", 403},
                           {"body", QJsonObject{{"success", false}, {"message", "拒绝"}}}}
            << "登出API调用失败: ";
        QTest::newRow("server unreachable")
            << QJsonObject{{"method", "POST"}, {"path", "/api/device-auth/logout"}, {"action", "close"}}
            << "登出API调用失败: ";
    }
    // All rows share the checks below: logging out locally succeeds and returns true even when the
    // server refuses or drops the request.
    void logout()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, line);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        rig.prefs.setString(QStringLiteral("current_group_id"), rig.groupId());
        AuthUnderTest t(rig);
        AuthProvider &p = t.start();
        QVERIFY(p.isLoggedIn());
        if (!script.isEmpty())
            rig.server.script(script);
        // Created after the start, so it holds only lines from the logout onwards.
        ConsoleLines console;
        QSignalSpy changes(&p, &AuthProvider::changed);

        QVERIFY(QCoro::waitFor(p.logout()));
        QVERIFY(console.hasPrefix(line));
        QVERIFY(console.has(QStringLiteral("登出清理完成")));
        QVERIFY(!p.isLoggedIn());
        QVERIFY(!p.serverDevice() && !p.groups() && !p.deviceInfo());
        QVERIFY(changes.size() >= 1);
        // Only the token goes. The device record and the chosen group stay in the preferences
        // after a logout.
        QVERIFY(!rig.prefs.contains(QStringLiteral("auth_token")));
        QVERIFY(rig.prefs.contains(QStringLiteral("server_device_data")));
        QCOMPARE(rig.prefs.getString(QStringLiteral("current_group_id")), rig.groupId());
        QCOMPARE(rig.manager->connectionState(), ConnectionState::disconnected);
        QCOMPARE(t.triggersOf("logout"), QStringList{"用户登出"});

        // Nothing brings the logged-out device back online. (Counted from
        // here: the start opens its connection more than once.)
        const int connections = static_cast<int>(rig.server.connections(rig.deviceId()).size());
        // Here the coordinator is started for the first time. Its own start, a manual refresh and
        // a direct reconnect are the three ways tried to bring the connection back.
        t.refresh.initialize();
        t.refresh.manualRefresh(QStringLiteral("用户交互"));
        QCOMPARE(QCoro::waitFor(rig.manager->reconnect()), false);
        QTest::qWait(TimeScale::scaledMs(10'000));
        QCOMPARE(rig.manager->connectionState(), ConnectionState::disconnected);
        // The count would reveal a connection that opened and closed again during the wait; the
        // loop below would reveal one that is still open.
        QCOMPARE(rig.server.connections(rig.deviceId()).size(), connections);
        for (const QJsonValue &c : rig.server.connections(rig.deviceId()))
            QVERIFY(!c.toObject().value("connected").toBool());
    }

    void deviceStatusEvents()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        const QString me = rig.deviceId();
        const QJsonObject group{{"id", "g1"},
                                {"name", "G"},
                                {"devices", QJsonArray{device(me), device("d2"), device("d3")}}};
        // Replaces the profile before the provider starts, so that the group g1 holds this device,
        // d2 and d3, all online.
        rig.server.script(QStringLiteral("GET"), QStringLiteral("/api/device-auth/profile"), 200,
                          QJsonObject{{"success", true}, {"device", rig.device}, {"groups", QJsonArray{group}}});
        AuthUnderTest t(rig);
        AuthProvider &p = t.start();
        QCOMPARE(onlineOf(p, me), true);
        QSignalSpy changes(&p, &AuthProvider::changed);

        struct Step {
            const char *event;
            QJsonObject payload;
            bool d2, d3;
            int notified;
        };
        // The steps build on each other, starting with d2 and d3 online. The first takes d3
        // offline and notifies once; repeating it changes nothing and notifies nobody. The third
        // takes d2 offline, the event for another group is ignored, the one for g1 brings d3 back,
        // and the empty list takes it offline again.
        const QList<Step> steps{
            // Unlisted devices go offline; this device stays online.
            {"online_devices", {{"devices", QJsonArray{QJsonObject{{"id", "d2"}}}}}, true, false, 1},
            {"online_devices", {{"devices", QJsonArray{QJsonObject{{"id", "d2"}}}}}, true, false, 0},
            // Logged out counts as offline whatever is_online says.
            {"device_status_update",
             {{"device_statuses", QJsonArray{QJsonObject{{"id", "d2"}, {"is_online", true}, {"is_logged_out", true}}}}},
             false, false, 1},
            {"group_devices_status",
             {{"groupId", "elsewhere"}, {"devices", QJsonArray{QJsonObject{{"id", "d3"}, {"is_online", true}}}}},
             false, false, 0},
            {"group_devices_status",
             {{"groupId", "g1"}, {"devices", QJsonArray{QJsonObject{{"id", "d3"}, {"is_online", true}}}}}, false,
             true, 1},
            {"online_devices", {{"devices", QJsonArray()}}, false, false, 1},
        };
        for (const Step &s : steps) {
            changes.clear();
            // The count of 1 proves that the event went to exactly one socket of this device, so a
            // step expecting no notification can't pass because nothing was delivered.
            QCOMPARE(rig.server.emitEvent(QString::fromLatin1(s.event), {s.payload}, me), 1);
            // A fixed wait, since a retrying check for zero notifications would pass before the
            // event had arrived.
            QTest::qWait(60);
            QCOMPARE(onlineOf(p, "d2"), s.d2);
            QCOMPARE(onlineOf(p, "d3"), s.d3);
            QCOMPARE(onlineOf(p, me), true);
            QCOMPARE(changes.size(), s.notified);
        }
    }

    void lifecycleSendsActivity()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        AuthUnderTest t(rig);
        t.start();
        QTest::qWait(100);
        // The start may send such events itself, so the checks count from here, after a short wait
        // for them to arrive.
        const int activity = static_cast<int>(rig.sent("device_activity_update").size());
        const int forced = static_cast<int>(rig.sent("force_status_sync").size());

        t.lifecycle.setState(AppLifecycleState::paused);
        QTRY_COMPARE(rig.sent("device_activity_update").size(), activity + 1);
        t.lifecycle.setState(AppLifecycleState::inactive);
        // Going through inactive to resumed adds one activity update in all, which makes two with
        // the one for paused. For the forced sync a lower bound is enough.
        t.lifecycle.setState(AppLifecycleState::resumed);
        QTRY_COMPARE(rig.sent("device_activity_update").size(), activity + 2);
        QTRY_VERIFY(rig.sent("force_status_sync").size() >= forced + 1);
        QCOMPARE(t.triggersOf("app_resume"), QStringList{"从后台恢复"});
    }
};

// The guiless main creates a QCoreApplication, which the event loops and the network manager in
// TestServer::call() need, and no display.
QTEST_GUILESS_MAIN(TestAuthProvider)
#include "test_auth_provider.moc"
