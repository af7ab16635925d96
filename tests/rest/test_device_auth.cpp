// Registration, the credentials, the profile and group devices with their
// online marks, leaving a group and logging out.
#include <QtTest>

#include "api/chat_service.h"
#include "api/device_auth_service.h"
#include "models/device_record.h"
#include "rest_fixture.h"
#include "utils/time_scale.h"

class TestDeviceAuth : public QObject
{
    Q_OBJECT
    RestFixture fx;

    // Built anew by each test, by default on the fixture's server. A test that needs a second
    // server passes another base while the preferences stay shared, which is what the credential
    // test relies on.
    DeviceAuthService service(const QString &base = QString())
    {
        return DeviceAuthService(base.isEmpty() ? fx.apiBase() : base, *fx.preferences, fx.platform, fx.http);
    }

    // Gives the requests as a list of paths in the order of the record, so a test can pin both
    // which calls were made and which came first.
    QStringList pathsInOrder()
    {
        QStringList paths;
        for (const QJsonValue &r : fx.requests())
            paths << r.toObject().value("path").toString();
        return paths;
    }

private Q_SLOTS:
    void init() { fx.reset(); }
    // Runs after a failed test as well. Without it a scale set by registrationFailures would carry
    // over into the tests that follow.
    void cleanup() { TimeScale::setScaleForTesting(1.0); }

    void registrationStoresTokenAndDevice()
    {
        DeviceAuthService auth = service();
        const QJsonObject reply = await(auth.registerDevice());
        QCOMPARE(reply.value("success").toBool(), true);
        QVERIFY(reply.value("group").isObject());
        // The health check has to come first. The comparison is exact, so a third request would
        // fail as well.
        QCOMPARE(pathsInOrder(), (QStringList{"/api/health", "/api/device-auth/register"}));
        QCOMPARE(fx.preferences->getString(QStringLiteral("auth_token")), reply.value("token").toString());
        // The id is read back through the service, which shows that the device record was stored
        // and can be parsed, not just that it was received.
        QCOMPARE(await(auth.getServerDeviceId()), reply.value("device").toObject().value("id").toString());
        QVERIFY(await(auth.isLoggedIn()));
        // What the server knows: this device as it described itself.
        const QJsonObject device = fx.server.state().value("devices").toObject().begin()->toObject();
        QCOMPARE(device.value("platform").toString(), QStringLiteral("Linux 6.1.0-test"));
        QCOMPARE(device.value("type").toString(), QStringLiteral("Linux电脑"));
    }

    // No part of the token reaches the console, on success or failure.
    void tokenNeverReachesTheConsole()
    {
        // A made-up value of known spelling, so that the console can be searched for pieces of it.
        // It has 27 characters, which gives 22 overlapping pieces of six.
        const QString token = QStringLiteral("tok-9f8e7d6c5b4a3210-secret");
        // The real server would choose its own token; a scripted reply makes the service store
        // this one.
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"), 200,
                         QJsonObject{{"success", true}, {"token", token}, {"device", QJsonObject{{"id", "dev_1"}}}});
        DeviceAuthService auth = service();
        await(auth.registerDevice());
        await(auth.getAuthToken());
        // The raised text is dropped, because this step is about the console lines that the call
        // leaves behind.
        raisedBy(auth.getProfile());
        // Scripts for the same route would otherwise pile up, and the next answer has to come from
        // the new one.
        fx.server.clearScripts();
        // A reply with status 200 that is no JSON but contains the token: the failure to read it
        // must not print the body.
        fx.server.script(QJsonObject{
            {"method", "POST"}, {"path", "/api/device-auth/register"}, {"status", 200}, {"raw", "token=" + token}});
        raisedBy(auth.registerDevice());
        // Refused registrations: neither the failure lines nor the raised
        // text carry the body's token.
        QStringList raised;
        fx.server.clearScripts();
        // This refusal is an object, so its text may be shown with the token masked. The 403 below
        // is plain text, where there is no field to mask.
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"), 500,
                         QJsonObject{{"success", false}, {"token", token}, {"error", "busy"}});
        raised << raisedBy(auth.registerDevice());
        fx.server.clearScripts();
        fx.server.script(QJsonObject{
            {"method", "POST"}, {"path", "/api/device-auth/register"}, {"status", 403}, {"raw", "token=" + token}});
        raised << raisedBy(auth.registerDevice());
        // Shows that the body was repeated with stars in place of the token. A message that
        // dropped the body would pass the search below without proving the masking.
        QVERIFY2(raised[0].contains(QStringLiteral("\"token\":\"***\"")), qPrintable(raised[0]));
        await(auth.logout());
        // Makes sure the response line was printed at all, since an empty console would pass the
        // search for pieces too.
        QVERIFY(fx.consoleContains(QStringLiteral("设备注册响应内容: {")));
        for (const QString &text : raised) {
            // The sliding window catches shortened tokens as well. A line with just the first ten
            // characters would fail at the first piece, where a search for the whole token would
            // miss it.
            for (int i = 0; i + 6 <= token.size(); ++i)
                QVERIFY2(!text.contains(token.mid(i, 6)), qPrintable(text));
        }
        for (const QString &line : fx.console) {
            for (int i = 0; i + 6 <= token.size(); ++i)
                QVERIFY2(!line.contains(token.mid(i, 6)), qPrintable(line));
        }
    }

    // The old token goes only once the server has been reached.
    void unreachableServerKeepsTheOldToken()
    {
        fx.preferences->setString(QStringLiteral("auth_token"), QStringLiteral("old"));
        // A 500 on the health route counts as not reached, in contrast to the 404 in the next
        // test.
        fx.server.script(QStringLiteral("GET"), QStringLiteral("/api/health"), 500);
        DeviceAuthService auth = service();
        QCOMPARE(raisedBy(auth.registerDevice()),
                 QStringLiteral("注册失败: Exception: 无法连接到服务器，请检查网络连接"));
        QCOMPARE(fx.preferences->getString(QStringLiteral("auth_token")), QStringLiteral("old"));
        // The registration request must not follow, so the failure happens before the point at
        // which the old token is given up.
        QCOMPARE(pathsInOrder(), QStringList{"/api/health"});
    }

    void healthAnswered404CountsAsReachable()
    {
        fx.server.script(QStringLiteral("GET"), QStringLiteral("/api/health"), 404);
        DeviceAuthService auth = service();
        // A 404 still proves that something answered at the address, so the check passes and the
        // registration goes ahead.
        QVERIFY(await(auth.testNetworkConnection()));
        QVERIFY(await(auth.registerDevice()).contains("token"));
    }

    // The token is gone in all four rows, because in each the health check succeeds first and the
    // registration fails afterwards. The texts differ by cause. In the first row the body "boom"
    // is replaced by its length, 4 bytes.
    void registrationFailures_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("raised");
        QTest::addColumn<bool>("tokenRemoved");
        // A body that is not JSON is not repeated, to the user or the console.
        QTest::newRow("refused with 500") << QJsonObject{{"status", 500}, {"raw", "boom"}}
                                          << QStringLiteral("注册失败: Exception: 设备注册失败: <非JSON对象响应，4 字节>")
                                          << true;
        // A good status with an unreadable body gets a text of its own, without the prefix that
        // the refusal above carries.
        QTest::newRow("success that is not JSON")
            << QJsonObject{{"status", 200}, {"raw", "<html>"}} << QStringLiteral("服务器响应格式错误") << true;
        QTest::newRow("connection cut") << QJsonObject{{"action", "close"}}
                                        << QStringLiteral("无法连接到服务器，请检查网络连接") << true;
        // The scripted server accepts the request and does not answer, so the call ends by its own
        // time limit.
        QTest::newRow("slower than 30 s")
            << QJsonObject{{"action", "stall"}} << QStringLiteral("网络请求超时，请检查网络连接") << true;
    }

    void registrationFailures()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, raised);
        QFETCH(bool, tokenRemoved);
        // Shrinks time for the stalled row, whose 30 seconds would otherwise pass in full; the
        // other rows do not depend on it.
        TimeScale::setScaleForTesting(0.01);
        // An old token has to be there first, or its removal could not be observed.
        fx.preferences->setString(QStringLiteral("auth_token"), QStringLiteral("old"));
        // The rows describe just the answer. Method and path are added here to the fetched copy,
        // and the health route stays unscripted so that it succeeds.
        script.insert("method", "POST");
        script.insert("path", "/api/device-auth/register");
        fx.server.script(script);
        DeviceAuthService auth = service();
        QCOMPARE(raisedBy(auth.registerDevice()), raised);
        QCOMPARE(!fx.preferences->contains(QStringLiteral("auth_token")), tokenRemoved);
        QVERIFY(fx.consoleContains(QStringLiteral("注册失败详细信息: ")));
    }

    // A reply without a token is still a success for the caller. The device id is stored, but the
    // login check says no, so the two must not be taken for the same thing.
    void registrationWithoutTokenStaysLoggedOut()
    {
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"), 200,
                         QJsonObject{{"success", true}, {"device", QJsonObject{{"id", "dev_7"}}}});
        DeviceAuthService auth = service();
        QCOMPARE(await(auth.registerDevice()).value("success").toBool(), true);
        QVERIFY(!await(auth.isLoggedIn()));
        QCOMPARE(await(auth.getServerDeviceId()), QStringLiteral("dev_7"));
        QVERIFY(fx.consoleContains(QStringLiteral("保存认证令牌失败，但注册成功: ")));
    }

    // The limit is 15 minutes and exclusive: 14:59, or 899 seconds, is online and 900 seconds is
    // not. Missing and unreadable times count as offline.
    void onlineRule_data()
    {
        QTest::addColumn<QJsonValue>("lastActivity");
        QTest::addColumn<bool>("online");
        // A fixed local time, the same as in the test function below; the two have to be changed
        // together.
        const QDateTime now(QDate(2030, 5, 1), QTime(12, 0, 0));
        // Writes a time without a zone, such as 2030-05-01T11:45:01.000 for the first row, which
        // must then be read as local time.
        const auto local = [](const QDateTime &t) { return QJsonValue(t.toString(Qt::ISODateWithMs)); };
        QTest::newRow("14:59 ago") << local(now.addSecs(-(14 * 60 + 59))) << true;
        QTest::newRow("exactly 15 min ago") << local(now.addSecs(-15 * 60)) << false;
        // A time ahead of the clock counts as online, so a device whose clock runs fast is not
        // shown as gone.
        QTest::newRow("in the future") << local(now.addSecs(3600)) << true;
        QTest::newRow("missing") << QJsonValue() << false;
        QTest::newRow("unreadable") << QJsonValue(QStringLiteral("yesterday")) << false;
        // The text is in UTC and marked as such. Read as local time it would be off by the zone's
        // distance, and the row could fail outside UTC.
        QTest::newRow("with zone") << QJsonValue(now.toUTC().addSecs(-60).toString(Qt::ISODateWithMs)) << true;
    }

    void onlineRule()
    {
        QFETCH(QJsonValue, lastActivity);
        QFETCH(bool, online);
        // The current time is a parameter, so the edge at exactly 15 minutes can be tested without
        // a race against the clock.
        QCOMPARE(DeviceRecord::isOnline(lastActivity, QDateTime(QDate(2030, 5, 1), QTime(12, 0, 0))), online);
    }

    void profileMarksDevices()
    {
        fx.loginLocally();
        // One minute and one hour lie well to either side of the limit, so the time the test takes
        // cannot move a device across it. The real clock is used because getProfile takes no time.
        const QString recent = QDateTime::currentDateTime().addSecs(-60).toString(Qt::ISODateWithMs);
        const QString old = QDateTime::currentDateTime().addSecs(-3600).toString(Qt::ISODateWithMs);
        // The scripted profile repeats the device "me" inside its group with the same old
        // activity, so the two places can be compared.
        fx.server.script(
            QStringLiteral("GET"), QStringLiteral("/api/device-auth/profile"), 200,
            QJsonObject{{"success", true},
                        {"device", QJsonObject{{"id", "me"}, {"lastActivity", old}}},
                        {"groups",
                         QJsonArray{QJsonObject{{"id", "g"},
                                                {"devices",
                                                 QJsonArray{QJsonObject{{"id", "me"}, {"lastActivity", old}},
                                                            QJsonObject{{"id", "peer"}, {"lastActivity", recent}},
                                                            QJsonObject{{"id", "silent"}}}}}}}});
        DeviceAuthService auth = service();
        const QJsonObject profile = await(auth.getProfile());
        const QJsonObject device = profile.value("device").toObject();
        QCOMPARE(device.value("isCurrentDevice").toBool(), true);
        // The device that asks is online by definition, although its activity is an hour old. Its
        // entry in the group follows the ordinary rule and is offline, as checked below.
        QCOMPARE(device.value("isOnline").toBool(), true);
        const QJsonArray devices = profile.value("groups").toArray().first().toObject().value("devices").toArray();
        QCOMPARE(devices.at(0).toObject().value("isCurrentDevice").toBool(), true);
        QCOMPARE(devices.at(0).toObject().value("isOnline").toBool(), false);
        // The mark depends on the id matching the profile's own device, so recent activity alone
        // does not earn it.
        QCOMPARE(devices.at(1).toObject().value("isCurrentDevice").toBool(), false);
        QCOMPARE(devices.at(1).toObject().value("isOnline").toBool(), true);
        // The third device has no activity at all, which leads to offline and not to an error.
        QCOMPARE(devices.at(2).toObject().value("isOnline").toBool(), false);
        // The stored record is the server's, without the client's marks.
        QCOMPARE(await(auth.getServerDeviceId()), QStringLiteral("me"));
        // Marks written into the record would go stale and be read back later as if the server had
        // sent them.
        QVERIFY(!fx.preferences->getString(QStringLiteral("server_device_data"))->contains(QStringLiteral("isOnline")));
    }

    // This reply does not say which device is asking, so the mark comes from the stored record.
    // The second half removes that record and expects the mark to disappear.
    void groupDevicesMarkTheStoredDevice()
    {
        const QJsonObject me = fx.loginLocally();
        const QString groupId = me.value("group").toObject().value("id").toString();
        DeviceAuthService auth = service();
        QJsonArray devices = await(auth.getGroupDevices(groupId)).value("devices").toArray();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().toObject().value("isCurrentDevice").toBool(), true);
        QCOMPARE(devices.first().toObject().value("isOnline").toBool(), true);

        // The token stays, so the call itself still succeeds; a missing record costs just the
        // mark.
        fx.preferences->remove(QStringLiteral("server_device_data"));
        devices = await(auth.getGroupDevices(groupId)).value("devices").toArray();
        QCOMPARE(devices.first().toObject().value("isCurrentDevice").toBool(), false);
    }

    // The reset in init leaves no login, and each of these calls has to stop before it reaches the
    // network.
    void callsWithoutTokenSendNothing()
    {
        DeviceAuthService auth = service();
        QCOMPARE(raisedBy(auth.getProfile()), QStringLiteral("未登录，无法获取设备资料"));
        QCOMPARE(raisedBy(auth.getGroupDevices(QStringLiteral("g"))), QStringLiteral("未登录，无法获取群组设备"));
        QCOMPARE(raisedBy(auth.leaveGroup(QStringLiteral("g"))), QStringLiteral("未登录，无法离开群组"));
        // Unlike the three calls before it, logout does not raise. It reports the missing token in
        // its result, so a caller has to look at "success".
        QCOMPARE(await(auth.logout()),
                 (QJsonObject{{"success", false}, {"message", QStringLiteral("未找到认证令牌")}}));
        QVERIFY(fx.requests().isEmpty());
    }

    void failureStatusesRaiseWithTheBody()
    {
        // A token is needed first. Without it the calls would stop at the login check and the
        // scripted 500 would not be seen.
        fx.loginLocally();
        DeviceAuthService auth = service();
        // The prefix covers the profile, the group devices and the leaving, so one script serves
        // the three checks.
        fx.server.script(QJsonObject{{"pathPrefix", "/api/device-auth/"}, {"status", 500}, {"raw", "down"}});
        QCOMPARE(raisedBy(auth.getProfile()), QStringLiteral("获取资料失败: down"));
        QCOMPARE(raisedBy(auth.getGroupDevices(QStringLiteral("g"))), QStringLiteral("获取群组设备失败: down"));
        QCOMPARE(raisedBy(auth.leaveGroup(QStringLiteral("g"))), QStringLiteral("离开群组失败: down"));
        // The console line wraps the raised text in its own prefix, which is why the failure is
        // named twice.
        QVERIFY(fx.consoleContains(QStringLiteral("获取设备资料失败: Exception: 获取资料失败: down")));
    }

    // An empty script in the first row means the test server's ordinary answer. The others show
    // that logout turns each failure into a result with a message and does not raise.
    void logoutResults_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QJsonObject>("result");
        QTest::newRow("server logout") << QJsonObject() << QJsonObject{{"success", true}, {"message", "登出成功"}};
        QTest::newRow("401") << QJsonObject{{"status", 401}, {"body", QJsonObject{{"success", false}}}}
                             << QJsonObject{{"success", false}, {"message", "HTTP错误: 401"}};
        // The status is good but the body says no. The server's own message is passed on, while
        // the 401 above gets a text made from the status.
        QTest::newRow("refused by the server")
            << QJsonObject{{"status", 200}, {"body", QJsonObject{{"success", false}, {"message", "no"}}}}
            << QJsonObject{{"success", false}, {"message", "no"}};
        // The expected message ends at a colon, because what follows is the network error's text.
        // The test recognises this ending and compares just that far.
        QTest::newRow("connection cut") << QJsonObject{
            {"action", "close"}} << QJsonObject{{"success", false}, {"message", "网络请求失败: Exception: 连接失败: "}};
    }

    void logoutResults()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QJsonObject, result);
        fx.loginLocally();
        if (!script.isEmpty()) {
            // Added to the row's copy, so the table needs to state no more than what the server
            // answers.
            script.insert("method", "POST");
            script.insert("path", "/api/device-auth/logout");
            fx.server.script(script);
        }
        DeviceAuthService auth = service();
        QJsonObject got = await(auth.logout());
        // Shortens the received message to the length of the expected one. The other rows skip
        // this and are compared in full.
        if (result.value("message").toString().endsWith(QStringLiteral("连接失败: ")))
            got.insert("message", got.value("message").toString().left(result.value("message").toString().size()));
        QCOMPARE(got, result);
        // Logging out at the server changes nothing here.
        QVERIFY(await(auth.isLoggedIn()));
    }

    // Logging out and cleaning up are separate steps: logout talks to the server,
    // performLogoutCleanup clears local keys. What it must keep is tested as strictly as what it
    // must remove.
    void logoutCleanupKeepsTheRecordAndIdentity()
    {
        fx.loginLocally();
        DeviceAuthService auth = service();
        // Puts "device_id" and its timestamp into the preferences, which the check on kept keys
        // needs to find.
        await(auth.getOrCreateDeviceId());
        // Values for keys that the login may not have set, so that their absence later is the work
        // of the cleanup. The last one, "current_group_id", is there to survive.
        for (const char *key : {"server_device_id", "device_uuid", "device_info", "user_profile", "current_group_id"})
            fx.preferences->setString(QString::fromLatin1(key), QStringLiteral("x"));
        // Taken before the cleanup, to compare with what can still be read after it.
        const std::optional<QString> serverId = await(auth.getServerDeviceId());
        await(auth.performLogoutCleanup());
        for (const char *key : {"auth_token", "server_device_id", "device_uuid", "device_info", "user_profile"})
            QVERIFY2(!fx.preferences->contains(QString::fromLatin1(key)), key);
        for (const char *key : {"server_device_data", "current_group_id", "device_id", "device_id_timestamp"})
            QVERIFY2(fx.preferences->contains(QString::fromLatin1(key)), key);
        QVERIFY(!await(auth.isLoggedIn()));
        // The id comes from "server_device_data", which stays, so the device still knows its
        // server id although it is logged out.
        QCOMPARE(await(auth.getServerDeviceId()), serverId);
        QVERIFY(fx.consoleContains(QStringLiteral("登出清理完成")));
    }

    // Two addresses share their credentials when their keys are equal. The spelling of the host, a
    // default port and a slash at the end do not count; scheme, other ports, host name and path
    // do.
    void serverKeys_data()
    {
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("same");
        QTest::newRow("case and default port") << "HTTP://Host.Example/api" << "http://host.example:80/api/" << true;
        QTest::newRow("https default port") << "https://a.example:443/api" << "https://a.example/api" << true;
        QTest::newRow("another port") << "http://a.example:3000/api" << "http://a.example:3001/api" << false;
        QTest::newRow("another scheme") << "http://a.example/api" << "https://a.example/api" << false;
        // Names are compared as text and not resolved, so the loopback address and localhost are
        // two servers. The credential test below makes use of this.
        QTest::newRow("another host") << "http://127.0.0.1:3000/api" << "http://localhost:3000/api" << false;
        QTest::newRow("another path") << "https://a.example/one/api" << "https://a.example/two/api" << false;
    }
    void serverKeys()
    {
        QFETCH(QString, one);
        QFETCH(QString, other);
        QFETCH(bool, same);
        // Compares the keys with each other and not with a fixed text, so their form may change as
        // long as equality holds.
        QCOMPARE(DeviceAuthService::serverKey(one) == DeviceAuthService::serverKey(other), same);
    }

    // The token goes only to the server that issued it. One stored before
    // tokens had a server belongs to the server of the first start after.
    void theTokenStaysWithItsServer()
    {
        const QJsonObject me = fx.loginLocally();
        const QString tokenA = me.value("token").toString();
        // Dereferenced without a check, which relies on loginLocally having stored the record.
        const QString deviceA = *fx.preferences->getString(QStringLiteral("server_device_data"));
        const QString groupId = me.value("group").toObject().value("id").toString();
        // The same test server under another name is another server.
        const QString apiB = QStringLiteral("http://localhost:%1/api").arg(fx.server.port());
        // The login left a token with no server attached. This first binding assigns it to the
        // first server, and the next line shows that it is still in force.
        DeviceAuthService::bindCredentialsToServer(*fx.preferences, fx.apiBase());
        QVERIFY(await(service().isLoggedIn()));

        // Moving to the second address has to put the token away before any service for that
        // address is used, as both share one set of preferences.
        DeviceAuthService::bindCredentialsToServer(*fx.preferences, apiB);
        DeviceAuthService onB = service(apiB);
        QVERIFY(!await(onB.isLoggedIn()));
        ChatService chatB(apiB, *fx.preferences, fx.http);
        // The chat service knows nothing of servers and reads whatever token is stored. It refuses
        // here because the binding has taken the token away.
        QCOMPARE(raisedBy(chatB.getGroupMessages(groupId, 20)), QStringLiteral("未找到认证令牌"));
        // Goes through all requests recorded so far; none may carry the first token, since nothing
        // has been fetched with it yet.
        for (const QJsonValue &r : fx.requests()) {
            const QString authorization = r.toObject().value("headers").toObject().value("authorization").toString();
            QVERIFY(!authorization.contains(tokenA));
        }

        // Registered there, it has a token of its own; A's is kept for A.
        const QString tokenB = await(onB.registerDevice()).value("token").toString();
        // Different tokens are needed for the checks below, which could not tell the servers apart
        // if they were equal.
        QVERIFY(tokenB != tokenA);
        // Going back must restore the token and the device record together. A token paired with
        // the other server's device id would mix two identities.
        DeviceAuthService::bindCredentialsToServer(*fx.preferences, fx.apiBase());
        QCOMPARE(fx.preferences->getString(QStringLiteral("auth_token")), tokenA);
        QCOMPARE(fx.preferences->getString(QStringLiteral("server_device_data")), deviceA);
        // The temporary service lives until the end of this statement, which includes the wait for
        // its reply.
        await(ChatService(fx.apiBase(), *fx.preferences, fx.http).getGroupMessages(groupId, 20));
        QCOMPARE(fx.lastRequest(QStringLiteral("/api/messages/group/") + groupId)
                     .value("headers").toObject().value("authorization").toString(),
                 QStringLiteral("Bearer ") + tokenA);
        // A second move to the same address brings back its token without a new registration, so
        // the switch works in both directions.
        DeviceAuthService::bindCredentialsToServer(*fx.preferences, apiB);
        QCOMPARE(fx.preferences->getString(QStringLiteral("auth_token")), tokenB);
    }

    // A record that does not parse and one whose id is a number both give no id and do not raise,
    // so a caller can treat them like a missing record.
    void damagedServerRecordCountsAsNone()
    {
        DeviceAuthService auth = service();
        fx.preferences->setString(QStringLiteral("server_device_data"), QStringLiteral("{broken"));
        QCOMPARE(await(auth.getServerDeviceId()), std::nullopt);
        fx.preferences->setString(QStringLiteral("server_device_data"), QStringLiteral("{\"id\":42}"));
        QCOMPARE(await(auth.getServerDeviceId()), std::nullopt);
        QVERIFY(fx.consoleContains(QStringLiteral("解析服务器设备ID失败: ")));
    }
};

// Runs without a display, and the moc include below supplies the meta object for the class in this
// source.
QTEST_GUILESS_MAIN(TestDeviceAuth)
#include "test_device_auth.moc"
