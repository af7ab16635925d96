/*
 * Drives a StatusRefreshManager against a test server and checks which refresh requests arrive, in
 * what order and how far apart. Each test builds a SyncRig on server() and hands the refresher the
 * rig's manager, socket and preferences. Results are read from two places: the onRefreshTriggered
 * signal, and the events the server recorded, numbered by seq. Where a test sets the time scale,
 * it does so before building the rig, and the fixed waits go through TimeScale::scaledMs() so that
 * they shrink along with the timers under test.
 */
#include <QSignalSpy>
#include <QtTest>

#include "realtime/status_refresh_manager.h"
#include "sync_rig.h"
#include "utils/time_scale.h"

namespace {

// Tests that connect: the reachability check and the connect timeout scale
// down with the rest, and a busy machine misses them at 0.01.
constexpr double kConnectingScale = 0.1;

// The names of the status requests among the events one device sent after seq.
QStringList statusRequests(SyncRig &rig, int afterSeq)
{
    // An event whose name is missing here is left out of the result, so a new kind of status
    // request has to be added before sendOrderWhileConnected() can notice it.
    static const QStringList names{"get_group_devices_status", "refresh_device_status", "force_status_sync",
                                   "request_device_status",    "request_group_devices_status",
                                   "get_online_devices",       "device_activity_update"};
    QStringList out;
    for (const QJsonValue &v : rig.server.events(QString(), rig.deviceId())) {
        const QJsonObject e = v.toObject();
        // Strictly greater: the event that carries afterSeq itself belongs to the time before.
        if (e.value("seq").toInt() > afterSeq && names.contains(e.value("event").toString()))
            out << e.value("event").toString();
    }
    return out;
}

// The mark to pass to statusRequests(): the seq of the newest recorded event, from any device.
// With no events it is 0.
int lastSeq(SyncRig &rig)
{
    const QJsonArray events = rig.server.events();
    return events.isEmpty() ? 0 : events.last().toObject().value("seq").toInt();
}

// How many refreshes were performed: each one sends one "get_group_devices_status".
int performed(SyncRig &rig)
{
    return static_cast<int>(rig.sent(QStringLiteral("get_group_devices_status")).size());
}

} // namespace

class TestStatusRefreshManager : public SyncTestCase
{
    Q_OBJECT

private Q_SLOTS:
    // Needs no registration, connection or initialize(): the signal goes out for triggers even on
    // a refresher that was never started.
    void triggerTexts()
    {
        SyncRig rig(server());
        StatusRefreshManager refresh(*rig.manager, *rig.socket, rig.prefs);
        QSignalSpy spy(&refresh, &StatusRefreshManager::onRefreshTriggered);
        refresh.onGroupChanged(std::nullopt);
        refresh.onGroupChanged(QStringLiteral("g1"));
        QCOMPARE(spy.size(), 2);
        // Read through data-> below, so a change to no group still has to carry data, with a null
        // groupId in it.
        const auto none = spy.at(0).at(0).value<StatusRefreshTrigger>();
        QCOMPARE(none.trigger, QStringLiteral("group_changed"));
        QCOMPARE(none.reason, QStringLiteral("群组切换"));
        QVERIFY(none.data->value("groupId").isNull());
        const auto some = spy.at(1).at(0).value<StatusRefreshTrigger>();
        // Compared up to the timestamp, which differs from run to run.
        QVERIFY(some.toString().startsWith(
            QStringLiteral("StatusRefreshTrigger(trigger: group_changed, reason: 群组切换, data: {\"groupId\":\"g1\"}, timestamp: ")));
    }

    // The window is the start of the last performed refresh; dropped and
    // discarded requests do not move it.
    void throttle_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("performedToo");
        // Real milliseconds; the window is 10 s.
        QTest::newRow("app_resume 5 s after") << "app_resume" << 5'000 << false;
        // The exception to the window: 1 s is well inside the 10 s, yet a manual refresh goes
        // through and the count reaches 2.
        QTest::newRow("manual_refresh 1 s after") << "manual_refresh" << 1'000 << true;
        QTest::newRow("group_changed 5 s after") << "group_changed" << 5'000 << false;
        QTest::newRow("app_resume 12 s after") << "app_resume" << 12'000 << true;
    }
    void throttle()
    {
        QFETCH(QString, second);
        QFETCH(int, afterMs);
        QFETCH(bool, performedToo);
        TimeScale::setScaleForTesting(kConnectingScale);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        QVERIFY(rig.connect());
        StatusRefreshManager refresh(*rig.manager, *rig.socket, rig.prefs);

        // Before the start nothing is performed, and the window stays shut.
        refresh.onAppStart();
        // That nothing was sent can be shown only by waiting: 1.5 s, which is 150 ms at a scale of
        // 0.1.
        QTest::qWait(TimeScale::scaledMs(1'500));
        QCOMPARE(performed(rig), 0);

        // The second call must change nothing. If it doubled the refresh, the count would end
        // above the 1 or 2 expected below.
        refresh.initialize();
        refresh.initialize();
        refresh.onAppStart();
        QVERIFY(TestServer::waitFor([&] { return performed(rig) == 1; }));
        // Counted from the moment the server has the first request, slightly after that refresh
        // began. The rows therefore keep clear of the 10 s edge, at 5 s and 12 s.
        QTest::qWait(TimeScale::scaledMs(afterMs));
        refresh.triggerRefresh(second, QStringLiteral("test"));
        // Long enough to show that a dropped request is not merely put off: 5 s + 7.5 s = 12.5 s,
        // past the end of the window.
        QTest::qWait(TimeScale::scaledMs(7'500));
        QCOMPARE(performed(rig), performedToo ? 2 : 1);
    }

    void loginAsksTwice()
    {
        // Nothing connects here, so the fastest scale will do: the 3 s delay becomes 30 ms.
        TimeScale::setScaleForTesting(0.01);
        SyncRig rig(server());
        StatusRefreshManager refresh(*rig.manager, *rig.socket, rig.prefs);
        refresh.initialize();
        QSignalSpy spy(&refresh, &StatusRefreshManager::onRefreshTriggered);
        refresh.onLogin();
        // The first signal is out before onLogin() returns; the second needs the event loop, which
        // QTRY_COMPARE runs.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<StatusRefreshTrigger>().trigger, QStringLiteral("login"));
        // 3 s later, past the throttle of the refresh "login" started.
        QTRY_COMPARE(spy.size(), 2);
        // The repeat goes out as a manual_refresh, the kind that throttle() shows being performed
        // inside the window.
        const auto later = spy.at(1).at(0).value<StatusRefreshTrigger>();
        QCOMPARE(later.trigger, QStringLiteral("manual_refresh"));
        QCOMPARE(later.reason, QStringLiteral("登录后延迟状态确认"));
    }

    void sendOrderWhileConnected()
    {
        TimeScale::setScaleForTesting(kConnectingScale);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        QVERIFY(rig.connect());
        StatusRefreshManager refresh(*rig.manager, *rig.socket, rig.prefs);
        refresh.initialize();
        QTest::qWait(TimeScale::scaledMs(3'000)); // the connect's own burst is over
        // Taken after the burst and right before the refresh, so that the list below holds this
        // refresh's requests and not those of the connect.
        const int since = lastSeq(rig);
        refresh.manualRefresh(QStringLiteral("用户交互"));
        // Eleven requests: seven different ones, then four of them a second time. The first two
        // and device_activity_update are not repeated.
        const QStringList expected{"get_group_devices_status", "refresh_device_status", "force_status_sync",
                                   "request_device_status", "request_group_devices_status", "get_online_devices",
                                   "device_activity_update", "force_status_sync", "request_device_status",
                                   "request_group_devices_status", "get_online_devices"};
        // Waits for the count alone, so that a wrong order fails in the comparison below, which
        // shows both lists, and not as a timeout.
        QVERIFY(TestServer::waitFor([&] { return statusRequests(rig, since).size() >= expected.size(); }));
        QCOMPARE(statusRequests(rig, since), expected);
        // The last one is this refresh's; the connect may have sent the same event earlier.
        const QJsonObject first = rig.sent("get_group_devices_status").last().toObject().value("args").toArray().at(0).toObject();
        QCOMPARE(first.value("reason").toString(), QStringLiteral("status_refresh_manager"));
        QVERIFY(first.value("timestamp").isString());
    }

    // While disconnected a refresh reconnects when a token is stored; a
    // logged-out device (no token, credentials forgotten) stays offline.
    void reconnectNeedsAToken_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("token stored") << true;
        QTest::newRow("logged out") << false;
    }
    void reconnectNeedsAToken()
    {
        QFETCH(bool, loggedIn);
        TimeScale::setScaleForTesting(kConnectingScale);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        QVERIFY(rig.connect());
        StatusRefreshManager refresh(*rig.manager, *rig.socket, rig.prefs);
        refresh.initialize();
        // Lets the connect's requests finish and the 10 s window run out, so that the refresh
        // below is not dropped by the throttle.
        QTest::qWait(TimeScale::scaledMs(10'000));
        rig.socket->disconnect();
        // Both are removed before onLogout(), so that its refresh finds neither a stored token nor
        // credentials in the manager.
        if (!loggedIn) {
            rig.prefs.remove(QStringLiteral("auth_token"));
            rig.manager->forgetCredentials();
        }
        // Baselines, taken once the socket is down. A reconnect is expected to add one entry to
        // the server's list, with the closed connection still counted.
        const int connections = static_cast<int>(rig.server.connections(rig.deviceId()).size());
        const int before = performed(rig);
        // Serves as the trigger in both rows; what differs is whether there is still a token to
        // reconnect with.
        refresh.onLogout();
        if (loggedIn) {
            QVERIFY(TestServer::waitFor([&] { return performed(rig) > before; }));
            QCOMPARE(rig.manager->connectionState(), ConnectionState::connected);
            QCOMPARE(rig.server.connections(rig.deviceId()).size(), connections + 1);
        } else {
            // Gives a wrong reconnect 30 s, 3 s of real time, to show itself.
            QTest::qWait(TimeScale::scaledMs(30'000));
            QCOMPARE(rig.manager->connectionState(), ConnectionState::disconnected);
            QCOMPARE(rig.server.connections(rig.deviceId()).size(), connections);
            QCOMPARE(performed(rig), before);
        }
    }
};

QTEST_GUILESS_MAIN(TestStatusRefreshManager)
#include "test_status_refresh_manager.moc"
