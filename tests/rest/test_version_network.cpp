// The version check and its update pages, and the network probe.
#include <QtTest>

#include "api/app_version_service.h"
#include "config/app_config.h"
#include "net/network_optimization_service.h"
#include "rest_fixture.h"
#include "support/fake_url_opener.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

// Covers two services that share the fixture's HTTP client and test server. The version tests
// script the reply to the version check and compare the result, then look at which address the
// fake opener was given. The probe tests each build their own NetworkOptimizationService, mostly
// with a resolver that counts or records lookups in place of the system's. Time limits are
// shortened through TimeScale, which is global state, so cleanup() has to put it back.
class TestVersionNetwork : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // Declared before versions so that it outlives the service that opens addresses through it.
    FakeUrlOpener opener;
    std::unique_ptr<AppVersionService> versions;

    // The probe on the test server, looking up the targets.
    NetworkOptimizationService::Settings probeOn(const QStringList &targets = {}) const
    {
        // The origin is the server whose host is looked up and whose /health is asked. The targets
        // matter only to checkNetworkConnectivity(), so the other tests can leave them empty.
        return {fx.origin(), targets};
    }

private Q_SLOTS:
    void init()
    {
        fx.reset();
        // Assigned in place, so the object stays the same one and only its record and its refusal
        // flag start afresh.
        opener = FakeUrlOpener();
        const AppConfig defaults = AppConfig::defaults();
        // The running version is fixed at 1.1.0, so the expected results don't change with the
        // version in the app's defaults.
        versions = std::make_unique<AppVersionService>(
            AppVersionService::Settings{fx.apiBase(), QStringLiteral("1.1.0"), defaults.buildNumber,
                                        defaults.defaultStorePageUrl},
            fx.http, fx.platform, opener);
    }
    // Runs after each row, even one that failed and returned early, so a shortened time scale
    // can't leak into the next test.
    void cleanup()
    {
        versions.reset();
        TimeScale::setScaleForTesting(1.0);
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        // Parts compare as numbers: 9 is less than 10, giving -1, whereas comparing text would put
        // "1.2.9" after "1.2.10".
        QTest::newRow("numeric parts") << QStringLiteral("1.2.9") << QStringLiteral("1.2.10") << -1;
        QTest::newRow("newer") << QStringLiteral("2.0") << QStringLiteral("1.9.9") << 1;
        // A missing part counts as 0, so the shorter version is not older.
        QTest::newRow("padded") << QStringLiteral("1.2") << QStringLiteral("1.2.0") << 0;
        // The part "0-beta" is no number, and that makes the whole comparison 0, although 1
        // against 3 in the second part would already decide it.
        QTest::newRow("pre-release") << QStringLiteral("1.1.0") << QStringLiteral("1.3.0-beta") << 0;
        QTest::newRow("empty part") << QStringLiteral("1..0") << QStringLiteral("1.0") << 0;
        QTest::newRow("plus") << QStringLiteral("4+1") << QStringLiteral("4") << 0;
        QTest::newRow("empty") << QStringLiteral("1.1.0") << QString() << 0;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(AppVersionService::compareVersions(a, b), result);
        // With no minimum version given, no version is too old, whatever the row holds in a.
        QVERIFY(!AppVersionService::isVersionTooOld(a, QString()));
    }

    void checkResults_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<bool>("needsUpdate");
        QTest::addColumn<bool>("isForceUpdate");
        QTest::addColumn<QString>("latest");
        // An empty script means that none is installed, and the test server answers with its own
        // default.
        QTest::newRow("server default: same version") << QJsonObject() << false << false << QStringLiteral("1.1.0");
        QTest::newRow("newer") << QJsonObject{{"body",
                                               QJsonObject{{"latest_version", "1.2.0"},
                                                           {"update_message", "新功能"},
                                                           {"download_url", "https://parvela.app/d"}}}}
                               << true << false << QStringLiteral("1.2.0");
        // The force flag is passed on by itself: 1.1.0 equals the latest version, so no update is
        // needed, yet it is still marked as forced.
        QTest::newRow("forced while current")
            << QJsonObject{{"body", QJsonObject{{"latest_version", "1.1.0"}, {"force_update", true}}}} << false << true
            << QStringLiteral("1.1.0");
        // No force_update is sent here. Forcing follows from 1.1.0 being below the minimum 2.0,
        // and the need for an update from 1.1.0 being below 2.1.
        QTest::newRow("too old")
            << QJsonObject{{"body", QJsonObject{{"latest_version", "2.1"}, {"min_supported_version", "2.0"}}}} << true
            << true << QStringLiteral("2.1");
        // The comparison gives 0, so there is no update, but the server's version is still
        // reported as the latest.
        QTest::newRow("pre-release is no update")
            << QJsonObject{{"body", QJsonObject{{"latest_version", "1.3.0-beta"}}}} << false << false
            << QStringLiteral("1.3.0-beta");
        // A valid reply without a version leaves the latest version empty. Failed checks, in the
        // rows after this one, report the running 1.1.0 instead.
        QTest::newRow("no latest") << QJsonObject{{"body", QJsonObject{{"force_update", false}}}} << false << false
                                   << QString();
        QTest::newRow("503") << QJsonObject{{"status", 503}} << false << false << QStringLiteral("1.1.0");
        // One field of the wrong type discards the whole reply: 9.0 would be an update, but the
        // result is the one for a failed check.
        QTest::newRow("force as text") << QJsonObject{{"body",
                                                       QJsonObject{{"latest_version", "9.0"}, {"force_update", "yes"}}}}
                                       << false << false << QStringLiteral("1.1.0");
        QTest::newRow("store config not a map")
            << QJsonObject{{"body", QJsonObject{{"latest_version", "9.0"}, {"app_store_config", "x"}}}} << false
            << false << QStringLiteral("1.1.0");
        QTest::newRow("not JSON") << QJsonObject{{"raw", "<html>"}} << false << false << QStringLiteral("1.1.0");
        // The stalled reply is run at a scale of 0.01, where the 10 s limit passes in about 100
        // ms.
        QTest::newRow("slower than 10 s")
            << QJsonObject{{"action", "stall"}} << false << false << QStringLiteral("1.1.0");
    }

    void checkResults()
    {
        QFETCH(QJsonObject, script);
        QFETCH(bool, needsUpdate);
        QFETCH(bool, isForceUpdate);
        QFETCH(QString, latest);
        // Only a stalled reply needs the 10 s limit shortened; a reply that comes
        // gets the real limit, so a busy machine can't turn it into a timeout.
        if (script.value("action") == QLatin1String("stall"))
            TimeScale::setScaleForTesting(0.01);
        // Method and path are added here once, so the rows hold only what differs between the
        // replies.
        if (!script.isEmpty()) {
            script.insert("method", "GET");
            script.insert("path", "/api/app/version-check");
            fx.server.script(script);
        }
        const VersionCheckResult result = await(versions->checkForUpdate());
        QCOMPARE(result.needsUpdate, needsUpdate);
        QCOMPARE(result.isForceUpdate, isForceUpdate);
        QCOMPARE(result.currentVersion, QStringLiteral("1.1.0"));
        QCOMPARE(result.latestVersion, latest);
        // Of all the rows only "newer" gets here, the one row that sends both a message and a
        // download address.
        if (needsUpdate && !isForceUpdate) {
            QCOMPARE(result.updateMessage, QStringLiteral("新功能"));
            QCOMPARE(result.downloadUrl, QStringLiteral("https://parvela.app/d"));
        }
        QCOMPARE(result.toString(),
                 QStringLiteral(
                     "VersionCheckResult(needsUpdate: %1, isForceUpdate: %2, currentVersion: 1.1.0, latestVersion: %3)")
                     .arg(needsUpdate ? "true" : "false", isForceUpdate ? "true" : "false", latest));
        // The version lines go through the debug channel, which lets none of them through.
        QVERIFY(!fx.consoleContains(QStringLiteral("[VERSION]")));
    }

    void serverStoreConfigIsHandedOn()
    {
        // No script is installed, so the store address comes from the test server's default reply.
        const VersionCheckResult result = await(versions->checkForUpdate());
        QCOMPARE(result.appStoreConfig.value("store_url").toString(), QStringLiteral("https://parvela.app/download"));
    }

    // The rows follow the order of choice: the download address, then store_url from the server,
    // then the default page. The next one is tried only if the one before is absent, not if it is
    // refused.
    void updatePages_data()
    {
        QTest::addColumn<QString>("download");
        QTest::addColumn<QJsonObject>("store");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("address");
        QTest::newRow("download address") << QStringLiteral("https://parvela.app/d/1.2.0") << QJsonObject() << true
                                          << QStringLiteral("https://parvela.app/d/1.2.0");
        QTest::newRow("store page from the server")
            << QString() << QJsonObject{{"store_url", "https://store.example/p"}} << true
            << QStringLiteral("https://store.example/p");
        QTest::newRow("default store page")
            << QString() << QJsonObject() << true << AppConfig::defaults().defaultStorePageUrl;
        // A download address that is present but not a web address ends the attempt, even though a
        // usable store page is at hand.
        QTest::newRow("no web address, no store fallback")
            << QStringLiteral("file:///etc/passwd") << QJsonObject{{"store_url", "https://store.example/p"}} << false
            << QString();
        QTest::newRow("script address") << QStringLiteral("javascript:alert(1)") << QJsonObject() << false << QString();
        QTest::newRow("store page not a web address")
            << QString() << QJsonObject{{"store_url", "smb://host/share"}} << false << QString();
        // A store_url of the wrong type counts as present and refused, so the default page is not
        // opened in its place.
        QTest::newRow("store address not text") << QString() << QJsonObject{{"store_url", 5}} << false << QString();
    }

    void updatePages()
    {
        QFETCH(QString, download);
        QFETCH(QJsonObject, store);
        QFETCH(bool, opened);
        QFETCH(QString, address);
        QCOMPARE(await(versions->openUpdatePage(download, store)), opened);
        // Checks the opener as well as the return value: a refused address must not have reached
        // the system, and an accepted one only once.
        QCOMPARE(opener.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(opener.opened.first().toString(), address);
    }

    void systemThatCannotOpen()
    {
        opener.systemRefuses = true;
        // The empty store config selects the default page, so the false comes from the system's
        // refusal and not from the address.
        QVERIFY(!await(versions->openAppStore(QJsonObject())));
        QVERIFY(opener.opened.isEmpty());
    }

    // --- the network probe, with a resolver that records its questions ---

    void firstReachableTargetEndsTheCheck()
    {
        QStringList asked;
        // The host is taken by value, so the coroutine has its own copy. The list is captured by
        // reference and must outlive every probe that uses the resolver.
        const auto resolver = [&asked](QString host, std::chrono::milliseconds) -> QCoro::Task<bool> {
            asked << host;
            co_return host == QLatin1String("9.9.9.9");
        };
        // The second target is the first to answer, so the two after it must not be asked, not
        // even 1.1.1.1.
        NetworkOptimizationService probe(probeOn({"down.example", "9.9.9.9", "a.example", "1.1.1.1"}), fx.http,
                                         resolver);
        QVERIFY(await(probe.checkNetworkConnectivity()));
        QCOMPARE(asked, (QStringList{"down.example", "9.9.9.9"}));
        asked.clear();
        // None of these names resolves, so the check has to go through all four before it gives
        // up.
        NetworkOptimizationService noneAnswers(probeOn({"a", "b", "c", "d"}), fx.http, resolver);
        QVERIFY(!await(noneAnswers.checkNetworkConnectivity()));
        QCOMPARE(asked.size(), 4);
    }

    void systemResolverAnswersNumericAddressesItself()
    {
        // Numeric addresses need no name server, so this passes on a machine without a network.
        QVERIFY(await(NetworkOptimizationService::resolveWithSystem(QStringLiteral("1.1.1.1"), 3000ms)));
        QVERIFY(await(NetworkOptimizationService::resolveWithSystem(QStringLiteral("127.0.0.1"), 3000ms)));
    }

    void failedServerLookupIsCachedFor300s()
    {
        // On the real clock the first two checks can't fall on both sides of the window.
        TimeScale::setScaleForTesting(1.0);
        // Both variables are captured by reference and declared before the probe, so they are
        // still there when it is destroyed.
        int lookups = 0;
        bool resolves = false;
        NetworkOptimizationService probe(probeOn(), fx.http, [&](QString, std::chrono::milliseconds) -> QCoro::Task<bool> {
            ++lookups;
            // The health request after the lookup that succeeds gets its real 8 s
            // limit back, so a busy server can't miss a shortened one.
            if (resolves)
                TimeScale::setScaleForTesting(1.0);
            co_return resolves;
        });
        QVERIFY(!await(probe.checkServerConnectivity()));
        // From here a fresh lookup would succeed. The next check still fails with lookups at 1,
        // which shows that the answer came from the cache.
        resolves = true;
        QVERIFY(!await(probe.checkServerConnectivity()));
        QCOMPARE(lookups, 1);
        // A failed lookup ends the check before any HTTP request is made.
        QVERIFY(fx.requests(QStringLiteral("/health")).isEmpty());
        // The cache is keyed by the bare host, without scheme or port.
        QCOMPARE(probe.resolutionCache(), (QHash<QString, bool>{{QStringLiteral("127.0.0.1"), false}}));
        const QDateTime firstLookup = probe.lastResolution().value(QStringLiteral("127.0.0.1"));
        QVERIFY(firstLookup.isValid());
        // At this scale the 300 s window lasts 300 ms, so the 350 ms wait below is enough to
        // outlast it. It is set only now, so the two checks above ran with the full window.
        TimeScale::setScaleForTesting(0.001);
        QTest::qWait(350);
        QVERIFY(await(probe.checkServerConnectivity()));
        QCOMPARE(lookups, 2);
        QCOMPARE(probe.resolutionCache().value(QStringLiteral("127.0.0.1")), true);
        // The second lookup must renew the time as well as the answer, since the next window is
        // counted from it.
        QVERIFY(probe.lastResolution().value(QStringLiteral("127.0.0.1")) > firstLookup);
        QCOMPARE(fx.requests(QStringLiteral("/health")).size(), 1);
    }

    void healthStatuses_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("200") << QJsonObject() << true;
        // A 404 still proves that the server answers, so it counts as reachable; the 5xx rows do
        // not.
        QTest::newRow("404") << QJsonObject{{"status", 404}} << true;
        QTest::newRow("500") << QJsonObject{{"status", 500}} << false;
        QTest::newRow("503") << QJsonObject{{"status", 503}} << false;
        QTest::newRow("slower than 8 s") << QJsonObject{{"action", "stall"}} << false;
    }

    void healthStatuses()
    {
        QFETCH(QJsonObject, script);
        QFETCH(bool, reachable);
        // As with the version check: only the stall needs the 8 s limit shortened.
        if (script.value("action") == QLatin1String("stall"))
            TimeScale::setScaleForTesting(0.01);
        if (!script.isEmpty()) {
            script.insert("path", "/health");
            fx.server.script(script);
        }
        // No resolver is passed because checkHttpConnectivity() is called directly, without the
        // lookup step.
        NetworkOptimizationService probe(probeOn(), fx.http);
        QCOMPARE(await(probe.checkHttpConnectivity()), reachable);
    }

    void monitorRunsOneTimerAndTicks()
    {
        // Shortens the interval between ticks by a factor of 1000, so that the loop below sees
        // them within its 2 s of real time.
        TimeScale::setScaleForTesting(0.001);
        int lookups = 0;
        // The default targets are used, but the resolver answers for them, so no real name is
        // looked up.
        NetworkOptimizationService probe(probeOn(AppConfig::defaults().reachabilityTargets), fx.http,
                                         [&](QString, std::chrono::milliseconds) -> QCoro::Task<bool> {
                                             ++lookups;
                                             co_return true;
                                         });
        probe.startNetworkMonitoring();
        // The second start must not add a timer. A second one would double the checks, and
        // findChildren() would count 2.
        probe.startNetworkMonitoring();
        QCOMPARE(probe.findChildren<QTimer *>().size(), 1);
        QVERIFY(probe.isMonitoring());
        // Keeps the event loop running while it polls, which the timer and the coroutines need to
        // make progress.
        QTRY_VERIFY_WITH_TIMEOUT(lookups >= 2, 2000);
        probe.stopNetworkMonitoring();
        QVERIFY(!probe.isMonitoring());
        QTest::qWait(50); // let the last tick's checks finish before the probe goes
    }
};

// QCoreApplication supplies the event loop for the timers and awaited calls, and no display is
// needed because pages are opened through the fake.
QTEST_GUILESS_MAIN(TestVersionNetwork)
#include "test_version_network.moc"
