/*
 * Exercises the realtime service from both ends: records are put into a manager by hand or pushed
 * by a local test server, and the service's output is read back from its four signals, the
 * captured console lines and the events the server logged. Coroutine connects are turned into
 * plain strings so that the checks can run in ordinary test slots. The console sink and the time
 * scale are process-wide, so they are set and restored around each test. Event loop turns matter
 * throughout, because forwarding and delayed sends happen only after the triggering call has
 * returned.
 */
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

#include "manager_rig.h"
#include "platform/preferences_store.h"
#include "realtime/websocket_service.h"
#include "realtime_fixtures.h"
#include "support/test_server.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {

// Fixed timestamp put into input records, so a row can check that it is carried over exactly
// instead of being replaced by the current time.
const QString kStamp = QStringLiteral("2026-03-04T05:06:07.089");

// What arrived on each of the service's four streams.
struct Streams
{
    // Keyed by the same names as the stream column of the routing table. A stream that received
    // nothing has no key here, so reads go through value(), which yields an empty list.
    QMap<QString, QList<QJsonObject>> seen;
    // The lambdas hold this and are disconnected only when the service goes away, so the object
    // must stay at its address for as long as the service can emit.
    explicit Streams(WebSocketService &s)
    {
        QObject::connect(&s, &WebSocketService::onChatMessage, &s, [this](const QJsonObject &o) { seen["chat"].append(o); });
        QObject::connect(&s, &WebSocketService::onDeviceStatusChange, &s,
                         [this](const QJsonObject &o) { seen["device"].append(o); });
        QObject::connect(&s, &WebSocketService::onGroupChange, &s, [this](const QJsonObject &o) { seen["group"].append(o); });
        QObject::connect(&s, &WebSocketService::onGeneralMessage, &s,
                         [this](const QJsonObject &o) { seen["general"].append(o); });
    }
    int total() const
    {
        int n = 0;
        for (const auto &l : seen)
            n += l.size();
        return n;
    }
};

// Each lambda keeps its own copy of the value and finishes without suspending. Passing {} gives
// nullopt, meaning that the credential is absent, which differs from an empty string.
RealtimeCredentials fixedCredentials(std::optional<QString> deviceId, std::optional<QString> token)
{
    RealtimeCredentials c;
    c.serverDeviceId = [deviceId]() -> QCoro::Task<std::optional<QString>> { co_return deviceId; };
    c.authToken = [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
    return c;
}

// The message of the error connect() raised, or "" when it connected.
// (QCoro::waitFor does not carry exceptions out.)
QString connectErrorOf(WebSocketService &service)
{
    // The service comes in as a parameter because a coroutine's parameters live in its frame,
    // while captures live in the lambda object.
    auto attempt = [](WebSocketService &s) -> QCoro::Task<QString> {
        try {
            co_await s.connect();
        } catch (const AppError &e) {
            // Only AppError becomes text. Since "" stands for success, the error under test must
            // carry a non-empty message.
            co_return e.message();
        }
        co_return QString();
    };
    // Blocks the caller but runs an event loop until the task ends, so timers and sockets in this
    // thread keep working meanwhile.
    return QCoro::waitFor(attempt(service));
}

// Keeps the order in which the server lists its events, which the exact sequence checks below
// depend on.
QStringList eventNames(TestServer &srv)
{
    QStringList out;
    for (const QJsonValue &e : srv.events())
        out.append(e.toObject().value("event").toString());
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, except init and cleanup, which wrap every test and
// every table row, and routing_data, which supplies the rows for routing.
class TestWebSocketService : public QObject
{
    Q_OBJECT

    QStringList m_console;

private Q_SLOTS:
    void init()
    {
        m_console.clear();
        // The sink writes into this object's member, so cleanup has to take it out again before
        // the object goes.
        Console::setSinkForTesting([this](const QString &line) { m_console.append(line); });
    }
    // Runs after a failed check too, so the 0.01 scale set by the throttle test cannot leak into a
    // later test.
    void cleanup()
    {
        Console::setSinkForTesting({});
        TimeScale::setScaleForTesting(1.0);
    }

    void routing_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("stream"); // "" for none
        QTest::addColumn<QJsonObject>("expected"); // empty: the record unchanged
        // The complete console output expected for the row; "" means that not a single line may
        // appear.
        QTest::addColumn<QString>("consoleLine");

        const QJsonObject msg{{"id", "m1"}, {"content", "你好"}};
        // The extra key shows that the payload is passed on whole, not rebuilt from its message
        // alone.
        const QJsonObject withMsg{{"message", msg}, {"extra", 1}};
        auto env = [](const QString &type, const QJsonValue &data, bool stamped = true) {
            QJsonObject o{{"type", type}, {"data", data}};
            if (stamped)
                o.insert("timestamp", kStamp);
            return o;
        };
        // Shape of a forwarded chat message: message is lifted to the top level, the full payload
        // stays under data, and the timestamp is the record's own. The type is a parameter because
        // file records are forwarded under another type.
        auto chatNew = [&](const QString &type) {
            return QJsonObject{{"type", type}, {"message", msg}, {"data", withMsg}, {"timestamp", kStamp}};
        };
        const QString noData = QStringLiteral("[ERROR] 消息数据为空，无法转发");
        const QString noMessage = QStringLiteral("[ERROR] 消息对象为空，无法转发");

        QTest::newRow("new private message") << env("new_private_message", withMsg) << "chat"
                                             << chatNew("new_private_message") << "";
        QTest::newRow("new group message") << env("new_group_message", withMsg) << "chat" << chatNew("new_group_message")
                                           << "";
        // The payload is checked before the message inside it, so a null payload logs the first
        // error alone and not both.
        QTest::newRow("new message, payload null") << env("new_private_message", QJsonValue()) << "" << QJsonObject{}
                                                   << noData;
        QTest::newRow("new message, no message") << env("new_group_message", QJsonObject{{"x", 1}}) << ""
                                                 << QJsonObject{} << noMessage;
        // An explicit null counts the same as a missing key: both log the message error and
        // forward nothing.
        QTest::newRow("new message, message null") << env("new_private_message", QJsonObject{{"message", QJsonValue()}})
                                                   << "" << QJsonObject{} << noMessage;
        // File records are renamed on the way out: file_message_received becomes
        // new_private_message, and group_file_message becomes new_group_message. Listeners thus
        // see one shape for text and files.
        QTest::newRow("file message") << env("file_message_received", withMsg) << "chat"
                                      << chatNew("new_private_message") << "";
        QTest::newRow("group file message") << env("group_file_message", withMsg) << "chat"
                                            << chatNew("new_group_message") << "";
        // Unlike the new message types, file records lacking a message are dropped without a
        // console line.
        QTest::newRow("file message without message: silent")
            << env("file_message_received", QJsonObject{}) << "" << QJsonObject{} << "";
        QTest::newRow("group file message, payload null: silent")
            << env("group_file_message", QJsonValue()) << "" << QJsonObject{} << "";
        const QJsonArray devices{QJsonObject{{"id", "d1"}, {"is_online", true}}};
        // Here groupId and devices move from data to the top level, and the result has no data
        // key.
        QTest::newRow("group devices status")
            << env("group_devices_status", QJsonObject{{"groupId", "g1"}, {"devices", devices}}) << "device"
            << QJsonObject{{"type", "group_devices_status"}, {"groupId", "g1"}, {"devices", devices}, {"timestamp", kStamp}}
            << "";
        // The same fields already sit at the top level and there is no timestamp, so the service
        // fills in the current time. "<now>" is a marker that routing() checks by format instead
        // of by value.
        QTest::newRow("group devices status as generic message (no data key)")
            << QJsonObject{{"type", "group_devices_status"}, {"groupId", "g2"}, {"devices", devices}} << "device"
            << QJsonObject{{"type", "group_devices_status"}, {"groupId", "g2"}, {"devices", devices}, {"timestamp", "<now>"}}
            << "";
        QTest::newRow("online devices") << env("online_devices", QJsonObject{{"devices", devices}}) << "device"
                                        << QJsonObject{{"type", "online_devices"}, {"devices", devices}, {"timestamp", kStamp}}
                                        << "";
        const QJsonObject statuses{{"device_statuses", devices}};
        // In contrast to the two device lists above, this payload stays nested under data.
        QTest::newRow("device status update") << env("device_status_update", statuses) << "device"
                                              << QJsonObject{{"type", "device_status_update"}, {"data", statuses},
                                                             {"timestamp", kStamp}}
                                              << "";
        // These types go to the chat stream untouched. The empty expected object tells routing()
        // to compare with the record itself, so memory_order_updated must arrive with its data and
        // timestamp as sent.
        for (const char *type :
             {"recent_messages", "offline_messages", "group_messages_synced", "private_messages_synced",
              "sync_group_messages_response", "sync_private_messages_response", "message_sent_confirmation",
              "group_message_sent_confirmation", "message_status_updated", "memory_status_updated",
              "memory_order_updated", "message_deleted", "message_permanently_deleted"}) {
            QTest::newRow(type) << env(type, QJsonObject{{"messageId", "m9"}}) << "chat" << QJsonObject{} << "";
        }
        // Without data or timestamp the record still passes unchanged; no timestamp is added here,
        // unlike for group_devices_status.
        QTest::newRow("generic memory order update") << QJsonObject{{"type", "memory_order_updated"}, {"messageId", "m"}}
                                                     << "chat" << QJsonObject{} << "";
        QTest::newRow("local history refresh")
            << QJsonObject{{"type", "force_refresh_history"}, {"reason", "connection_restored"}, {"timestamp", kStamp},
                           {"data", QJsonObject{{"sync_limit", 50}}}}
            << "chat" << QJsonObject{} << "";
        QTest::newRow("device joined") << env("device_joined_group", QJsonObject{{"group", QJsonObject{}}}) << "group"
                                       << QJsonObject{} << "";
        // A null payload is no obstacle on the group stream: the record is forwarded as it is,
        // with no error logged.
        QTest::newRow("device left") << env("device_left_group", QJsonValue()) << "group" << QJsonObject{} << "";
        // The general stream is the fallback, both for a type the service does not know and for a
        // record with no type at all.
        QTest::newRow("unknown type") << QJsonObject{{"type", "group_renamed"}, {"name", "x"}} << "general"
                                      << QJsonObject{} << "";
        QTest::newRow("no type") << QJsonObject{{"foo", "bar"}} << "general" << QJsonObject{} << "";
    }
    void routing()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, stream);
        QFETCH(QJsonObject, expected);
        QFETCH(QString, consoleLine);
        WebSocketManager manager(WebSocketManager::Settings{});
        WebSocketService service(&manager, fixedCredentials({}, {}));
        Streams streams(service);
        // Emits the manager's signal directly, so no server or connection is needed and the absent
        // credentials above are not asked for.
        Q_EMIT manager.onMessageReceived(record);
        QCOMPARE(streams.total(), 0); // delivered later, never inside the producer's call
        // Runs the event loop so that the deferred delivery can happen, and gives a wrongly
        // forwarded record the chance to show up in rows that expect none.
        QTest::qWait(5);
        if (stream.isEmpty()) {
            QCOMPARE(streams.total(), 0);
        } else {
            // A total of one rules out a second copy on another stream. The next check then
            // confirms the stream, so first() has an element to return.
            QCOMPARE(streams.total(), 1);
            QCOMPARE(streams.seen.value(stream).size(), 1);
            QJsonObject got = streams.seen.value(stream).first();
            if (expected.isEmpty())
                expected = record;
            // The time cannot be known in advance, so its format is checked and the key is removed
            // from both sides before the exact comparison.
            if (expected.value("timestamp") == QJsonValue("<now>")) {
                QVERIFY(isLocalIso(got.value("timestamp")));
                got.remove("timestamp");
                expected.remove("timestamp");
            }
            QCOMPARE(got, expected);
        }
        QCOMPARE(m_console, consoleLine.isEmpty() ? QStringList{} : QStringList{consoleLine});
    }

    void connectReadsCredentialsAndRaises()
    {
        // On the real clock: shortened connect limits fail on a busy machine.
        TimeScale::setScaleForTesting(1.0);
        TestServer srv;
        QVERIFY(srv.start());
        QTemporaryDir dir;
        PreferencesStore prefs(dir.filePath("prefs.json"));
        // Port 0 lets the system pick a free port; serverPort() then supplies it for the target
        // list, giving the manager an address that really answers.
        QTcpServer reachable;
        reachable.listen(QHostAddress::LocalHost, 0);
        const QStringList targets{QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())};
        WebSocketManager manager(WebSocketManager::Settings{srv.baseUrl(), targets});
        // Preferences are read at each connect, not once here: the values stored below take effect
        // on the next attempt with the same service.
        WebSocketService service(&manager, RealtimeCredentials::fromPreferences(&prefs));

        auto connectError = [&] { return connectErrorOf(service); };
        QCOMPARE(connectError(), QStringLiteral("未登录，无法连接WebSocket"));
        // The console line adds the prefix "Exception: ", while the raised error carries the bare
        // message.
        QCOMPARE(m_console, QStringList{"[ERROR] WebSocketService连接失败: Exception: 未登录，无法连接WebSocket"});
        prefs.setString("auth_token", "tok-1");
        prefs.setString("server_device_data", R"({"id": 17})"); // not a text id: none
        // A token alone is not enough: with id given as the number 17 there is no device id, and
        // the error equals the one for no login.
        QCOMPARE(connectError(), QStringLiteral("未登录，无法连接WebSocket"));
        prefs.setString("server_device_data", R"({"id": "srv-dev-1", "name": "Mac"})");
        QCOMPARE(connectError(), QString());
        QVERIFY(service.isConnected());
        const QJsonObject query = srv.connections().last().toObject().value("query").toObject();
        QCOMPARE(query.value("deviceId").toString(), QStringLiteral("srv-dev-1"));
        QCOMPARE(query.value("token").toString(), QStringLiteral("tok-1"));

        // A manager that cannot connect.
        m_console.clear();
        // Same server as before, but the only target is a port where no listener is expected, so
        // the failure comes from the manager although both credentials are present.
        WebSocketManager offline(WebSocketManager::Settings{srv.baseUrl(), {QStringLiteral("127.0.0.1:1")}});
        WebSocketService offlineService(&offline, fixedCredentials(QStringLiteral("d"), QStringLiteral("t")));
        QCOMPARE(connectErrorOf(offlineService), QStringLiteral("WebSocketManager连接失败"));
        QCOMPARE(m_console, QStringList{"[ERROR] WebSocketService连接失败: Exception: WebSocketManager连接失败"});
        for (const QString &line : m_console)
            QVERIFY(!line.contains("tok-1"));
    }

    void sendersAndThrottle()
    {
        // The connection is made on the real clock (its limits and periodic
        // checks too), the throttle then runs shortened.
        TimeScale::setScaleForTesting(1.0);
        TestServer srv;
        QVERIFY(srv.start());
        ManagerRig rig(srv.baseUrl());
        WebSocketService service(rig.manager.get(), fixedCredentials(QStringLiteral("d1"), QStringLiteral("t1")));

        // Not connected: nothing is sent and the minute does not start.
        service.refreshDeviceStatus();
        service.notifyDeviceActivityChange();
        service.sendMessageReceived("m0");
        QVERIFY(!service.isConnected());
        // A request dropped while down says so.
        service.emitEvent(QStringLiteral("get_recent_messages"), {{"limit", 50}});
        // The filter keeps every line with this warning, so one match also shows that the three
        // calls above were dropped without it.
        QCOMPARE(m_console.filter(QStringLiteral("WebSocket未连接")),
                 QStringList{QStringLiteral("⚠️ WebSocket未连接，事件丢弃: get_recent_messages")});

        QCOMPARE(connectErrorOf(service), QString());
        // Waits for the events sent on connecting before the log is reset; otherwise late ones
        // would mix into the counts and sequences below.
        QVERIFY(TestServer::waitFor([&] { return eventNames(srv).size() >= 5; })); // the enhanced burst
        srv.reset();
        TimeScale::setScaleForTesting(0.01); // the minute is 600 ms, the second 10 ms

        service.refreshDeviceStatus();
        QTest::qWait(100); // "10 s" later
        service.refreshDeviceStatus();
        QVERIFY(TestServer::waitFor([&] { return !srv.events("refresh_device_status").isEmpty(); }));
        // Extra time for a second refresh to arrive, so that the count of one means it was held
        // back and not merely late.
        QTest::qWait(50);
        QCOMPARE(srv.events("refresh_device_status").size(), 1);
        const QJsonObject payload = srv.events("refresh_device_status").at(0).toObject().value("args").toArray().at(0).toObject();
        QCOMPARE(payload.value("reason").toString(), QStringLiteral("throttled_refresh"));
        QVERIFY(isLocalIso(payload.value("timestamp")));
        // Together with the waits above, at least 750 ms have passed since the first send, beyond
        // the 600 ms window, so the next call goes out.
        QTest::qWait(600);
        service.refreshDeviceStatus();
        QVERIFY(TestServer::waitFor([&] { return srv.events("refresh_device_status").size() == 2; }));

        // The activity notice, then a second later the four status requests.
        srv.reset();
        service.notifyDeviceActivityChange();
        service.sendMessageReceived("m1");
        QVERIFY(TestServer::waitFor([&] { return eventNames(srv).size() >= 6; }));
        // The message lands second although it was requested after the notice, which shows that
        // the four status requests wait for the delay instead of following at once.
        QCOMPARE(eventNames(srv), (QStringList{"device_activity_update", "message", "force_status_sync",
                                               "request_device_status", "request_group_devices_status",
                                               "get_online_devices"}));
        const QJsonArray events = srv.events();
        // keys() returns sorted names, so this checks exactly which fields exist, whatever order
        // they were inserted in.
        QCOMPARE(events.at(0).toObject().value("args").toArray().at(0).toObject().keys(),
                 (QStringList{"last_active", "status", "timestamp"}));
        QCOMPARE(events.at(1).toObject().value("args").toArray().at(0).toObject(),
                 (QJsonObject{{"type", "message_received"}, {"messageId", "m1"}}));
        QCOMPARE(events.at(2).toObject().value("args").toArray().at(0).toObject().value("sync_reason").toString(),
                 QStringLiteral("manual_refresh"));
        for (int i = 3; i < 6; ++i)
            QCOMPARE(events.at(i).toObject().value("args").toArray().at(0).toObject().keys(), QStringList{"timestamp"});

        // The connection drops within that second: the four are not sent.
        srv.reset();
        service.notifyDeviceActivityChange();
        // The notice has already been sent by now, while the delayed requests are pending and must
        // find the connection gone.
        service.disconnect();
        // Ten times the shortened second, so the requests would have shown up if they were still
        // being sent.
        QTest::qWait(100);
        QCOMPARE(eventNames(srv), QStringList{"device_activity_update"});
    }

    void serverEventReachesTheChatStream()
    {
        TimeScale::setScaleForTesting(1.0);
        TestServer srv;
        QVERIFY(srv.start());
        ManagerRig rig(srv.baseUrl());
        WebSocketService service(rig.manager.get(), fixedCredentials(QStringLiteral("d1"), QStringLiteral("t1")));
        Streams streams(service);
        QCOMPARE(connectErrorOf(service), QString());
        // The size exceeds 32 bits (the limit is 4294967295) and the text goes beyond ASCII, so
        // narrowing or a wrong encoding along the way would break the comparison below.
        const QJsonObject message{{"id", "m7"}, {"content", "🎉 ünïcode"}, {"fileSize", qint64(5000000000)}};
        srv.emitEvent("new_message", {QJsonObject{{"message", message}}});
        QVERIFY(TestServer::waitFor([&] { return !streams.seen.value("chat").isEmpty(); }));
        const QJsonObject got = streams.seen.value("chat").first();
        // The server's new_message reaches listeners as new_private_message, so the event name and
        // the forwarded type are not the same thing.
        QCOMPARE(got.value("type").toString(), QStringLiteral("new_private_message"));
        QCOMPARE(got.value("message").toObject(), message);
        QCOMPARE(got.value("data").toObject(), (QJsonObject{{"message", message}}));
        // The server sent no timestamp, so this one was added on the client side.
        QVERIFY(isLocalIso(got.value("timestamp")));

        // Disposed: the streams are closed and the connection is down.
        service.dispose();
        // Repeats the message that was delivered before; the count staying at one shows that
        // nothing more gets through.
        srv.emitEvent("new_message", {QJsonObject{{"message", message}}});
        QTest::qWait(50);
        QCOMPARE(streams.seen.value("chat").size(), 1);
        QCOMPARE(rig->connectionState(), ConnectionState::disconnected);
    }
};

// Provides a core application without a GUI, which the event loop waits need. The include below
// brings in the generated meta-object code, required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestWebSocketService)
#include "test_websocket_service.moc"
