// The local device UUID, its change history and reasons, the migration notice,
// the self-description sent at registration, and the platform profile.
#include <QtTest>

#include <QSysInfo>
#include <QTemporaryDir>

#include "api/device_auth_service.h"
#include "platform/platform_profile.h"
#include "rest_fixture.h"
#include "utils/json_text.h"

// Drives DeviceAuthService and SystemPlatformProfile with set machine facts and checks the device
// ID they lead to. The fixture holds the preferences, platform facts, HTTP client, fake server and
// console, and init() resets it before a test runs. A test sets the facts, builds a service over
// the fixture, awaits a call, then reads the result back from the preferences, the console or the
// recorded requests. An ID is a hash of a source string built from the facts, so changing the
// facts between two calls is how a test provokes an ID change.
class TestDeviceIdentity : public QObject
{
    Q_OBJECT
    RestFixture fx;

    // Builds a new service per call over the same fixture objects, so what one service stored in
    // the preferences is visible to the next. The preferences pointer is dereferenced here, so
    // init() must have run.
    DeviceAuthService service() { return DeviceAuthService(fx.apiBase(), *fx.preferences, fx.platform, fx.http); }

    QJsonArray history()
    {
        // A missing key is read as "[]", and text that does not parse also ends as an empty array.
        // A test that needs to tell "absent" from "empty" must ask the preferences directly, as
        // firstRunStoresTheIdWithoutHistory does.
        return QJsonDocument::fromJson(
                   fx.preferences->getString(QStringLiteral("device_id_history")).value_or("[]").toUtf8())
            .array();
    }

private Q_SLOTS:
    void init() { fx.reset(); }
    // The default locale is process-wide, and a failed QCOMPARE leaves the test function early, so
    // the reset belongs here rather than at the end of the tests that change it.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Cross-checked with Python: uuid.uuid5(uuid.NAMESPACE_OID, "linux_abc").
    void versionFiveUuidInTheOidNamespace()
    {
        // A literal result pins both the namespace and the bytes hashed; changing either would
        // give existing installations a new ID. The third group, 52b2, starts with the version
        // digit 5.
        QCOMPARE(DeviceAuthService::deviceIdFor(QStringLiteral("linux_abc")),
                 QStringLiteral("d02b4107-1aa2-52b2-90a8-a433f0dd106c"));
    }

    void stableSourceRules_data()
    {
        QTest::addColumn<QString>("machineId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("source");
        QTest::newRow("machine id first")
            << QStringLiteral("abc") << QStringLiteral("host") << QStringLiteral("M") << QStringLiteral("linux_abc");
        // The name is not ASCII, so this row also covers how the source text is encoded before
        // hashing.
        QTest::newRow("then name and model")
            << QString() << QStringLiteral("书房电脑") << QStringLiteral("M1") << QStringLiteral("linux_书房电脑_M1");
        // The separator stays when the model is empty, giving "linux_host_". Dropping the trailing
        // underscore would change the hash and so the ID of such machines.
        QTest::newRow("name with empty model")
            << QString() << QStringLiteral("host") << QString() << QStringLiteral("linux_host_");
    }

    void stableSourceRules()
    {
        QFETCH(QString, machineId);
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QString, source);
        // The facts are filled by position: computer name, model, OS release, machine id. The
        // machine id comes last here although it is the first choice for the source.
        fx.platform.facts = {name, model, QStringLiteral("6.1"), machineId};
        DeviceAuthService auth = service();
        QCOMPARE(await(auth.generateStableDeviceId()), DeviceAuthService::deviceIdFor(source));
        // A second computation from unchanged facts must agree, which shows that no time or random
        // part entered the source.
        QCOMPARE(await(auth.generateStableDeviceId()), DeviceAuthService::deviceIdFor(source));
    }

    // Without machine id and name the source holds the time, so each computation differs.
    void timeBasedAndFallbackSourcesChange()
    {
        // A model alone does not count as stable, since many machines share one. It still appears
        // in the source, in front of the time.
        fx.platform.facts = {QString(), QStringLiteral("M"), QStringLiteral("6.1"), QString()};
        const QString source = DeviceAuthService::stableSource(fx.platform.facts, QStringLiteral("linux"));
        // Thirteen digits is the length of a present-day Unix time in milliseconds; a time in
        // seconds would have ten and fail the match.
        QVERIFY2(QRegularExpression(QStringLiteral("^linux_M_\\d{13}$")).match(source).hasMatch(), qPrintable(source));

        // From here reading the facts fails. generateStableDeviceId must log that and still return
        // an ID from its fallback source instead of raising.
        fx.platform.unreadable = true;
        DeviceAuthService auth = service();
        const QString first = await(auth.generateStableDeviceId());
        // There is no wait between these two calls, unlike in historyKeepsTheTenNewest, so the
        // fallback has to differ even when both fall close together.
        QVERIFY(first != await(auth.generateStableDeviceId()));
        QVERIFY(fx.consoleContains(QStringLiteral("获取硬件信息失败: device information unavailable，使用备选方案")));
    }

    void firstRunStoresTheIdWithoutHistory()
    {
        DeviceAuthService auth = service();
        const QString id = await(auth.getOrCreateDeviceId());
        QCOMPARE(fx.preferences->getString(QStringLiteral("device_id")), id);
        QVERIFY(fx.preferences->contains(QStringLiteral("device_id_timestamp")));
        // With no earlier ID there is nothing to change from, so the first store must not count as
        // a change.
        QVERIFY(!fx.preferences->contains(QStringLiteral("device_id_history")));
        QVERIFY(fx.consoleContains(QStringLiteral("更新设备ID: ") + id + QStringLiteral(" (基于硬件信息)")));

        // The same machine again: nothing is written.
        fx.preferences->setString(QStringLiteral("device_id_timestamp"), QStringLiteral("marker"));
        // A rewrite would replace the "marker" text with a real time. Comparing two real
        // timestamps could miss a rewrite made within the same millisecond.
        QCOMPARE(await(auth.getOrCreateDeviceId()), id);
        QCOMPARE(fx.preferences->getString(QStringLiteral("device_id_timestamp")), QStringLiteral("marker"));
        QVERIFY(fx.consoleContains(QStringLiteral("使用稳定设备ID: ") + id));
    }

    void changeIsRecordedWithoutMigrationNotice()
    {
        // With a token present, the empty request list at the end can be put down to the change
        // reason and not to a missing login.
        fx.loginLocally();
        DeviceAuthService auth = service();
        const QString before = await(auth.getOrCreateDeviceId());
        // Changing the machine id changes the source and hence the UUID, while the stored
        // device_id still holds the old one for comparison.
        fx.platform.facts.machineId = QStringLiteral("another-machine");
        const QString after = await(auth.getOrCreateDeviceId());
        QVERIFY(before != after);
        QCOMPARE(fx.preferences->getString(QStringLiteral("device_id")), after);

        const QJsonArray entries = history();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        QCOMPARE(entry.value("oldId").toString(), before);
        QCOMPARE(entry.value("newId").toString(), after);
        // The analysis compares the parts before the first underscore. A UUID has no underscore,
        // so the whole ID stands as its platform part and two different UUIDs read as a platform
        // change.
        QCOMPARE(entry.value("reason").toString(),
                 QStringLiteral("平台变更: ") + before + QStringLiteral(" -> ") + after);
        QCOMPARE(entry.value("platform").toString(), QStringLiteral("linux"));
        // Keys as written: oldId, newId, reason, timestamp, platform.
        QVERIFY(fx.preferences->getString(QStringLiteral("device_id_history"))
                    ->startsWith(QStringLiteral("[{\"oldId\":\"%1\",\"newId\":\"%2\",\"reason\":").arg(before, after)));
        // A platform change is recorded locally but is not an upgrade reason, so the server is not
        // told.
        QVERIFY(fx.requests(QStringLiteral("/api/device-auth/migrate-device-id")).isEmpty());
    }

    void historyKeepsTheTenNewest()
    {
        fx.platform.facts = {QString(), QStringLiteral("M"), QStringLiteral("6.1"), QString()};
        DeviceAuthService auth = service();
        QStringList ids;
        // Twelve calls give twelve IDs but eleven changes, because the first call has no
        // predecessor. Keeping ten drops the change that led to ids[1], so the oldest entry left
        // is the one that led to ids[2].
        for (int i = 0; i < 12; ++i) {
            ids << await(auth.getOrCreateDeviceId());
            QTest::qWait(2); // a new millisecond, a new source
        }
        const QJsonArray entries = history();
        QCOMPARE(entries.size(), 10);
        QCOMPARE(entries.last().toObject().value("newId").toString(), ids.last());
        QCOMPARE(entries.first().toObject().value("newId").toString(), ids.at(2));
    }

    // The rows pass prefixed strings straight to the analysis, because the UUIDs the service
    // generates carry no such prefixes and could not reach these branches.
    void changeReasons_data()
    {
        QTest::addColumn<QString>("oldId");
        QTest::addColumn<QString>("newId");
        QTest::addColumn<QString>("reason");
        // Differing prefixes decide the reason before the per-platform texts are considered.
        QTest::newRow("platform") << QStringLiteral("android_x") << QStringLiteral("ios_x")
                                  << QStringLiteral("平台变更: android -> ios");
        QTest::newRow("two uuids") << QStringLiteral("1111") << QStringLiteral("2222")
                                   << QStringLiteral("平台变更: 1111 -> 2222");
        QTest::newRow("android") << QStringLiteral("android_a") << QStringLiteral("android_b")
                                 << QStringLiteral("Android设备信息变化");
        QTest::newRow("web") << QStringLiteral("web_a") << QStringLiteral("web_b") << QStringLiteral("Web环境重新加载");
        QTest::newRow("macos") << QStringLiteral("macos_a") << QStringLiteral("macos_b")
                               << QStringLiteral("macOS设备信息变化");
        QTest::newRow("windows") << QStringLiteral("windows_a") << QStringLiteral("windows_b")
                                 << QStringLiteral("Windows设备信息变化");
        QTest::newRow("linux") << QStringLiteral("linux_a") << QStringLiteral("linux_b")
                               << QStringLiteral("Linux设备信息变化");
        QTest::newRow("unknown") << QStringLiteral("tv_a") << QStringLiteral("tv_b")
                                 << QStringLiteral("未知设备ID变化");
        QTest::newRow("ios upgrade") << QStringLiteral("ios_systemVersion_16.4_x")
                                     << QStringLiteral("ios_systemVersion_17.0_x")
                                     << QStringLiteral("iOS系统升级: 16.4 -> 17.0");
        QTest::newRow("ios same version")
            << QStringLiteral("ios_systemVersion_16.4_a") << QStringLiteral("ios_systemVersion_16.4_b")
            << QStringLiteral("iOS设备信息变化");
        // Without the systemVersion marker the plain iOS text is used; with the marker but no
        // number after it, as in the next row, the analysis reports a failure as its reason text.
        QTest::newRow("ios without version marker")
            << QStringLiteral("ios_a") << QStringLiteral("ios_b") << QStringLiteral("iOS设备信息变化");
        QTest::newRow("ios version unreadable")
            << QStringLiteral("ios_systemVersion_a") << QStringLiteral("ios_systemVersion_b")
            << QStringLiteral("设备ID变化分析失败: 未找到系统版本号");
    }

    void changeReasons()
    {
        QFETCH(QString, oldId);
        QFETCH(QString, newId);
        QFETCH(QString, reason);
        QCOMPARE(service().analyzeDeviceIdChange(oldId, newId), reason);
    }

    // An upgrade reason sends the notice, when there is a token to send it with.
    void upgradeSendsTheMigrationNotice()
    {
        DeviceAuthService auth = service();
        const QString oldId = QStringLiteral("ios_systemVersion_16.4");
        const QString newId = QStringLiteral("ios_systemVersion_17.0");
        // Called directly for the same reason as in changeReasons: only prefixed IDs yield an
        // upgrade reason. The missing token skips the notice but not the history entry.
        await(auth.handleDeviceIdChange(oldId, newId));
        QVERIFY(fx.consoleContains(QStringLiteral("⚠️ 未找到认证令牌，跳过服务器迁移通知")));
        QVERIFY(fx.requests(QStringLiteral("/api/device-auth/migrate-device-id")).isEmpty());

        fx.loginLocally();
        await(auth.handleDeviceIdChange(oldId, newId));
        const QJsonObject body
            = fx.lastRequest(QStringLiteral("/api/device-auth/migrate-device-id")).value("body").toObject();
        QCOMPARE(body.value("migrationReason").toString(), QStringLiteral("iOS系统升级: 16.4 -> 17.0"));
        QCOMPARE(body.value("oldDeviceId").toString(), oldId);
        QVERIFY(fx.consoleContains(QStringLiteral("✅ 服务器设备ID迁移成功")));

        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/migrate-device-id"), 500);
        // The 500 is logged and not raised; an exception would escape from this await and fail the
        // test.
        await(auth.notifyServerDeviceIdMigration(oldId, newId));
        QVERIFY(fx.consoleContains(QStringLiteral("⚠️ 服务器设备ID迁移失败: 500")));
        // The two handleDeviceIdChange calls added one entry apiece. Calling
        // notifyServerDeviceIdMigration on its own adds none.
        QCOMPARE(history().size(), 2);
    }

    void deviceInfoDescribesThisMachine()
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        DeviceAuthService auth = service();
        const QJsonObject info = await(auth.getDeviceInfo());
        // The whole object is compared, so an additional or missing field fails too. The order of
        // the fields does not matter to this comparison.
        QCOMPARE(info,
                 (QJsonObject{{"deviceId",
                               DeviceAuthService::deviceIdFor(QStringLiteral("linux_") + fx.platform.facts.machineId)},
                              {"name", "test-host"},
                              {"type", "Linux电脑"},
                              {"platform", "Linux 6.1.0-test"},
                              {"model", "Test Model 1"},
                              {"language", "zh"}}));
        QVERIFY(fx.consoleContains(QStringLiteral("设备信息: {\"deviceId\":")));

        // Unlike generateStableDeviceId, getDeviceInfo has no fallback for unreadable facts and
        // passes the error on to its caller.
        fx.platform.unreadable = true;
        QCOMPARE(raisedBy(auth.getDeviceInfo()), QStringLiteral("device information unavailable"));
    }

    void languageCodes()
    {
        DeviceAuthService auth = service();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(await(auth.getDeviceLanguage()), QStringLiteral("de"));
        // Taiwan and mainland Chinese both reduce to "zh": the region is dropped.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::Taiwan));
        QCOMPARE(await(auth.getDeviceLanguage()), QStringLiteral("zh"));
        // The C locale names no human language, so the service has to map it to "en".
        QLocale::setDefault(QLocale::c());
        QCOMPARE(await(auth.getDeviceLanguage()), QStringLiteral("en"));
    }

    void systemProfileOnLinux()
    {
        QTemporaryDir dir;
        QFile model(dir.path() + QStringLiteral("/product_name"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("  ThinkPad X1 Carbon\n");
        // Closing flushes the buffered text; without it the profile could read an empty file.
        model.close();
        SystemPlatformProfile profile(model.fileName());
        QString error;
        const auto facts = profile.readFacts(&error);
        QVERIFY(facts);
        // The surrounding spaces and the newline written above must be trimmed off, or they would
        // end up in the ID source.
        QCOMPARE(facts->model, QStringLiteral("ThinkPad X1 Carbon"));
        QCOMPARE(facts->machineId, QString::fromLatin1(QSysInfo::machineUniqueId()));
        QCOMPARE(facts->computerName, QSysInfo::machineHostName());
        QCOMPARE(facts->osRelease, QSysInfo::kernelVersion());
        QCOMPARE(profile.family(), QStringLiteral("linux"));
        QCOMPARE(profile.deviceType(), QStringLiteral("Linux电脑"));
        QCOMPARE(profile.systemName(), QStringLiteral("Linux"));

        // A missing model file is not an error: the facts are still returned, with an empty model.
        // The result is dereferenced at once, so this line depends on that.
        SystemPlatformProfile unreadable(dir.path() + QStringLiteral("/missing"));
        QCOMPARE(unreadable.readFacts(&error)->model, QString());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "test_device_identity.moc"
