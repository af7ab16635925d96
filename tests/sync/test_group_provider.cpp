/*
 * Runs a GroupProvider on a fake platform profile against a test server and checks three things:
 * which group is current, which error text an operation leaves, and when the changed signal fires.
 * Tests build a SyncRig, register the device, then build GroupsUnderTest and call start(), which
 * performs the first load. A reply meant for that load has to be scripted before start(); one
 * scripted later only affects the operations that follow. Live updates come in as socket records
 * or server events and can reach the provider through two streams, whose order and timing several
 * tests pin down. Outcomes are read from the provider, the rig's preferences and the server's
 * request list.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "api/device_auth_service.h"
#include "api/group_service.h"
#include "providers/group_provider.h"
#include "support/fake_platform_profile.h"
#include "sync_rig.h"
#include "utils/time_scale.h"

namespace {

const QString kGroups = QStringLiteral("/api/device-auth/groups");

// The order of the members matters: C++ initialises them as declared, and auth takes platform,
// groups takes auth, and provider takes a pointer to groups. Destruction runs in reverse, so the
// provider goes before the services it points to. The rig is held by reference and lends its
// socket and manager as raw pointers, so it must outlive this object; the tests declare it first
// for that reason.
struct GroupsUnderTest
{
    SyncRig &rig;
    FakePlatformProfile platform;
    DeviceAuthService auth;
    GroupService groups;
    GroupProvider provider;

    // The platform facts are filled in the body, after auth has been built with the profile, so
    // they are not yet there while the members are being constructed. They are in place before
    // start() can run.
    explicit GroupsUnderTest(SyncRig &r)
        : rig(r), auth(r.apiBase(), r.prefs, platform, r.http),
          groups(r.apiBase(), auth, r.prefs, r.http, std::chrono::seconds(30)),
          provider(GroupProvider::Services{&r.prefs, &groups, r.socket.get(), r.manager.get()})
    {
        platform.facts = {QStringLiteral("host"), QStringLiteral("PC"), QStringLiteral("6.1"), QStringLiteral("m-1")};
    }

    // Blocks on an event loop until initialize() has finished, so the current group and the stored
    // id can be checked right after it returns.
    void start() { QCoro::waitFor(provider.initialize()); }
    // Gives an empty string when no group is current, which lets a data row state "no current
    // group" as "".
    QString currentId() const
    {
        return provider.currentGroup() ? provider.currentGroup()->value("id").toString() : QString();
    }
    // Needs a current group: unlike currentId(), it dereferences the result without testing it.
    QJsonArray currentDevices() const { return provider.currentGroup()->value("devices").toArray(); }
};

// deviceCount is taken from the list itself, so the two agree: three members give 3, and the
// default empty list gives 0.
QJsonObject groupOf(const QString &id, const QJsonArray &devices = {})
{
    return {{"id", id}, {"name", "group " + id}, {"deviceCount", devices.size()}, {"devices", devices}};
}

// The online state goes under both isOnline and is_online because the two streams do not read the
// same names. Tests that need the streams to disagree write their entries by hand with just one of
// them.
QJsonObject member(const QString &id, bool online, bool current = false)
{
    return {{"id", id}, {"name", id}, {"isOnline", online}, {"is_online", online}, {"isCurrentDevice", current}};
}

// False means either offline or not listed, so a negative check alone does not prove that the
// device is still in the group. The first entry with the id decides.
bool onlineIn(const QJsonArray &devices, const QString &id)
{
    for (const QJsonValue &d : devices)
        if (d.toObject().value("id").toString() == id)
            return d.toObject().value("isOnline").toBool();
    return false;
}

} // namespace

// The request and connect limits scale down with the rest, and a busy
// machine misses them at 0.01.
constexpr double kTestScale = 0.1;

class TestGroupProvider : public SyncTestCase
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each test function and again before each data row, so the
    // full-speed scale set by statusBurstIsDebounced does not carry over into the next test.
    void init() { TimeScale::setScaleForTesting(kTestScale); }

    // "current" is the group the provider should choose, "savedAfter" the id that should then be
    // in the preferences. They differ on purpose in two rows: a fallback choice must not overwrite
    // an id that was already stored.
    void currentGroupAtStart_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("groupCount");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("savedAfter");
        // With no stored id the first listed group is chosen and also written to the preferences.
        QTest::newRow("nothing saved") << "" << 2 << "gA" << "gA";
        QTest::newRow("saved group") << "gB" << 2 << "gB" << "gB";
        // The stored id matches no group, so the first one becomes current, yet "gone" stays in
        // the preferences.
        QTest::newRow("saved group was left") << "gone" << 2 << "gA" << "gone";
        QTest::newRow("no groups") << "gB" << 0 << "" << "gB";
    }
    void currentGroupAtStart()
    {
        QFETCH(QString, saved);
        QFETCH(int, groupCount);
        QFETCH(QString, current);
        QFETCH(QString, savedAfter);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        // For an empty "saved" the key is left out altogether, so that row covers a missing entry
        // and not an empty one.
        if (!saved.isEmpty())
            rig.prefs.setString(QStringLiteral("current_group_id"), saved);
        QJsonArray groups;
        // The groups have different sizes so that the device total shows which one was counted: gA
        // has none, gB has three, one of them offline.
        if (groupCount > 0)
            groups = {groupOf("gA"), groupOf("gB", {member("x", true), member("y", false), member("z", true)})};
        rig.server.script(QStringLiteral("GET"), kGroups, 200, QJsonObject{{"success", true}, {"groups", groups}});
        GroupsUnderTest t(rig);
        t.start();
        QCOMPARE(t.currentId(), current);
        QCOMPARE(rig.prefs.getString(QStringLiteral("current_group_id")).value_or(QString()), savedAfter);
        QCOMPARE(t.provider.groups()->size(), groupCount);
        // The total follows the current group and not the whole list, and it includes offline
        // devices: gB gives 3 although y is offline. With gA current, or no group at all, it is 0.
        QCOMPARE(t.provider.totalDevicesCount(), current == "gB" ? 3 : 0);
        QVERIFY(!t.provider.errorMessage());
    }

    // Against the server's own groups: create, rename, leave.
    void operationsKeepTheCurrentGroup()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        GroupsUnderTest t(rig);
        t.start();
        // No group reply is scripted here, so the group that came with the registration is the one
        // loaded and chosen.
        QCOMPARE(t.currentId(), rig.groupId());

        // Creating a group also switches to it: both the current id and the stored id must move
        // away from the registered group.
        QVERIFY(QCoro::waitFor(t.provider.createGroup(QStringLiteral("第二组"))));
        const QString second = t.currentId();
        QVERIFY(second != rig.groupId());
        QCOMPARE(rig.prefs.getString(QStringLiteral("current_group_id")), second);
        QCOMPARE(t.provider.groups()->size(), 2);

        rig.server.script(QJsonObject{{"method", "PUT"}, {"path", "/api/device-auth/rename-group"}, {"action", "pass"}});
        QVERIFY(QCoro::waitFor(t.provider.renameGroup(second, QStringLiteral("新名字"))));
        // Read through currentGroup() because the new name has to reach the provider's current
        // group, not just the server.
        QCOMPARE(t.provider.currentGroup()->value("name").toString(), QStringLiteral("新名字"));

        // Leaving the current group makes the remaining one current; leaving
        // the last one leaves none, with the stored id as it was.
        QVERIFY(QCoro::waitFor(t.provider.leaveGroup(second)));
        QCOMPARE(t.currentId(), rig.groupId());
        QCOMPARE(rig.prefs.getString(QStringLiteral("current_group_id")), rig.groupId());
        QVERIFY(QCoro::waitFor(t.provider.leaveGroup(rig.groupId())));
        QVERIFY(!t.provider.currentGroup());
        QCOMPARE(t.provider.totalDevicesCount(), 0);
        QCOMPARE(rig.prefs.getString(QStringLiteral("current_group_id")), rig.groupId());
    }

    // Each row pairs an operation with the one scripted reply that makes it fail. The script is
    // handed to the server as it stands, which is why the stalling row can carry an action in
    // place of a status and body.
    void errorTexts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("text");   // exact, or a prefix ending in ": Exception: "
        const QJsonObject refused{{"success", false}};
        auto reply = [](const char *method, const char *path, int status, const QJsonObject &body) {
            return QJsonObject{{"method", method}, {"path", path}, {"status", status}, {"body", body}};
        };
        // The group service raises on a refusal, so its text follows the holder's.
        QTest::newRow("join refused") << "join" << reply("POST", "/api/device-auth/join-group", 200, refused)
                                      << "加入群组失败: Exception: 加入群组失败";
        QTest::newRow("join refused, with text")
            << "join"
            << reply("POST", "/api/device-auth/join-group", 200, QJsonObject{{"success", false}, {"message", "邀请码无效"}})
            << "加入群组失败: Exception: 邀请码无效";
        // A stalled or failed request has a cause whose wording is left open, so these rows give
        // just the prefix.
        QTest::newRow("join stalls") << "join"
                                     << QJsonObject{{"method", "POST"}, {"path", "/api/device-auth/join-group"},
                                                    {"action", "stall"}}
                                     << "加入群组失败: Exception: ";
        QTest::newRow("create fails") << "create" << reply("POST", "/api/device-auth/create-group", 500, refused)
                                      << "创建群组失败: Exception: ";
        // A refused leave, device removal, device rename or load gives the bare text, with no
        // "Exception: " part. Join and group rename differ: theirs carries the message raised
        // below the provider.
        QTest::newRow("leave refused") << "leave" << reply("POST", "/api/device-auth/leave-group", 200, refused)
                                       << "退出群组失败";
        QTest::newRow("remove refused") << "remove" << reply("DELETE", "/api/device-auth/remove-device", 200, refused)
                                        << "移除设备失败";
        QTest::newRow("rename device refused")
            << "renameDevice" << reply("PUT", "/api/device-auth/rename-device", 200, refused) << "设备重命名失败";
        QTest::newRow("rename group refused")
            << "renameGroup" << reply("PUT", "/api/device-auth/rename-group", 200, refused)
            << "重命名群组失败: Exception: 群组重命名失败";
        QTest::newRow("load refused") << "load" << reply("GET", "/api/device-auth/groups", 200, refused)
                                      << "加载群组失败";
        QTest::newRow("load fails") << "load" << reply("GET", "/api/device-auth/groups", 500, refused)
                                    << "加载群组失败: Exception: ";
    }
    void errorTexts()
    {
        QFETCH(QString, operation);
        QFETCH(QJsonObject, script);
        QFETCH(QString, text);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        GroupsUnderTest t(rig);
        t.start();
        // Scripted after start(), so the first load succeeds and there is a loaded group whose
        // survival can be checked at the end.
        rig.server.script(script);
        // Starts as true so that an operation which never assigned it would fail the check below.
        // Loading yields no result here and is left out of that check.
        bool result = true;
        if (operation == "join")
            result = QCoro::waitFor(t.provider.joinGroup(QStringLiteral("ABCDEFGH")));
        else if (operation == "create")
            result = QCoro::waitFor(t.provider.createGroup(QStringLiteral("x")));
        else if (operation == "leave")
            result = QCoro::waitFor(t.provider.leaveGroup(rig.groupId()));
        else if (operation == "remove")
            result = QCoro::waitFor(t.provider.removeDevice(rig.groupId(), QStringLiteral("d2")));
        else if (operation == "renameDevice")
            result = QCoro::waitFor(t.provider.renameDevice(QStringLiteral("y")));
        else if (operation == "renameGroup")
            result = QCoro::waitFor(t.provider.renameGroup(rig.groupId(), QStringLiteral("y")));
        else
            QCoro::waitFor(t.provider.loadGroups());
        if (operation != "load")
            QVERIFY(!result);
        const QString message = t.provider.errorMessage().value_or(QString());
        // The ending of the expected text selects the comparison. "创建群组失败: Exception: " is a
        // prefix, and the message must be longer than it, so an empty cause fails. "加入群组失败:
        // Exception: 加入群组失败" does not end that way and must match exactly.
        if (text.endsWith(QStringLiteral("Exception: ")))
            QVERIFY2(message.startsWith(text) && message.size() > text.size(), qPrintable(message));
        else
            QCOMPARE(message, text);
        // A failed load keeps what was loaded before.
        QCOMPARE(t.currentId(), rig.groupId());
        QVERIFY(t.provider.groups());
    }

    // A failed join leaves its text in errorMessage(). The member look-up that follows fails as
    // well, but it reports this through its result alone and must neither clear nor replace the
    // join's text.
    void lookUpsDoNotClearTheError()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        GroupsUnderTest t(rig);
        t.start();
        rig.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/join-group"), 200,
                          QJsonObject{{"success", false}}, 0, 1);
        QVERIFY(!QCoro::waitFor(t.provider.joinGroup(QStringLiteral("ABCDEFGH"))));
        rig.server.script(QStringLiteral("GET"), kGroups + "/" + rig.groupId() + "/devices", 200,
                          QJsonObject{{"success", false}});
        QVERIFY(!QCoro::waitFor(t.provider.getGroupMembers(rig.groupId())));
        QCOMPARE(t.provider.errorMessage(), QStringLiteral("加入群组失败: Exception: 加入群组失败"));
        // A look-up still works while an error is standing; the group asked for comes back with
        // its own id.
        const auto details = QCoro::waitFor(t.provider.getGroupDetails(rig.groupId()));
        QCOMPARE(details->value("id").toString(), rig.groupId());
    }

    // A burst of status records on the device stream gives one notification,
    // 100 ms after the last of them.
    void statusBurstIsDebounced()
    {
        // Real time is needed because the test measures the delay. At the 0.1 set by init() the
        // 100 ms would shrink to 10 ms, too little to tell from scheduling noise.
        TimeScale::setScaleForTesting(1.0);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        rig.server.script(QStringLiteral("GET"), kGroups, 200,
                          QJsonObject{{"success", true},
                                      {"groups", QJsonArray{groupOf("gA", {member("me", true, true), member("d2", false)})}}});
        GroupsUnderTest t(rig);
        t.start();
        // Attached after start(), so notifications from the first load are not counted.
        QSignalSpy changes(&t.provider, &GroupProvider::changed);
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        for (int i = 0; i < 5; ++i) {
            // The records alternate: i = 0, 2 and 4 list d2 as online, i = 1 and 3 list nobody,
            // which would put it offline. The last record wins, so d2 must end online, having
            // started offline.
            const QJsonArray listed = i % 2 == 0 ? QJsonArray{QJsonObject{{"id", "d2"}, {"isOnline", true}}} : QJsonArray{};
            // The record is given straight to the socket, and the rig is not connected, so only
            // the device stream takes part and no immediate notification from the manager's stream
            // can blur the count.
            rig.socket->handleWebSocketManagerMessage(
                {{"type", "online_devices"}, {"data", QJsonObject{{"devices", listed}}}});
            // Taken at the record itself: the wait after it may run long.
            last = clock.elapsed();
            // A gap of 10 ms is well under the 100 ms delay, so each record should arrive while
            // the previous one is still pending and push the notification back.
            QTest::qWait(10);
        }
        // On a slow machine the signal may already have come during the loop. Waiting then would
        // look for a second one and time out, so the count is tested first.
        QVERIFY(changes.size() > 0 || changes.wait(5000));
        const qint64 notified = clock.elapsed();
        // Not before 100 ms after the last record (less a coarse timer's 5 %).
        QVERIFY2(notified - last >= 90, qPrintable(QString::number(notified - last)));
        // Twice the delay again, so that a second notification for the same burst would have time
        // to show up.
        QTest::qWait(200);
        QCOMPARE(changes.size(), 1);
        QVERIFY(onlineIn(t.currentDevices(), "d2"));
        // No record ever lists "me"; it stays online because it is marked as the current device.
        QVERIFY(onlineIn(t.currentDevices(), "me"));
    }

    // One server "online_devices" event reaches both streams. The
    // connection's own stream is handled first (listed devices take
    // isOnline or is_online, at once), then the device stream's rules apply
    // (isOnline only, unlisted devices offline, debounced). In the other
    // order "b" would end online.
    void oneServerEventBothStreamsInOrder()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        rig.server.script(QStringLiteral("GET"), kGroups, 200,
                          QJsonObject{{"success", true},
                                      {"groups", QJsonArray{groupOf("gA", {member("me", true, true), member("b", false),
                                                                           member("c", true)})}}});
        QVERIFY(rig.connect());
        GroupsUnderTest t(rig);
        t.start();
        // The state of b is stored at each notification, since the final state alone would not
        // show which stream was handled first.
        QList<bool> bWhenNotified;
        QObject::connect(&t.provider, &GroupProvider::changed, &t.provider,
                         [&] { bWhenNotified << onlineIn(t.currentDevices(), "b"); });
        // The entry for b carries is_online but no isOnline. The connection's stream accepts that
        // and puts b online; the device stream does not see it and puts b offline again. That
        // gives the expected sequence true, false.
        rig.server.emitEvent(QStringLiteral("online_devices"),
                             {QJsonObject{{"devices", QJsonArray{QJsonObject{{"id", "b"}, {"is_online", true}}}}}},
                             rig.deviceId());
        QTRY_COMPARE(bWhenNotified.size(), 2);
        // One second at the 0.1 scale, enough for an unwanted third notification to appear before
        // the list is compared.
        QTest::qWait(TimeScale::scaledMs(10'000));
        QCOMPARE(bWhenNotified, (QList<bool>{true, false}));
        const QJsonArray devices = t.currentDevices();
        // The event lists neither "me" nor c, and both began online. Only c goes offline, because
        // "me" is the current device.
        QVERIFY(onlineIn(devices, "me"));
        QVERIFY(!onlineIn(devices, "b"));
        QVERIFY(!onlineIn(devices, "c"));
    }

    void groupStatusFromBothStreams()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        rig.server.script(QStringLiteral("GET"), kGroups, 200,
                          QJsonObject{{"success", true},
                                      {"groups", QJsonArray{groupOf("gA", {member("me", true, true), member("b", false)})}}});
        QVERIFY(rig.connect());
        GroupsUnderTest t(rig);
        t.start();
        QSignalSpy changes(&t.provider, &GroupProvider::changed);
        // The payload claims that the current device is offline, under both names, and that b is
        // online. Only the claim about b may take effect.
        const QJsonObject payload{
            {"groupId", "gA"},
            {"devices", QJsonArray{member("me", false, true), QJsonObject{{"id", "b"}, {"isOnline", true}}}}};
        rig.server.emitEvent(QStringLiteral("group_devices_status"), {payload}, rig.deviceId());
        QTRY_VERIFY(changes.size() >= 1);
        QTest::qWait(TimeScale::scaledMs(20'000));
        // The manager's stream notifies at once; the device stream then finds
        // nothing changed and adds no notification and no activity update.
        QCOMPARE(changes.size(), 1);
        QVERIFY(onlineIn(t.currentDevices(), "b"));
        QVERIFY(onlineIn(t.currentDevices(), "me"));
        QCOMPARE(rig.sent("device_activity_update").size(), 0);

        // The same payload again changes no device, yet the count must rise from 1 to 2.
        rig.server.emitEvent(QStringLiteral("group_devices_status"), {payload}, rig.deviceId());
        QTest::qWait(TimeScale::scaledMs(20'000));
        QCOMPARE(changes.size(), 2); // the manager's stream notifies every time
        QCOMPARE(rig.sent("device_activity_update").size(), 0);
    }

    void deviceJoiningTwiceIsListedOnce()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        rig.server.script(QStringLiteral("GET"), kGroups, 200,
                          QJsonObject{{"success", true},
                                      {"groups", QJsonArray{groupOf("gA", {member("me", true, true), member("d2", true)})}}});
        QVERIFY(rig.connect());
        GroupsUnderTest t(rig);
        t.start();
        // Counted after start() so that the reloads are measured relative to the first load,
        // however many requests that took.
        const int loads = static_cast<int>(rig.server.requests(kGroups).size());
        QSignalSpy changes(&t.provider, &GroupProvider::changed);
        // The device record has no online state and only an "id", so the checks below show what
        // the provider adds itself: a deviceId equal to the id, isOnline as true, and the joinedAt
        // taken from the outer record.
        const QJsonObject joined{{"group", QJsonObject{{"id", "gA"}, {"deviceCount", 3}}},
                                 {"device", QJsonObject{{"id", "d9"}, {"name", "新设备"}, {"type", "Mac电脑"}}},
                                 {"joinedAt", "2026-03-01T09:00:00.000"}};
        rig.server.emitEvent(QStringLiteral("device_joined_group"), {joined}, rig.deviceId());
        QTRY_COMPARE(t.currentDevices().size(), 3);
        // Index 2 because the new device is appended after the two loaded ones.
        const QJsonObject entry = t.currentDevices().at(2).toObject();
        QCOMPARE(entry.value("deviceId").toString(), QStringLiteral("d9"));
        QCOMPARE(entry.value("id").toString(), QStringLiteral("d9"));
        QCOMPARE(entry.value("isOnline").toBool(), true);
        QCOMPARE(entry.value("joinedAt").toString(), QStringLiteral("2026-03-01T09:00:00.000"));
        QVERIFY(changes.size() >= 1);

        // The same device again, and a device the server listed under "id".
        rig.server.emitEvent(QStringLiteral("device_joined_group"), {joined}, rig.deviceId());
        // d2 came with the loaded group and has an "id" but no deviceId, so the duplicate check
        // must also match on that name. Otherwise the list would grow to 4.
        QJsonObject again = joined;
        again.insert("device", QJsonObject{{"id", "d2"}, {"name", "d2"}});
        rig.server.emitEvent(QStringLiteral("device_joined_group"), {again}, rig.deviceId());
        QTest::qWait(TimeScale::scaledMs(5'000));
        QCOMPARE(t.currentDevices().size(), 3);
        // One reload a second after each event.
        QTRY_COMPARE(rig.server.requests(kGroups).size(), loads + 3);
    }

    // The sidebar counts the listed group's devices when it is notified, so
    // the listed group holds the new device by the first notification.
    void listedGroupCountsTheNewDeviceWhenNotified_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("status of the group") << QStringLiteral("group_devices_status");
        QTest::newRow("device joined") << QStringLiteral("device_joined_group");
    }
    // Both events must bring the listed group from one device to two. They take different routes
    // there: the status event replaces the picture with a full device list, while the join event
    // names just the newcomer.
    void listedGroupCountsTheNewDeviceWhenNotified()
    {
        QFETCH(QString, event);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        rig.server.script(QStringLiteral("GET"), kGroups, 200,
                          QJsonObject{{"success", true}, {"groups", QJsonArray{groupOf("gA", {member("me", true, true)})}}});
        QVERIFY(rig.connect());
        GroupsUnderTest t(rig);
        t.start();
        // Sizes are taken inside the handler. Reading the list afterwards would also pass if the
        // provider notified first and updated it later.
        QList<qsizetype> listedWhenNotified;
        QObject::connect(&t.provider, &GroupProvider::changed, &t.provider, [&] {
            // This reads the entry in groups(), not currentGroup(), because the two are separate
            // views and the last check covers the other one.
            listedWhenNotified << t.provider.groups()->at(0).toObject().value("devices").toArray().size();
        });
        const QJsonObject payload =
            event == QLatin1String("device_joined_group")
                ? QJsonObject{{"group", QJsonObject{{"id", "gA"}, {"deviceCount", 2}}},
                              {"device", QJsonObject{{"id", "d2"}, {"name", "Laptop"}}}}
                : QJsonObject{{"groupId", "gA"}, {"devices", QJsonArray{member("me", true, true), member("d2", true)}}};
        rig.server.emitEvent(event, {payload}, rig.deviceId());
        QTRY_VERIFY(!listedWhenNotified.isEmpty());
        // Only the first notification is compared, as more may follow from the other stream or a
        // reload; a 1 here would mean it was sent too early.
        QCOMPARE(listedWhenNotified.first(), 2);
        QCOMPARE(t.currentDevices().size(), 2);
    }
};

// Starts a core application without a GUI, which supplies the event loop that the waits need. The
// moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestGroupProvider)
#include "test_group_provider.moc"
