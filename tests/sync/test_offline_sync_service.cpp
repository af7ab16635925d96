/*
 * Checks how OfflineSyncService builds its two pulls, one for everything a device missed and one
 * for a single group's history, and how it reads the replies. The device id and token come from
 * the rig's preferences, so tests register the device first unless the missing credentials are the
 * point. Replies are scripted or seeded on the test server before the pull runs. Failures are
 * compared as text through raisedText(), where an empty string stands for no error, so the wording
 * is part of what is tested.
 */
#include <QtTest>

#include "realtime/offline_sync_service.h"
#include "sync_rig.h"
#include "utils/time_scale.h"

namespace {

// The milliseconds are not zero so that the tests notice if they are lost: the same text, down to
// .250, has to turn up in the fromTime query value.
const QDateTime kSince = QDateTime::fromString(QStringLiteral("2026-03-01T09:30:00.250"), Qt::ISODateWithMs);

} // namespace

class TestOfflineSyncService : public SyncTestCase
{
    Q_OBJECT

private Q_SLOTS:
    void pullsWhatTheDeviceMissed()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // The message is seeded in the device's own group, from another device, and dated half an
        // hour after kSince, so it falls inside the period asked for.
        rig.server.call("POST", "/_control/sync/messages",
                        QJsonObject{{"messages", QJsonArray{QJsonObject{{"id", "m1"}, {"groupId", rig.groupId()},
                                                                        {"sourceDeviceId", "dev_other"},
                                                                        {"createdAt", "2026-03-01T10:00:00.000"}}}}});
        OfflineSyncService service(rig.apiBase(), rig.prefs, rig.http);
        const OfflineMessagesResult result = QCoro::waitFor(service.syncOfflineMessages(kSince));
        QCOMPARE(result.messages.size(), 1);
        QCOMPARE(result.messages.at(0).value("id").toString(), QStringLiteral("m1"));
        QCOMPARE(result.deviceId, rig.deviceId());
        QCOMPARE(result.syncInfo.total, 1);

        // The last recorded request is the pull only as long as nothing else is sent after it, so
        // further server calls belong below these checks.
        const QJsonObject request = rig.server.requests().last().toObject();
        QCOMPARE(request.value("path").toString(), QStringLiteral("/api/messages/sync/offline/") + rig.deviceId());
        const QJsonObject query = request.value("query").toObject();
        QCOMPARE(query.value("fromTime").toString(), QStringLiteral("2026-03-01T09:30:00.250"));
        // The caller passes no limit; 500 is what the device pull sends by itself, against 200 for
        // the group pull.
        QCOMPARE(query.value("limit").toString(), QStringLiteral("500"));
        const QJsonObject headers = request.value("headers").toObject();
        QCOMPARE(headers.value("authorization").toString(), QStringLiteral("Bearer ") + rig.token);
        QCOMPARE(headers.value("x-device-id").toString(), rig.deviceId());
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/json"));
    }

    // Each row gives a reply and the text it must raise. Apart from the 503 row they all answer
    // with 200, so the failures come from reading the body.
    void offlinePullFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("raised");
        QTest::newRow("refused without text") << 200 << QJsonObject{{"success", false}}
                                              << "Exception: 服务器返回错误: 未知错误";
        QTest::newRow("refused") << 200 << QJsonObject{{"success", false}, {"message", "维护中"}}
                                 << "Exception: 服务器返回错误: 维护中";
        // For a failed status the body is appended as received, and its message field is not
        // picked out as it is for a refusal.
        QTest::newRow("status") << 503 << QJsonObject{{"message", "busy"}}
                                << "Exception: HTTP请求失败: 503, {\"message\":\"busy\"}";
        // A number sent as text is rejected, not converted, and the error names the field.
        QTest::newRow("total as text")
            << 200 << QJsonObject{{"success", true}, {"data", QJsonObject{{"syncInfo", QJsonObject{{"total", "3"}}}}}}
            << "Exception: 数据格式错误: syncInfo.total";
        QTest::newRow("unreadable time")
            << 200
            << QJsonObject{{"success", true}, {"data", QJsonObject{{"syncInfo", QJsonObject{{"fromTime", "soon"}}}}}}
            << "Exception: 无效的时间格式: soon";
        // One entry that is not an object fails the whole pull; it is not skipped.
        QTest::newRow("a message that is no record")
            << 200 << QJsonObject{{"success", true}, {"data", QJsonObject{{"messages", QJsonArray{1}}}}}
            << "Exception: 数据格式错误: messages";
        // Missing messages and syncInfo are accepted, so an empty data object counts as a
        // successful pull.
        QTest::newRow("no messages") << 200 << QJsonObject{{"success", true}, {"data", QJsonObject()}} << "";
    }
    void offlinePullFailures()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, raised);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // The path contains the device id, which is known only after registration, so the script
        // cannot be set up earlier.
        rig.server.script(QStringLiteral("GET"), QStringLiteral("/api/messages/sync/offline/") + rig.deviceId(), status,
                          body);
        OfflineSyncService service(rig.apiBase(), rig.prefs, rig.http);
        QCOMPARE(raisedText(service.syncOfflineMessages(kSince)), raised);
    }

    // The device is deliberately not registered. The preferences are filled step by step, so each
    // call gets exactly one check further than before.
    void credentialsComeFirst()
    {
        SyncRig rig(server());
        OfflineSyncService service(rig.apiBase(), rig.prefs, rig.http);
        QCOMPARE(raisedText(service.syncOfflineMessages(kSince)), QStringLiteral("Exception: 无法获取设备ID，请先进行设备注册"));
        // A record without id: the offline pull cannot go, the group pull goes without X-Device-Id.
        rig.prefs.setString("server_device_data", "{\"name\":\"x\"}");
        QCOMPARE(raisedText(service.syncOfflineMessages(kSince)), QStringLiteral("Exception: 无法获取设备ID，请先进行设备注册"));
        QCOMPARE(raisedText(service.syncGroupHistory(kSince, "g1")), QStringLiteral("Exception: 未找到认证令牌，请先进行设备注册"));
        // The three failures above must come from the stored credentials alone, before any request
        // goes out.
        QVERIFY(rig.server.requests().isEmpty());

        rig.prefs.setString("auth_token", "t0k3n");
        rig.server.script(QStringLiteral("GET"), QStringLiteral("/api/messages/group/g1"), 200,
                          QJsonObject{{"success", true}, {"messages", QJsonArray{QJsonObject{{"id", "a"}}}}});
        const GroupHistoryResult history = QCoro::waitFor(service.syncGroupHistory(kSince, "g1"));
        QCOMPARE(history.messages.size(), 1);
        // The reply holds nothing but the messages, so the rest are fallbacks: a fixed group name,
        // a total equal to the number of messages (1 here), and no further page.
        QCOMPARE(history.groupName, QStringLiteral("Unknown Group"));
        QCOMPARE(history.pagination.total, 1);
        QVERIFY(!history.pagination.hasMore);
        const QJsonObject request = rig.server.requests().last().toObject();
        QVERIFY(!request.value("headers").toObject().contains("x-device-id"));
        QCOMPARE(request.value("query").toObject().value("limit").toString(), QStringLiteral("200"));
        QCOMPARE(request.value("query").toObject().value("fromTime").toString(), QStringLiteral("2026-03-01T09:30:00.250"));
    }

    void groupHistoryChecksItsReply()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        OfflineSyncService service(rig.apiBase(), rig.prefs, rig.http);
        // The reply has no success field, yet the error is about hasMore, which must be a boolean
        // and not the text "yes".
        rig.server.script(QStringLiteral("GET"), QStringLiteral("/api/messages/group/g1"), 200,
                          QJsonObject{{"messages", QJsonArray()}, {"pagination", QJsonObject{{"hasMore", "yes"}}}});
        QCOMPARE(raisedText(service.syncGroupHistory(kSince, "g1")), QStringLiteral("Exception: 数据格式错误: pagination.hasMore"));
        // A second script for the same path takes over from the first, so one service can be
        // tested against both replies.
        rig.server.script(QStringLiteral("GET"), QStringLiteral("/api/messages/group/g1"), 404, QJsonObject{{"x", 1}});
        QCOMPARE(raisedText(service.syncGroupHistory(kSince, "g1")), QStringLiteral("Exception: HTTP请求失败: 404, {\"x\":1}"));
    }

    void stalledPullsTimeOut()
    {
        // Shortens the time limits to a hundredth, since both pulls have to wait theirs out in
        // full.
        TimeScale::setScaleForTesting(0.01);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // The prefix covers the device pull and the group pull alike. It is set after
        // registration, and only the start of the raised text is checked because the cause is left
        // open.
        rig.server.script(QJsonObject{{"method", "GET"}, {"pathPrefix", "/api/messages/"}, {"action", "stall"}});
        OfflineSyncService service(rig.apiBase(), rig.prefs, rig.http);
        QVERIFY(raisedText(service.syncOfflineMessages(kSince)).startsWith(QStringLiteral("Exception: ")));
        QVERIFY(raisedText(service.syncGroupHistory(kSince, "g1")).startsWith(QStringLiteral("Exception: ")));
    }

    // A missing entry and an unreadable one are kept apart: the first gives an empty result, the
    // second raises an AppError. No registration is needed, as the value is read from the
    // preferences.
    void lastOnlineTime()
    {
        SyncRig rig(server());
        OfflineSyncService service(rig.apiBase(), rig.prefs, rig.http);
        QVERIFY(!service.getLastOnlineTime());
        rig.prefs.setString("last_online_time", "2026-03-01T09:30:00.000");
        QCOMPARE(*service.getLastOnlineTime(), QDateTime::fromString("2026-03-01T09:30:00.000", Qt::ISODateWithMs));
        rig.prefs.setString("last_online_time", "gestern");
        QVERIFY_THROWS_EXCEPTION(AppError, service.getLastOnlineTime());
    }
};

QTEST_GUILESS_MAIN(TestOfflineSyncService)
#include "test_offline_sync_service.moc"
