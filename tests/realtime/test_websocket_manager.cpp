/*
 * Drives a WebSocketManager, held by a ManagerRig, against local test servers and checks its
 * connection states, reconnect schedule, outgoing event bursts and the records on its message
 * stream. A test acts either on the manager, by starting or awaiting its coroutines, or on the
 * server, through control calls, and then polls until the server's recorded connections and events
 * or the rig's recorded signals show the outcome. Time is compressed through one shared scale, so
 * the moment at which a test changes it decides which timers are shortened. Delays are recorded
 * unscaled, which is why a schedule entry reads 3000 even when the wait took 30 ms.
 */
#include <QCoro/QCoroTask>
#include <QtTest>

#include "manager_rig.h"
#include "platform/socketio/engineio_transport.h"
#include "platform/socketio/socketio_client.h"
#include "realtime_fixtures.h"
#include "support/test_server.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

namespace {

const QString kDevice = QStringLiteral("dev-42");
const QString kToken = QStringLiteral("secret-token");

// Spins an event loop until the coroutine ends, so timers and socket signals are still delivered
// meanwhile. A task is move-only: one that was started earlier and stored has to be moved in.
bool run(QCoro::Task<bool> task)
{
    return QCoro::waitFor(std::move(task));
}

// The events the server recorded from one socket, in order.
QJsonArray eventsOf(TestServer &srv, const QString &socketId)
{
    // Filtering by socket keeps the events of a manager's earlier connection out, so callers can
    // rely on positions: index 0 is the first event sent on this very connection.
    QJsonArray out;
    for (const QJsonValue &e : srv.events())
        if (e.toObject().value("socketId").toString() == socketId)
            out.append(e);
    return out;
}

QString currentSocketId(TestServer &srv)
{
    // The list keeps closed connections as well, so the last entry is the newest socket and not
    // necessarily an open one. With no connection yet the result is an empty string.
    const QJsonArray conns = srv.connections();
    return conns.isEmpty() ? QString() : conns.last().toObject().value("socketId").toString();
}

// Expected payload: exact keys; "<time>" stands for a local ISO time, "<connect>"
// for the manager's connect time.
void compareEvent(const QJsonObject &seen, const QString &event, const QJsonObject &expected, const QString &connectTime)
{
    // A failed comparison returns from this helper alone: the calling test is marked as failed but
    // goes on to its next line.
    QCOMPARE(seen.value("event").toString(), event);
    const QJsonObject payload = seen.value("args").toArray().at(0).toObject();
    // keys() comes back sorted, so the order in which a caller lists the expected keys is
    // irrelevant, while a missing or an extra key fails here.
    QCOMPARE(payload.keys(), expected.keys());
    // The placeholders are recognised by their value. Callers whose payload has no "<connect>"
    // pass an empty connect time, which is then not looked at.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonValue got = payload.value(it.key());
        if (it.value() == QJsonValue("<time>"))
            QVERIFY2(isLocalIso(got), qPrintable(event + "." + it.key()));
        else if (it.value() == QJsonValue("<connect>"))
            QCOMPARE(got.toString(), connectTime);
        else
            QCOMPARE(got, it.value());
    }
}

// What a manager put on its message stream, its own catch-up record aside.
QList<QJsonObject> serverRecords(const ManagerRig &rig)
{
    // The manager adds force_refresh_history by itself after a restored connection, so counting it
    // would make the number of records depend on reconnects and not on what the server sent.
    QList<QJsonObject> out;
    for (const QJsonObject &m : rig.messages)
        if (m.value("type") != QJsonValue("force_refresh_history"))
            out.append(m);
    return out;
}

// Sets the time scale once the manager has built its socket: the socket's
// connect limit and initialize's wait keep the scale before (generous), the
// schedules the connect starts (receive tests, active sync, bursts) take this
// one. The network check's success is announced in the turn the socket is
// built, turns before that socket can connect.
void scaleSchedulesAtConnect(ManagerRig &rig, double factor)
{
    // The flag is shared because the lambda outlives this function. std::exchange sets it on the
    // first announcement, so a later network change cannot put the factor back after the test has
    // chosen another scale.
    auto done = std::make_shared<bool>(false);
    // The manager is both sender and context, so the connection ends with it. The rig is captured
    // by reference and has to stay where it is until then.
    QObject::connect(rig.manager.get(), &WebSocketManager::onNetworkStatusChanged, rig.manager.get(), [&rig, factor, done] {
        if (std::exchange(*done, true))
            return;
        SocketIoClient *socket = rig->socketForTesting();
        // Checks the order this helper depends on: the socket exists but is not connected. If that
        // fails, the lambda returns before the scale is touched.
        QVERIFY(socket && !socket->isConnected());
        TimeScale::setScaleForTesting(factor);
    });
}

} // namespace

// Qt Test calls each private slot as a test of its own; one with a _data partner runs once per row
// of that table.
class TestWebSocketManager : public QObject
{
    Q_OBJECT

    ServerPool m_pool;
    // The pool owns the servers and picks one by its arguments. Tests count connections from zero
    // on what they get, so records must not carry over from one test to the next.
    TestServer &server(const QStringList &args = {}) { return m_pool.get(args); }

private Q_SLOTS:
    // Qt Test runs this after each test and each data row, even when a check failed, so a
    // compressed scale does not leak into the next one.
    void cleanup()
    {
        TimeScale::setScaleForTesting(1.0);
    }

    // The first rig never starts a connection, so its address is not contacted and the report
    // shows the initial values.
    void connectionInfoBeforeAnyConnection()
    {
        ManagerRig rig(QStringLiteral("http://127.0.0.1:1"));
        const QJsonObject info = rig->getConnectionInfo();
        QCOMPARE(info.value("connectionState").toString(), QStringLiteral("ConnectionState.disconnected"));
        QCOMPARE(info.value("networkStatus").toString(), QStringLiteral("NetworkStatus.unknown"));
        QCOMPARE(info.value("isConnected").toBool(), false);
        QCOMPARE(info.value("reconnectAttempts").toInt(), 0);
        QCOMPARE(info.value("maxReconnectAttempts").toInt(), 8);
        // value() of a missing key is undefined, not null, so isNull() also proves that these four
        // keys are present.
        for (const char *key : {"lastSuccessfulConnection", "lastMessageReceived", "socketId", "deviceId"})
            QVERIFY2(info.value(key).isNull(), key);
        // Five keys with a value and four null ones make nine. A key added to the report changes
        // this number.
        QCOMPARE(info.size(), 9);
        rig->emitEvent("dropped", {{"a", 1}}); // no socket: nothing happens
        rig->requestUnreadCounts();
        QVERIFY(rig.errors.isEmpty());
        QVERIFY(rig.states.isEmpty());

        // Once connected, the same report names the connection.
        TestServer &srv = server();
        ManagerRig live(srv.baseUrl());
        QVERIFY(run(live->initialize(kDevice, kToken)));
        const QJsonObject now = live->getConnectionInfo();
        QCOMPARE(now.value("connectionState").toString(), QStringLiteral("ConnectionState.connected"));
        QCOMPARE(now.value("isConnected").toBool(), true);
        QCOMPARE(now.value("deviceId").toString(), kDevice);
        QCOMPARE(now.value("socketId").toString(), currentSocketId(srv));
        QVERIFY(!now.value("lastSuccessfulConnection").isNull());
    }

    // The network check comes before the socket is built, so a failed check ends initialize at
    // once: no socket, no reconnect schedule, and a final state of failed.
    void initializeWithoutNetworkFails()
    {
        TimeScale::setScaleForTesting(0.01);
        // Address targets are probed by TCP: a literal whose port is closed
        // counts as no network, though "looking it up" would have succeeded.
        const int closed = freePort();
        ManagerRig rig(QStringLiteral("http://127.0.0.1:%1").arg(closed),
                       {QStringLiteral("127.0.0.1:%1").arg(closed), QStringLiteral("[::1]:%1").arg(closed)});
        QVERIFY(!run(rig->initialize(kDevice, kToken)));
        QCOMPARE(rig->connectionState(), ConnectionState::failed);
        QCOMPARE(rig->networkStatus(), NetworkStatus::unavailable);
        QVERIFY(rig->socketForTesting() == nullptr);
        QVERIFY(TestServer::waitFor([&] { return !rig.errors.isEmpty(); }));
        QCOMPARE(rig.errors, QStringList{QStringLiteral("初始化失败: Exception: 网络连接不可用")});
        // "connecting" is announced before the network check has its result. The exact list also
        // rules out a passing "reconnecting".
        QCOMPARE(rig.states, (QList<ConnectionState>{ConnectionState::connecting, ConnectionState::failed}));
        QCOMPARE(rig.networkStates, QList<NetworkStatus>{NetworkStatus::unavailable});
    }

    void reconnectScheduleRunsOut()
    {
        // The eight delays add up to 1,116,000 ms, which this scale turns into about 1.1 s, well
        // inside the 10 s limit below.
        TimeScale::setScaleForTesting(0.001);
        ManagerRig rig(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
        QVERIFY(!run(rig->initialize(kDevice, kToken)));
        QVERIFY(TestServer::waitFor([&] { return rig->connectionState() == ConnectionState::failed; }, 10000));
        // Pairs of attempt number and unscaled delay in milliseconds.
        const QList<std::pair<int, qint64>> expected{{1, 3000}, {2, 6000}, {3, 12000}, {4, 25000},
                                                     {5, 50000}, {6, 120000}, {7, 300000}, {8, 600000}};
        // The gaps are then checked in real time. The gap between entries 2 and 3 belongs to the
        // 6000 ms delay: 6000 / 1000 is 6 ms at this scale, and the factor 0.9 accepts a timer
        // that fires slightly early, so 5.4 ms is enough.
        QCOMPARE(rig.schedules, expected);
        // Each attempt waited its (scaled) delay after the one before.
        for (int i = 1; i < rig.scheduledAtMs.size(); ++i)
            QVERIFY(rig.scheduledAtMs.at(i) - rig.scheduledAtMs.at(i - 1) >= expected.at(i - 1).second / 1000 * 0.9);
        QCOMPARE(rig->reconnectAttempts(), 8);
        QCOMPARE(rig->socketGeneration(), quint64(9)); // the first socket and one per attempt
        QVERIFY(TestServer::waitFor([&] { return rig.errors.contains("连接失败，已达到最大重连次数"); }));
        // Giving up is reported once for the whole schedule and not once per failed attempt.
        QCOMPARE(rig.errors.count("连接失败，已达到最大重连次数"), 1);
        QCOMPARE(rig.states.last(), ConnectionState::failed);
        QCOMPARE(rig->getConnectionInfo().value("connectionState").toString(), "ConnectionState.failed");

        // reconnect() starts over with no attempts spent.
        rig.schedules.clear();
        // Still nobody listens on that port, so the call returns false. What matters is the new
        // schedule: its first entry has to be attempt 1 with 3000 ms again, although eight
        // attempts were spent before.
        QVERIFY(!run(rig->reconnect()));
        QVERIFY(TestServer::waitFor([&] { return !rig.schedules.isEmpty(); }));
        QCOMPARE(rig.schedules.first(), (std::pair<int, qint64>{1, 3000}));
        rig->disconnect();
        // Counted after the disconnect. At this scale the delays of attempts 1 to 5 are 3, 6, 12,
        // 25 and 50 ms, so a schedule still running this early would be expected to add an entry
        // during the 60 ms wait.
        const int scheduled = rig.schedules.size();
        QTest::qWait(60);
        QCOMPARE(rig->connectionState(), ConnectionState::disconnected);
        QCOMPARE(rig.schedules.size(), scheduled); // the manual disconnect stopped the schedule
    }

    void initializeWaitsThirteenSecondsAndLeavesTheSocket()
    {
        TimeScale::setScaleForTesting(0.01);
        // The port has no listener at first and is given to a server later in the test, so the
        // same address turns from refusing into answering.
        const int port = freePortToReuse();
        ManagerRig rig(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!run(rig->initialize(kDevice, kToken)));
        // Thirteen seconds become 130 ms. The lower bound of 120 leaves room for timers that fire
        // early, the upper one for a slow machine.
        QVERIFY2(waited.elapsed() >= 120 && waited.elapsed() < 1000, qPrintable(QString::number(waited.elapsed())));
        // A false result means only that the caller's wait is over. The socket and its schedule
        // live on, so the state is "reconnecting" and not "failed".
        QCOMPARE(rig->connectionState(), ConnectionState::reconnecting);
        QVERIFY(rig->reconnectAttempts() >= 1);
        // The schedule goes on: once a server answers there, it connects.
        TestServer late({"--port", QString::number(port)});
        QVERIFY(late.start());
        // The first seven delays are 30, 60, 120, 250, 500, 1200 and 3000 ms at this scale, 5160
        // ms together, so further attempts fall due within the 8 s however late the server came
        // up.
        QVERIFY(TestServer::waitFor([&] { return rig->connectionState() == ConnectionState::connected; }, 8000));
        // A successful connect clears the spent attempts, so the next drop starts again from the
        // shortest delay.
        QCOMPARE(rig->reconnectAttempts(), 0);
        // The scheduled attempt was not given any credentials by the test: it sent the ones stored
        // by initialize, as a query parameter of the connection.
        QCOMPARE(late.connections().at(0).toObject().value("query").toObject().value("token").toString(), kToken);
    }

    void disconnectReasons_data()
    {
        // "mode" is handed to the server's disconnect control, except for "manual", which is the
        // manager's own disconnect(). An empty "error" means that no error may be reported.
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("reconnects");
        QTest::addColumn<QString>("error");
        // A pong may take 1 s (a busy machine); the silence is noticed after 1.1 s.
        const QStringList fastPings{"--ping-interval", "100", "--ping-timeout", "1000"};
        // Two ways of ending a connection are final: the server's explicit disconnect and the
        // client's own. The other rows are losses, over either transport, and have to be followed
        // by a reconnect without an error for the user.
        QTest::newRow("io server disconnect: logged out") << QStringList{} << "server" << false
                                                          << "您已从其他设备登出，连接已断开";
        QTest::newRow("transport close") << QStringList{} << "transport" << true << "";
        QTest::newRow("killed connection") << QStringList{} << "kill" << true << "";
        QTest::newRow("ping timeout") << fastPings << "silence" << true << "";
        QTest::newRow("polling: transport close") << QStringList{"--transports", "polling"} << "transport" << true << "";
        QTest::newRow("manual disconnect") << QStringList{} << "manual" << false << "";
    }
    void disconnectReasons()
    {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, mode);
        QFETCH(bool, reconnects);
        QFETCH(QString, error);
        // Reconnects in 300 ms, while the connect limits stay wide enough for a busy machine.
        TimeScale::setScaleForTesting(0.1);
        TestServer &srv = server(serverArgs);
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        const QString firstSocket = currentSocketId(srv);
        const QDateTime firstConnect = rig->lastSuccessfulConnection();
        // The server's disconnect returns how many sockets it hit; exactly one proves that the
        // loss concerned this manager and that nothing else was connected.
        if (mode == QLatin1String("manual"))
            rig->disconnect();
        else
            QCOMPARE(srv.disconnect(mode), 1);

        if (reconnects) {
            // The recorded list is searched, not the current state: "reconnecting" lasts about 300
            // ms here and could be over between two polls.
            QVERIFY(TestServer::waitFor([&] { return rig.states.contains(ConnectionState::reconnecting); }, 3000));
            // Both sides are awaited because the manager's state and the server's record of the
            // second connection need not change at the same moment.
            QVERIFY(TestServer::waitFor([&] {
                return rig->connectionState() == ConnectionState::connected && srv.connections().size() == 2;
            }, 5000));
            // The recorded delay is the unscaled one; the real wait was 300 ms.
            QCOMPARE(rig.schedules.first(), (std::pair<int, qint64>{1, 3000}));
            QCOMPARE(rig->reconnectAttempts(), 0);
            QVERIFY(rig->lastSuccessfulConnection() > firstConnect);
            // A connect after a lost connection brings the restored burst, not the enhanced one.
            QVERIFY(TestServer::waitFor([&] { return !rig.messagesOfType("force_refresh_history").isEmpty(); }));
            QVERIFY(TestServer::waitFor([&] { return !eventsOf(srv, currentSocketId(srv)).isEmpty(); }));
            const QJsonArray second = eventsOf(srv, currentSocketId(srv));
            // The first event tells the bursts apart: the restored burst opens with
            // request_group_devices_status, the enhanced one with get_recent_messages.
            QCOMPARE(second.at(0).toObject().value("event").toString(), QStringLiteral("request_group_devices_status"));
            QVERIFY(rig.errors.isEmpty());
        } else {
            QVERIFY(TestServer::waitFor([&] { return rig->connectionState() == ConnectionState::disconnected; }));
            // 15,000 ms become 1.5 s, five times the scaled first delay of 300 ms, so a reconnect
            // that was wrongly scheduled would show up in the checks below.
            QTest::qWait(TimeScale::scaledMs(15'000)); // several reconnect delays
            QCOMPARE(srv.connections().size(), 1);
            QVERIFY(!rig.states.contains(ConnectionState::reconnecting));
            QVERIFY(rig.schedules.isEmpty());
            QCOMPARE(rig.errors, error.isEmpty() ? QStringList{} : QStringList{error});
        }
        QVERIFY(!firstSocket.isEmpty());
    }

    void afterLogoutAndLoginDropsReconnectAgain()
    {
        // disconnect() suppresses reconnects until further notice. This checks that the next
        // initialize lifts that again and the suppression does not outlive the login.
        TimeScale::setScaleForTesting(0.1);
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        rig->disconnect();
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        QCOMPARE(srv.disconnect("transport"), 1);
        // The three connections are the first login, the second login and the reconnect after the
        // drop.
        QVERIFY(TestServer::waitFor([&] { return srv.connections().size() == 3 && rig->connectionState() == ConnectionState::connected; }, 5000));
    }

    void logoutDuringAnAttemptBuildsNoSocket()
    {
        // Connected on the real clock; the attempt after the drop then comes in 30 ms.
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        TimeScale::setScaleForTesting(0.01);
        // The first attempt after the drop: logged out while its checks run.
        QObject::connect(rig.manager.get(), &WebSocketManager::reconnectAttemptStarted, rig.manager.get(),
                         [&] { rig->disconnect(); });
        // Taken before the drop. An attempt that built a socket in spite of the logout would raise
        // it by one, even if that socket never reached the server.
        const quint64 generation = rig->socketGeneration();
        QCOMPARE(srv.disconnect("transport"), 1);
        QVERIFY(TestServer::waitFor([&] { return rig->connectionState() == ConnectionState::disconnected; }, 3000));
        // The scaled delay is 30 ms, so 200 ms leave the interrupted attempt time to finish its
        // checks and, if it ignored the logout, to build its socket.
        QTest::qWait(200);
        QCOMPARE(rig->socketGeneration(), generation);
        QVERIFY(rig->socketForTesting() == nullptr);
        QCOMPARE(srv.connections().size(), 1);
        QCOMPARE(rig->connectionState(), ConnectionState::disconnected);
    }

    void logoutDuringTheReconnectPause()
    {
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        // The coroutine runs as soon as it is called, up to its first wait. Holding the task
        // instead of awaiting it lets the test act in the middle of the pause.
        auto pending = rig->reconnect(); // suspended in its pause
        // What a logout does to the connection.
        rig->disconnect();
        rig->forgetCredentials();
        // The suspended call has to notice the logout when it wakes and end with false. It must
        // neither hang nor connect with credentials that are gone.
        QVERIFY(!run(std::move(pending)));
        QVERIFY(rig->socketForTesting() == nullptr);
        QCOMPARE(rig->connectionState(), ConnectionState::disconnected);
        QCOMPARE(srv.connections().size(), 1);
        // The logout's disconnect stands: a dropped socket is not followed up.
        QVERIFY(rig.schedules.isEmpty());
    }

    void attemptSpanningALogoutAndLoginKeepsTheNewSocket()
    {
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        TimeScale::setScaleForTesting(0.01);
        // While the first attempt after the drop runs its checks, the user
        // logs out and logs in again.
        std::optional<QCoro::Task<bool>> login;
        // The signal can come again for a later attempt; without this flag the new login would
        // itself be logged out and replaced.
        bool once = false;
        QObject::connect(rig.manager.get(), &WebSocketManager::reconnectAttemptStarted, rig.manager.get(), [&] {
            if (once)
                return;
            once = true;
            // Both calls happen inside the signal, while the old attempt is still suspended. The
            // new task cannot be awaited there, so it is parked in the optional and awaited by the
            // test body.
            rig->disconnect();
            login.emplace(rig->initialize(QStringLiteral("dev-43"), QStringLiteral("other-token")));
        });
        QCOMPARE(srv.disconnect("transport"), 1);
        QVERIFY(TestServer::waitFor([&] { return login.has_value(); }, 5000));
        QVERIFY(run(std::move(*login)));
        // Read once the new login is connected, so any later rise could come only from the old
        // attempt waking up and building a socket of its own.
        const quint64 generation = rig->socketGeneration();
        // The old attempt's checks take a server probe; give it ample time to end.
        QTest::qWait(TimeScale::scaledMs(3000) + 500);
        // Generation and connection count check different sides: the first catches a socket that
        // was merely built, the second one that reached the server. The two connections are the
        // dropped one and the new login's.
        QCOMPARE(rig->socketGeneration(), generation);
        QCOMPARE(srv.connections().size(), 2);
        QCOMPARE(rig->connectionState(), ConnectionState::connected);
    }

    void logoutDuringInitializeBuildsNoSocket()
    {
        TimeScale::setScaleForTesting(0.01);
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        // The call returns at its first wait, before any socket exists, so the disconnect has no
        // socket to close and has to reach the suspended coroutine in another way.
        auto pending = rig->initialize(kDevice, kToken); // suspended in its network check
        rig->disconnect();
        QVERIFY(!run(std::move(pending)));
        QTest::qWait(100);
        QVERIFY(rig->socketForTesting() == nullptr);
        QCOMPARE(rig->connectionState(), ConnectionState::disconnected);
        // Nothing may have reached the server, not even a connection that was closed again right
        // away.
        QCOMPARE(srv.connections().size(), 0);
    }

    void repeatedInitializeIsNoDrop()
    {
        // At start the connection is opened four times in quick succession.
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        // The first two calls are left running without being awaited and the third overlaps them.
        // The fourth starts when the socket is already connected, so both situations are covered.
        auto a = rig->initialize(kDevice, kToken);
        auto b = rig->initialize(kDevice, kToken);
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        QTest::qWait(100);
        QVERIFY(!rig.states.contains(ConnectionState::reconnecting));
        QVERIFY(rig.schedules.isEmpty());
        QCOMPARE(rig->connectionState(), ConnectionState::connected);
        // Closed connections stay in the list, so its size says little; adding up the "connected"
        // flags counts those still open. More than one would mean that an overlapping call left a
        // second live socket behind.
        int open = 0;
        for (const QJsonValue &c : srv.connections())
            open += c.toObject().value("connected").toBool();
        QCOMPARE(open, 1);
        // The one open connection also has to be the one the manager holds, otherwise it would
        // send on a socket the server has closed.
        QCOMPARE(rig->socketForTesting()->id(), currentSocketId(srv));
    }

    void connectKeepsASocketOfTheSameCredentials_data()
    {
        // "mode" says when the second initialize comes: after the first has connected or during
        // its network check. "deviceId" and "token" belong to that second call, and "kept" tells
        // whether the existing socket may serve it.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same, once connected") << "after" << kDevice << kToken << true;
        QTest::newRow("same, while connecting") << "during" << kDevice << kToken << true;
        QTest::newRow("new token") << "after" << kDevice << "token-of-a-new-login" << false;
        QTest::newRow("new token, while connecting") << "during" << kDevice << "token-of-a-new-login" << false;
        QTest::newRow("new device id") << "after" << "dev-43" << kToken << false;
    }
    void connectKeepsASocketOfTheSameCredentials()
    {
        QFETCH(QString, mode);
        QFETCH(QString, deviceId);
        QFETCH(QString, token);
        QFETCH(bool, kept);
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        if (mode == QLatin1String("during")) {
            auto first = rig->initialize(kDevice, kToken); // in its network check
            QVERIFY(run(rig->initialize(deviceId, token)));
            // The overtaken first call has to end with true as well, even in the row where the
            // second call brought another token: it reports that the manager is connected, not
            // that its own credentials were used.
            QVERIFY(run(std::move(first)));
        } else {
            QVERIFY(run(rig->initialize(kDevice, kToken)));
            QVERIFY(run(rig->initialize(deviceId, token)));
        }
        QVERIFY(TestServer::waitFor([&] { return rig->socketForTesting()->isConnected(); }));
        const QJsonArray conns = srv.connections();
        const QJsonObject last = conns.last().toObject();
        // The socket in use carries the last credentials given.
        QCOMPARE(last.value("socketId").toString(), rig->socketForTesting()->id());
        QCOMPARE(last.value("query").toObject().value("deviceId").toString(), deviceId);
        QCOMPARE(last.value("query").toObject().value("token").toString(), token);
        if (kept) {
            QCOMPARE(rig->socketGeneration(), quint64(1));
            QCOMPARE(conns.size(), 1);
            // Not even a passing "connecting" for the socket kept.
            QTest::qWait(50);
            // In the overlapping row two calls go through the network check, yet each state is
            // announced once.
            QCOMPARE(rig.states, (QList<ConnectionState>{ConnectionState::connecting, ConnectionState::connected}));
        } else if (mode == QLatin1String("after")) {
            // A new login's credentials never ride on the old socket.
            QCOMPARE(rig->socketGeneration(), quint64(2));
            QCOMPARE(conns.size(), 2);
            // Polled, because the server learns of the old socket's leave independently of the new
            // connection.
            QVERIFY(TestServer::waitFor([&] { return !srv.connections().at(0).toObject().value("connected").toBool(); }));
        } else {
            // The first call checked the network while the second built its socket.
            QCOMPARE(rig->socketGeneration(), quint64(1));
        }
        QCOMPARE(rig->connectionState(), ConnectionState::connected);
        QVERIFY(rig.schedules.isEmpty());
    }

    void replacedSocketHandsOnWhatItReceived_data()
    {
        // "when" is the moment of the replacement relative to the events, "how" the call that
        // causes it: initialize with another token, or reconnect() with the stored credentials.
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("how");
        const QStringList polling{"--transports", "polling"};
        // The server pushes as the client's leave reaches it: the events cross
        // the leave on the wire and arrive at a socket already replaced.
        QTest::newRow("pushed as it leaves, new login") << QStringList{} << "leaving" << "login";
        QTest::newRow("pushed as it leaves, reconnect") << QStringList{} << "leaving" << "reconnect";
        QTest::newRow("polling: pushed as it leaves, new login") << polling << "leaving" << "login";
        // The socket is replaced in the very turn the first event arrives,
        // before it has handed that one to anybody.
        QTest::newRow("replaced as it arrives") << QStringList{} << "arriving" << "reconnect";
        QTest::newRow("polling: replaced as it arrives") << polling << "arriving" << "reconnect";
    }
    void replacedSocketHandsOnWhatItReceived()
    {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, when);
        QFETCH(QString, how);
        TestServer &srv = server(serverArgs);
        // No sync answers, so that no event but the three below reaches either socket.
        srv.call("POST", "/_control/sync", QJsonObject{{"answer", false}});
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        // The QPointer turns null when the socket is deleted, which the test uses to see its end.
        // The id is copied now because it is still needed after that.
        QPointer<SocketIoClient> old = rig->socketForTesting();
        const QString oldId = old->id();
        // Two generic "message" maps enclose a new_message. The first kind passes on as it came
        // and the second is wrapped, so the order is checked across both paths.
        const QJsonObject deleted{{"type", "message_deleted"}, {"messageId", "m-1"}, {"groupId", "g-1"}};
        const QJsonObject deletedToo{{"type", "message_deleted"}, {"messageId", "m-3"}, {"groupId", "g-1"}};
        const QJsonObject arrived{{"message", QJsonObject{{"id", "m-2"}}}};
        const QJsonArray events{QJsonObject{{"event", "message"}, {"args", QJsonArray{deleted}}},
                                QJsonObject{{"event", "new_message"}, {"args", QJsonArray{arrived}}},
                                QJsonObject{{"event", "message"}, {"args", QJsonArray{deletedToo}}}};
        // Starts the replacement and returns the task without awaiting it, so the caller decides
        // at which moment it begins.
        auto replace = [&] {
            return how == QLatin1String("login") ? rig->initialize(kDevice, QStringLiteral("token-of-a-new-login"))
                                                 : rig->reconnect();
        };
        std::optional<QCoro::Task<bool>> replacing;
        // The push has to be registered before the replacement starts, because the socket can
        // leave as soon as replace() is called.
        if (when == QLatin1String("leaving")) {
            srv.call("POST", "/_control/realtime/push-on-leave", QJsonObject{{"deviceId", kDevice}, {"events", events}});
            replacing.emplace(replace());
        } else {
            // Right behind the client's own handling of the packet, in the same emission.
            EngineIoTransport *transport = old->findChild<EngineIoTransport *>();
            QVERIFY(transport);
            // Slots of a direct connection run in the order they were connected, and the client
            // connected its own first. So this lambda sees the packet after the client has taken
            // it, but before control returns to the event loop.
            QObject::connect(transport, &EngineIoTransport::packetReceived, rig.manager.get(),
                             [&](const EngineIoPacket &packet) {
                                 // The first and the third event both contain this text; the check
                                 // on the optional makes sure that the replacement starts once.
                                 if (!replacing && packet.data.contains("message_deleted"))
                                     replacing.emplace(replace());
                             });
            srv.call("POST", "/_control/realtime/emit-burst", QJsonObject{{"deviceId", kDevice}, {"events", events}});
            QVERIFY(TestServer::waitFor([&] { return replacing.has_value(); }));
        }
        QVERIFY(run(std::move(*replacing)));
        // Holds whether the old socket is still alive or already deleted: a QPointer that was
        // cleared compares as null, and the new socket is not null.
        QVERIFY(rig->socketForTesting() != old);
        // Gone once it has handed on all it had.
        QVERIFY(TestServer::waitFor([&] { return old.isNull(); }));
        // The server's count shows that all three events really went out during the leave of the
        // old socket. Without it the test could pass on events delivered before the replacement.
        if (when == QLatin1String("leaving"))
            QCOMPARE(srv.state().value("realtime").toObject().value("pushedOnLeave").toArray(),
                     (QJsonArray{QJsonObject{{"socketId", oldId}, {"count", 3}}}));
        // Waits for at least three and then demands exactly three, so an event delivered twice
        // fails here and is not overlooked.
        QVERIFY(TestServer::waitFor([&] { return serverRecords(rig).size() >= 3; }));
        const QList<QJsonObject> got = serverRecords(rig);
        QCOMPARE(got.size(), 3); // each once
        QCOMPARE(got.at(0), deleted);
        QCOMPARE(got.at(1).value("type").toString(), QStringLiteral("new_private_message"));
        QCOMPARE(got.at(1).value("data").toObject(), arrived);
        QCOMPARE(got.at(2), deletedToo);
        // What the replaced socket handed on says nothing of the new one's life.
        QVERIFY(!rig->lastMessageReceived().isValid());
        // The socket in use is the new one, and the replaced one's leave was no drop.
        QCOMPARE(rig->connectionState(), ConnectionState::connected);
        QCOMPARE(rig->socketForTesting()->id(), currentSocketId(srv));
        QVERIFY(rig.schedules.isEmpty());
        QVERIFY(rig.errors.isEmpty());
    }

    void burstsInOrderWithLiteralKeys()
    {
        // The enhanced burst, due 2 s after the connect, comes after 200 ms, and the restored
        // burst after 100 ms.
        TimeScale::setScaleForTesting(0.1);
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        // Not const: both values belong to one connection and are read again after the reconnect.
        QString socketId = currentSocketId(srv);
        QString connectTime = TimeUtils::toLocalIso(rig->lastSuccessfulConnection());

        // First connect: the enhanced burst 2 s later.
        QVERIFY(TestServer::waitFor([&] { return eventsOf(srv, socketId).size() >= 5; }));
        QJsonArray seen = eventsOf(srv, socketId);
        // The order is part of the contract, so each position is compared by itself. The "since"
        // values further down must equal the manager's own connect time, not merely look like a
        // time.
        compareEvent(seen.at(0).toObject(), "get_recent_messages",
                     {{"timestamp", "<time>"}, {"reason", "enhanced_sync"}, {"limit", 100}, {"include_all_conversations", true}},
                     connectTime);
        compareEvent(seen.at(1).toObject(), "get_all_offline_messages",
                     {{"timestamp", "<time>"}, {"reason", "enhanced_sync"}, {"since", "<connect>"},
                      {"include_files", true}, {"include_status_updates", true}}, connectTime);
        compareEvent(seen.at(2).toObject(), "sync_all_groups",
                     {{"timestamp", "<time>"}, {"reason", "enhanced_sync"}, {"include_offline", true}, {"sync_limit", 50}},
                     connectTime);
        compareEvent(seen.at(3).toObject(), "sync_all_private_chats",
                     {{"timestamp", "<time>"}, {"reason", "enhanced_sync"}, {"include_offline", true}, {"sync_limit", 50}},
                     connectTime);
        compareEvent(seen.at(4).toObject(), "get_message_status_updates",
                     {{"timestamp", "<time>"}, {"reason", "enhanced_sync"}, {"since", "<connect>"}}, connectTime);
        // A first connect has no gap in the history to make up for, so the manager puts no refresh
        // record on its stream.
        QVERIFY(rig.messagesOfType("force_refresh_history").isEmpty());

        // After a lost connection: the connection-restored burst 1 s after the connect.
        QCOMPARE(srv.disconnect("transport"), 1);
        QVERIFY(TestServer::waitFor([&] { return !rig.messagesOfType("force_refresh_history").isEmpty(); }, 5000));
        // The new connection has its own socket id and connect time. With the old ones the filter
        // would return the first burst again and "<connect>" would not match.
        socketId = currentSocketId(srv);
        connectTime = TimeUtils::toLocalIso(rig->lastSuccessfulConnection());
        QVERIFY(TestServer::waitFor([&] { return eventsOf(srv, socketId).size() >= 9; }));
        // Only the first nine events are looked at, so whatever a later schedule sends on this
        // socket does not disturb the comparison.
        seen = eventsOf(srv, socketId);
        const QString r = QStringLiteral("connection_restored");
        compareEvent(seen.at(0).toObject(), "request_group_devices_status", {{"timestamp", "<time>"}, {"reason", r}}, connectTime);
        compareEvent(seen.at(1).toObject(), "get_online_devices", {{"timestamp", "<time>"}, {"reason", r}}, connectTime);
        compareEvent(seen.at(2).toObject(), "sync_messages", {{"timestamp", "<time>"}, {"reason", r}}, connectTime);
        compareEvent(seen.at(3).toObject(), "force_sync_group_history",
                     {{"timestamp", "<time>"}, {"reason", r}, {"limit", 50}, {"include_all_groups", true}, {"sync_offline", true}},
                     connectTime);
        compareEvent(seen.at(4).toObject(), "get_recent_messages", {{"timestamp", "<time>"}, {"reason", r}, {"limit", 50}},
                     connectTime);
        // The one event of the nine that gives a reason of its own; the other eight all say
        // connection_restored.
        compareEvent(seen.at(5).toObject(), "get_offline_messages",
                     {{"timestamp", "<time>"}, {"reason", "device_online"}, {"since", "<connect>"}}, connectTime);
        compareEvent(seen.at(6).toObject(), "sync_all_group_messages",
                     {{"timestamp", "<time>"}, {"reason", r}, {"sync_offline", true}}, connectTime);
        compareEvent(seen.at(7).toObject(), "sync_all_private_messages",
                     {{"timestamp", "<time>"}, {"reason", r}, {"sync_offline", true}}, connectTime);
        compareEvent(seen.at(8).toObject(), "device_activity_update",
                     {{"status", "active"}, {"timestamp", "<time>"}, {"last_active", "<time>"}, {"reason", r}}, connectTime);
        // The refresh record is addressed to the client's own listeners and not to the server, so
        // it is found on the message stream and not among the server's events.
        const QJsonObject refresh = rig.messagesOfType("force_refresh_history").first();
        QCOMPARE(refresh.value("reason").toString(), r);
        QVERIFY(isLocalIso(refresh.value("timestamp")));
        QCOMPARE(refresh.value("data").toObject(),
                 (QJsonObject{{"refresh_group_messages", true}, {"refresh_private_messages", true}, {"sync_limit", 50}}));
    }

    void activeSyncAndResume()
    {
        TestServer &srv = server();
        // Unanswered receive tests make the manager repeat the enhanced burst, which would add
        // events of the same names to those searched below.
        srv.call("POST", "/_control/realtime", QJsonObject{{"answerReceiveTest", true}});
        ManagerRig rig(srv.baseUrl());
        scaleSchedulesAtConnect(rig, 0.005); // active sync every 1.5 s
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        // Receive tests (every 600 ms) get 3 s to be answered.
        TimeScale::setScaleForTesting(1.0);
        const QString socketId = currentSocketId(srv);
        // The reason sits in the first argument. An event without arguments or without a reason
        // gives an empty string here.
        auto reasonOf = [](const QJsonValue &e) {
            return e.toObject().value("args").toArray().at(0).toObject().value("reason").toString();
        };
        // Finds the first match and returns -1 if there is none. An empty reason matches whatever
        // reason the event carries.
        auto indexOf = [&](const QJsonArray &events, const QString &event, const QString &reason) {
            for (int i = 0; i < events.size(); ++i)
                if (events.at(i).toObject().value("event").toString() == event
                    && (reason.isEmpty() || reasonOf(events.at(i)) == reason))
                    return i;
            return -1;
        };
        // The last event of the active sync is awaited, so the two sent before it are sure to be
        // recorded when the positions are taken.
        QVERIFY(TestServer::waitFor(
            [&] { return indexOf(eventsOf(srv, socketId), "get_online_devices", "active_sync") >= 0; }, 20000));
        // Sent in one go, so nothing comes between them.
        const QJsonArray all = eventsOf(srv, socketId);
        // Searched with its reason, because the enhanced burst also contains a
        // get_recent_messages, with a limit of 100 where this one has 20.
        const int at = indexOf(all, "get_recent_messages", "active_sync");
        QVERIFY(at >= 0);
        compareEvent(all.at(at).toObject(), "get_recent_messages",
                     {{"timestamp", "<time>"}, {"reason", "active_sync"}, {"limit", 20}}, {});
        compareEvent(all.at(at + 1).toObject(), "request_group_devices_status",
                     {{"timestamp", "<time>"}, {"reason", "active_sync"}}, {});
        compareEvent(all.at(at + 2).toObject(), "get_online_devices", {{"timestamp", "<time>"}, {"reason", "active_sync"}}, {});

        // Resume while connected: the enhanced burst, then "app_resumed", all
        // in one go; the unread counts after them.
        QCoro::waitFor(rig->performAppResumeSync());
        // Besides being tested itself, this request marks the end: once the server has recorded
        // it, the burst and app_resumed sent before it are recorded too.
        rig->requestUnreadCounts();
        QVERIFY(TestServer::waitFor([&] { return indexOf(eventsOf(srv, socketId), "get_unread_counts", {}) >= 0; }, 20000));
        const QJsonArray after = eventsOf(srv, socketId);
        const int resumed = indexOf(after, "app_resumed", {});
        // Guards the positions computed next. With app_resumed at 12, for example, the burst is
        // expected at 7 to 11; a value below 5 would lead to a negative index.
        QVERIFY(resumed >= 5);
        const QStringList burst{"get_recent_messages", "get_all_offline_messages", "sync_all_groups",
                                "sync_all_private_chats", "get_message_status_updates"};
        for (int i = 0; i < burst.size(); ++i) {
            const QJsonValue e = after.at(resumed - 5 + i);
            QCOMPARE(e.toObject().value("event").toString(), burst.at(i));
            QCOMPARE(reasonOf(e), QStringLiteral("enhanced_sync"));
        }
        compareEvent(after.at(resumed).toObject(), "app_resumed",
                     {{"timestamp", "<time>"}, {"reason", "app_foreground"}, {"last_active", "<connect>"}},
                     TimeUtils::toLocalIso(rig->lastSuccessfulConnection()));
        const int unread = indexOf(after, "get_unread_counts", {});
        QVERIFY(unread > resumed);
        compareEvent(after.at(unread).toObject(), "get_unread_counts",
                     {{"timestamp", "<time>"}, {"include_all_conversations", true}}, {});

        // Resume while not connected: a new initialize with the stored credentials.
        rig->disconnect();
        // The same call takes another path now: without a connection it starts one, so the test
        // polls for the connected state and then for a second connection on the server.
        QCoro::waitFor(rig->performAppResumeSync());
        QVERIFY(TestServer::waitFor([&] { return rig->connectionState() == ConnectionState::connected; }, 20000));
        QCOMPARE(srv.connections().size(), 2);

        // Without stored credentials nothing happens.
        ManagerRig fresh(srv.baseUrl());
        QCoro::waitFor(fresh->performAppResumeSync());
        QTest::qWait(50);
        QVERIFY(fresh.states.isEmpty());
        // Missing credentials are silent for the resume sync but an error for reconnect(). The
        // exact list compared below shows that the resume call before it added none.
        QVERIFY(!QCoro::waitFor(fresh->reconnect()));
        QVERIFY(TestServer::waitFor([&] { return !fresh.errors.isEmpty(); }));
        QCOMPARE(fresh.errors, QStringList{"缺少认证信息，无法重连"});
    }

    void receiveTest_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered") << true;
        QTest::newRow("no answer") << false;
    }
    void receiveTest()
    {
        QFETCH(bool, answered);
        TestServer &srv = server();
        srv.call("POST", "/_control/realtime", QJsonObject{{"answerReceiveTest", answered}});
        ManagerRig rig(srv.baseUrl());
        // 0.0125 turns 120 s into 1.5 s. The factor is applied only when the socket exists, so its
        // connect limit stays long.
        scaleSchedulesAtConnect(rig, 0.0125); // a receive test every 1.5 s
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        // Each test has 1.2 s to be answered; its window closes before the
        // next test goes out (timers fire in the order they are due).
        TimeScale::setScaleForTesting(0.4);
        const QString socketId = currentSocketId(srv);
        // Counts enhanced bursts by their opening event. The reason has to be compared too,
        // because the active sync and the restored burst send an event of the same name.
        auto enhancedBursts = [&] {
            int n = 0;
            for (const QJsonValue &e : eventsOf(srv, socketId)) {
                const QJsonObject o = e.toObject();
                n += o.value("event") == QJsonValue("get_recent_messages")
                    && o.value("args").toArray().at(0).toObject().value("reason") == QJsonValue("enhanced_sync");
            }
            return n;
        };
        QVERIFY(TestServer::waitFor([&] { return enhancedBursts() == 1; }, 20000));
        QVERIFY(TestServer::waitFor([&] { return !srv.events("message_receive_test").isEmpty(); }, 20000));
        // Events are read without a socket filter here, which is enough with a single manager on
        // this server.
        const QJsonObject test = srv.events("message_receive_test").at(0).toObject().value("args").toArray().at(0).toObject();
        QCOMPARE(test.keys(), (QStringList{"test_id", "timestamp"}));
        // toInteger() reads the full 64 bits; the id is too large for toInt().
        QVERIFY(test.value("test_id").toInteger() > 1700000000000LL);
        if (answered) {
            // The second test went out after the first one's window closed.
            QVERIFY(TestServer::waitFor([&] { return srv.events("message_receive_test").size() >= 2; }, 20000));
            // The count is still that of the first connect: an answered test triggers neither a
            // re-binding nor another burst.
            QCOMPARE(enhancedBursts(), 1);
        } else {
            // The window closed unanswered: the listeners are bound again and
            // the enhanced burst goes out once more.
            QVERIFY(TestServer::waitFor([&] { return enhancedBursts() >= 2; }, 20000));
        }
        // Nothing is left waiting for an answer.
        srv.call("POST", "/_control/realtime", QJsonObject{{"answerReceiveTest", true}});
        // Polled, because a test that was sent just now counts as pending until its answer arrives
        // or its window closes.
        QTRY_COMPARE_WITH_TIMEOUT(rig->pendingReceiveTestCount(), 0, 20000);
        // One listener per event, whatever was re-bound.
        SocketIoClient *socket = rig->socketForTesting();
        // A fixed total besides the check per event: it also catches a listener under a name that
        // listenedEvents() does not contain. Adding an event to the manager changes it.
        QCOMPARE(socket->eventNames().size(), 24);
        for (const QString &event : WebSocketManager::listenedEvents())
            QVERIFY2(socket->listenerCount(event) == 1, qPrintable(event));
        // The re-bound listeners still work.
        srv.emitEvent("new_message", {QJsonObject{{"message", QJsonObject{{"id", "m1"}}}}});
        // Two listeners for the same event would put the message on the stream twice, so exactly
        // one record is wanted.
        QVERIFY(TestServer::waitFor([&] { return rig.messagesOfType("new_private_message").size() == 1; }, 20000));
        QVERIFY(rig->connectionState() == ConnectionState::connected);
    }

    // Runs on the real clock, where the enhanced burst is due 2 s after the connect. The exact
    // counts below rely on being done before the server's sync answers to that burst come in.
    void serverEventsAreWrapped()
    {
        TestServer &srv = server();
        ManagerRig rig(srv.baseUrl());
        QVERIFY(run(rig->initialize(kDevice, kToken)));
        // The connect itself does not count as a received message.
        QVERIFY(!rig->lastMessageReceived().isValid());
        // The server's event name on the left, the record's type on the right. They are not always
        // equal: file_message_received and new_message both become new_private_message, and
        // message_sent becomes message_sent_confirmation.
        const QList<std::pair<QString, QString>> table{
            {"group_devices_status", "group_devices_status"}, {"online_devices", "online_devices"},
            {"device_status_update", "device_status_update"}, {"new_message", "new_private_message"},
            {"new_group_message", "new_group_message"}, {"file_message_received", "new_private_message"},
            {"group_file_message", "new_group_message"}, {"device_joined_group", "device_joined_group"},
            {"device_left_group", "device_left_group"}, {"message_sent", "message_sent_confirmation"},
            {"message_status_updated", "message_status_updated"}, {"recent_messages", "recent_messages"},
            {"offline_messages", "offline_messages"}, {"group_messages_synced", "group_messages_synced"},
            {"private_messages_synced", "private_messages_synced"}};
        // The running number shows that order is kept and nothing is mixed up; the non-ASCII key
        // and value show that text survives the way through the socket unchanged.
        for (int i = 0; i < table.size(); ++i)
            srv.emitEvent(table.at(i).first, {QJsonObject{{"n", i}, {"名", "值"}}});
        srv.emitEvent("device_left_group", {}); // no payload at all
        srv.emitEvent("message", {QJsonObject{{"type", "memory_order_updated"}, {"messageId", "x"}}});
        // These four add nothing to the message stream: a "message" that is no map and an event
        // without listener are dropped, "error" goes to the error signal, and server_ping is
        // answered to the server.
        srv.emitEvent("message", {QStringLiteral("not a map")});
        srv.emitEvent("unlistened", {QJsonObject{{"n", 99}}});
        srv.emitEvent("error", {QStringLiteral("boom")});
        srv.emitEvent("server_ping", {QJsonObject{}});
        // The table has 15 rows; the event without payload and the generic map bring the expected
        // total to 17. The short wait after it gives an unwanted record the chance to show itself.
        QVERIFY(TestServer::waitFor([&] { return rig.messages.size() >= table.size() + 2; }));
        QTest::qWait(30);
        QList<QJsonObject> wrapped;
        for (const auto &m : rig.messages)
            if (m.value("type") != QJsonValue("force_refresh_history"))
                wrapped.append(m);
        QCOMPARE(wrapped.size(), table.size() + 2);
        for (int i = 0; i < table.size(); ++i) {
            const QJsonObject m = wrapped.at(i);
            // keys() is sorted, hence this order. The exact comparison also shows that a wrapped
            // record carries nothing else.
            QCOMPARE(m.keys(), (QStringList{"data", "timestamp", "type"}));
            QCOMPARE(m.value("type").toString(), table.at(i).second);
            QCOMPARE(m.value("data").toObject(), (QJsonObject{{"n", i}, {"名", "值"}}));
            QVERIFY(isLocalIso(m.value("timestamp")));
        }
        QCOMPARE(wrapped.at(table.size()).value("type").toString(), QStringLiteral("device_left_group"));
        // isNull() is false for a missing key, so the record still has its "data", set to null.
        // Readers can rely on the key being there.
        QVERIFY(wrapped.at(table.size()).value("data").isNull());
        // A generic "message" map goes on as it came.
        QCOMPARE(wrapped.at(table.size() + 1), (QJsonObject{{"type", "memory_order_updated"}, {"messageId", "x"}}));
        QVERIFY(rig->lastMessageReceived().isValid());
        // The answer travels back to the server, so it is looked for among the events recorded
        // there.
        QVERIFY(TestServer::waitFor([&] { return !srv.events("pong").isEmpty(); }));
        compareEvent(srv.events("pong").at(0).toObject(), "pong", {{"timestamp", "<time>"}}, {});
        // An "error" event is passed on with a prefix but leaves the connection alone, as the
        // state check after it shows.
        QCOMPARE(rig.errors, QStringList{"Socket错误: boom"});
        QCOMPARE(rig->connectionState(), ConnectionState::connected);
    }
};

// Creates a QCoreApplication, which gives the tests an event loop without needing a display. The
// moc output is included here because the Q_OBJECT class is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestWebSocketManager)
#include "test_websocket_manager.moc"
