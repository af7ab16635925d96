// The decisions of the download bookkeeping that need no transfer: retry,
// final texts, watchdog verdicts, progress figures and the URL cache.
#include <QTest>

#include "chat/download_error_details.h"
#include "chat/download_failure_rules.h"
#include "chat/download_progress_meter.h"
#include "chat/download_queue.h"
#include "chat/url_path_cache.h"
#include "l10n/app_localizations.h"
#include "utils/time_ago.h"

// Checks download rules that are plain functions or small objects, by feeding them texts, byte
// counts and times and comparing the results. Qt runs a slot once for each row that its partner
// ending in _data builds, and QFETCH reads the row's columns by name. Moments and durations are
// passed in as arguments, so no test has to wait. The English texts loaded at the start must be in
// place before rows are built, because some rows take their expected text from them.
class TestDownloadRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }

    // The count column is the number compared with the limit of three: 2 still allows a retry, 3
    // does not. The other rows fix which words in the error text permit one and which word wins
    // when two match.
    void shouldRetryDownload_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("retry");
        QTest::newRow("timeout") << "Exception: timeout" << 0 << true;
        QTest::newRow("third retry still") << "connection refused" << 2 << true;
        QTest::newRow("count 3") << "timeout" << 3 << false;
        // Both words match, and 404 must win here. The final text decides the other way round:
        // there "404 timeout" reads as a timeout.
        QTest::newRow("404 before timeout") << "timeout after 404" << 0 << false;
        // Matching is case-sensitive, so this text falls through to the default, which is no
        // retry.
        QTest::newRow("capital Timeout") << "Timeout" << 0 << false;
        QTest::newRow("500") << "Download failed: HTTP 500" << 0 << true;
        // Server errors are not retried as a class: 500 and 503 are, 501 is not.
        QTest::newRow("501") << "Download failed: HTTP 501" << 0 << false;
        QTest::newRow("503") << "Download failed: HTTP 503" << 1 << true;
        QTest::newRow("storage") << "storage write failed" << 0 << false;
        QTest::newRow("network") << "network error: host not found" << 0 << true;
        QTest::newRow("unknown") << "protocol error" << 0 << false;
    }
    void shouldRetryDownload()
    {
        QFETCH(QString, error);
        QFETCH(int, count);
        QFETCH(bool, retry);
        QCOMPARE(DownloadFailureRules::shouldRetryDownload(error, count), retry);
    }

    void finalFailureText_data()
    {
        const AppLocalizations t = AppLocalizations::of();
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        // The expected argument is the raw byte count in angle brackets, which shows that the size
        // goes through the formatter handed in by the caller.
        QTest::newRow("large timeout") << "timeout" << qint64(60000000) << t.largeFileDownloadTimeout("<60000000>");
        // 50000000 bytes still gets the plain timeout text, so the switch to the large-file text
        // lies above this size and no higher than 60000000.
        QTest::newRow("50 MB timeout") << "timeout" << qint64(50000000) << t.fileDownloadTimeout();
        // A negative size in this table means that the size is unknown; the test turns it into an
        // empty optional before the call.
        QTest::newRow("no size timeout") << "timeout" << qint64(-1) << t.fileDownloadTimeout();
        QTest::newRow("timeout before 404") << "404 timeout" << qint64(-1) << t.fileDownloadTimeout();
        // The reason is built with the same localized text that a failed download raises, so a
        // change in its wording that hides the status code from the rules shows up here.
        QTest::newRow("404") << t.downloadFailedHttp(404) << qint64(10) << t.fileNotExistsOrExpired();
        QTest::newRow("403") << t.downloadFailedHttp(403) << qint64(10) << t.noPermissionToDownload();
        QTest::newRow("network") << "network unavailable" << qint64(10) << t.networkConnectionError();
        QTest::newRow("storage") << "storage write failed" << qint64(10) << t.insufficientStorageSpace();
        // A reason that matches no rule falls back to the general text with the file name.
        QTest::newRow("Timeout") << "Timeout" << qint64(10) << t.fileDownloadFailedWithFileName("a.pdf");
    }
    void finalFailureText()
    {
        QFETCH(QString, reason);
        QFETCH(qint64, size);
        QFETCH(QString, text);
        const auto format = [](qint64 bytes) { return QStringLiteral("<%1>").arg(bytes); };
        QCOMPARE(DownloadFailureRules::finalFailureText(reason, size < 0 ? std::nullopt : std::optional<qint64>(size),
                                                        "a.pdf", format),
                 text);
    }

    void watchdogVerdicts_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("count");
        // Held as int, so that a failed comparison prints both numbers.
        QTest::addColumn<int>("verdict");
        const int keep = int(DownloadQueue::Verdict::keep);
        const int restart = int(DownloadQueue::Verdict::restart);
        const int fail = int(DownloadQueue::Verdict::fail);
        QTest::newRow("1:59") << qint64(119000) << 0 << keep;
        // The limit is inclusive: 119000 ms keeps the transfer, 120000 ms restarts it.
        QTest::newRow("2:00") << qint64(120000) << 0 << restart;
        QTest::newRow("4:59 count 2") << qint64(299000) << 2 << restart;
        // Still under five minutes, but three restarts are used up, so the verdict turns from
        // restart to fail. From 300000 ms on it is fail even with a count of 0.
        QTest::newRow("4:59 count 3") << qint64(299000) << 3 << fail;
        QTest::newRow("5:00") << qint64(300000) << 0 << fail;
    }
    void watchdogVerdicts()
    {
        QFETCH(qint64, ms);
        QFETCH(int, count);
        QFETCH(int, verdict);
        QCOMPARE(int(DownloadQueue::deadlockVerdict(ms, count)), verdict);
    }

    // Unlike the watchdog limits this one is exclusive: exactly 600000 ms is not yet a zombie, one
    // millisecond more is.
    void zombieAfter600Seconds()
    {
        QVERIFY(!DownloadQueue::isZombie(600000));
        QVERIFY(DownloadQueue::isZombie(600001));
    }

    // Callbacks 100 ms apart store a value only once 500 ms have passed; the
    // first interval runs from the attempt's start.
    void progressEvery500ms()
    {
        // The argument is the start time in milliseconds, on the same clock as the first argument
        // of feed(); received and total bytes follow it.
        DownloadProgressMeter meter(1000);
        QVERIFY(!meter.feed(1100, 1024, 10240));
        QVERIFY(!meter.feed(1400, 2048, 10240));
        // 1500 - 1000 reaches the 500 ms interval. Progress is 2048 / 10240 = 0.2, and the 8 KB
        // left at 4 KB/s give an eta of 2 s.
        const auto first = meter.feed(1500, 2048, 10240);
        QVERIFY(first);
        QCOMPARE(first->progress, 0.2);
        QCOMPARE(first->speed, 4.0); // 2 KB in 0.5 s
        QCOMPARE(first->eta, std::optional<qint64>(2));
        // Only 400 ms after the last stored value, so this call must not become the new base for
        // speed or time.
        QVERIFY(!meter.feed(1900, 4096, 10240));
        // Measured against the value stored at 1500, which also had 2048 bytes: nothing arrived in
        // 0.5 s, so the speed is 0 and no eta can be derived.
        const auto second = meter.feed(2000, 2048, 10240);
        QVERIFY(second);
        QCOMPARE(second->speed, 0.0);
        QVERIFY(!second->eta);
        QVERIFY(!meter.feed(5000, 100, 0)); // no length, nothing shown
    }

    void urlCacheDropsLeastRecentlyUsed()
    {
        UrlPathCache cache;
        // Fills the cache exactly to its capacity of 100, so the next new key must push one out.
        for (int i = 0; i < 100; ++i)
            cache.addToCache(QString::number(i), "/p" + QString::number(i));
        QCOMPARE(cache.getFromCache("0"), std::optional<QString>("/p0")); // now the most recent
        // Reading "0" moved it to the end, which leaves "1" as the oldest entry and the one to be
        // dropped.
        cache.addToCache("100", "/p100");
        QCOMPARE(cache.size(), 100);
        QVERIFY(cache.contains("0"));
        QVERIFY(!cache.contains("1"));
        QCOMPARE(cache.order().first(), QString("2"));
        // The order runs from least to most recently used. "100" is still last after
        // contains("0"), so contains() does not count as a use.
        QCOMPARE(cache.order().last(), QString("100"));
    }

    void formatTime_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("text");
        // The expected texts are Chinese although English is loaded: these strings do not follow
        // the current language.
        QTest::newRow("59 s") << 59 << QStringLiteral("59秒前");
        QTest::newRow("60 s") << 60 << QStringLiteral("1分钟前");
        // Units are cut off, not rounded: 3599 s is 59 full minutes.
        QTest::newRow("59 min 59 s") << 3599 << QStringLiteral("59分钟前");
        QTest::newRow("60 min") << 3600 << QStringLiteral("1小时前");
        // Hours have no switch to days at 24: 90000 / 3600 = 25.
        QTest::newRow("25 h") << 90000 << QStringLiteral("25小时前");
    }
    void formatTime()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, text);
        // One reading of the clock serves both arguments, so a row on a boundary such as 59 s
        // cannot slip into the next unit.
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(TimeAgo::formatTime(now.addSecs(-secondsAgo), now), text);
    }

    void errorDetailsDefaults()
    {
        const AppLocalizations t = AppLocalizations::of();
        DownloadQueue::Services services;
        services.serverBaseUrl = "http://srv";
        DownloadQueue queue(services);
        // The record has neither name, reason, retry count nor address, so each shown value must
        // come from a default.
        const auto details = DownloadErrorDetails::of(QJsonObject{{"id", "m"}, {"downloadFailed", true}}, queue);
        QCOMPARE(details.url, QString());
        using Rows = QList<std::pair<QString, QString>>;
        QCOMPARE(details.rows(), (Rows{{t.fileNameLabel(), "unknown_file"},
                                       {t.retryCountLabel(), "0/3"},
                                       {t.errorReasonLabel(), QStringLiteral("未知错误")}}));
        const auto named = DownloadErrorDetails::of(
            QJsonObject{{"fileName", "a.pdf"}, {"failureReason", "timeout"}, {"fileUrl", "/api/files/1"}}, queue);
        // A relative address is completed with the queue's server base URL.
        QCOMPARE(named.url, QString("http://srv/api/files/1"));
        QCOMPARE(named.rows().at(0).second, QString("a.pdf"));
        // The stored reason is shown as it is, not turned into the user-facing timeout text.
        QCOMPARE(named.rows().at(2).second, QString("timeout"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadRules)
#include "test_download_rules.moc"
