// The queue and bookkeeping of received files against the test server: order
// and limits, stores into the file cache, retries, cancel, reset, watchdogs on
// a hand-driven clock, and transfers that outlive their screen.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include "chat/download_queue.h"
#include "downloads/download_fixture.h"
#include "l10n/app_localizations.h"
#include "storage/local_storage_service.h"
#include "utils/time_scale.h"

namespace {

QJsonObject fileMessage(const QString &id, const QString &name, const QString &url, qint64 size = 1000)
{
    return QJsonObject{{"id", id}, {"fileName", name}, {"fileUrl", url}, {"fileSize", size},
                       {"fileType", "document"}, {"timestamp", "2026-01-01T00:00:00.000Z"}};
}

// What the screen would do with the queue's signals, recorded.
struct Screen {
    QHash<QString, QJsonObject> keys; // merged per message id
    QList<QJsonObject> changes;
    QStringList notices;
    QList<ChatNotice> noticeRecords;
    QStringList ready; // "<id>|<stored>"
    int resets = 0;

    void attach(DownloadQueue *queue)
    {
        QObject::connect(queue, &DownloadQueue::messageKeysChanged, queue, [this](const QString &id, const QJsonObject &k) {
            changes << k;
            QJsonObject &merged = keys[id];
            for (auto it = k.begin(); it != k.end(); ++it)
                merged.insert(it.key(), it.value());
        });
        QObject::connect(queue, &DownloadQueue::notice, queue, [this](const ChatNotice &n) {
            notices << n.text;
            noticeRecords << n;
        });
        QObject::connect(queue, &DownloadQueue::fileReady, queue, [this](const QJsonObject &m, const QString &, bool stored) {
            ready << m.value("id").toString() + (stored ? "|stored" : "|found");
        });
        QObject::connect(queue, &DownloadQueue::allDownloadStatesReset, queue, [this] { ++resets; });
    }
};

} // namespace

class TestDownloadQueue : public QObject
{
    Q_OBJECT
    std::unique_ptr<DownloadFixture> f;
    QDateTime m_now;
    bool m_fakeClock = false;
    QList<QJsonObject> m_messages;

    std::unique_ptr<DownloadQueue, void (*)(DownloadQueue *)> makeQueue(Screen &screen)
    {
        DownloadQueue::Services s;
        s.storage = f->storage.get();
        s.serverBaseUrl = f->server.baseUrl();
        s.readToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); };
        s.clock = [this] { return m_fakeClock ? m_now : QDateTime::currentDateTime(); };
        s.findMessage = [this](const QString &url) -> std::optional<QJsonObject> {
            for (const QJsonObject &m : std::as_const(m_messages)) {
                const QString u = m.value("fileUrl").toString();
                if ((u.startsWith("/api/") ? f->server.baseUrl() + u : u) == url)
                    return m;
            }
            return std::nullopt;
        };
        auto *queue = new DownloadQueue(s);
        screen.attach(queue);
        // A closing screen detaches; the queue goes once its transfers end
        // (stalled ones here are cancelled where the queue still knows them).
        return {queue, [](DownloadQueue *q) {
                    for (const QString &url : q->downloadingUrls().values())
                        q->cancelDownload(url);
                    q->detach();
                }};
    }

    QJsonObject stalled(const QString &name)
    {
        f->serveFile(name, 100000, QJsonObject{{"stallAfter", 1000}});
        return fileMessage(name, name, DownloadFixture::filePath(name));
    }

    // Starts the stalled file name on the hand-driven clock and waits until its
    // first bytes came, at m_now.
    void startStalled(DownloadQueue &queue, const QString &name, QJsonObject *message)
    {
        m_fakeClock = true;
        m_now = QDateTime::currentDateTime();
        *message = stalled(name);
        m_messages << *message;
        queue.autoDownloadFile(*message);
        m_now = m_now.addSecs(1);
        QTRY_COMPARE(queue.downloadStartTimes().value(f->fileUrl(name)), m_now);
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        f = std::make_unique<DownloadFixture>();
    }
    void init()
    {
        f->resetAll();
        m_fakeClock = false;
        m_messages.clear();
    }
    void cleanupTestCase() { f.reset(); }

    // Three at once in order of arrival; the fourth starts when any ends; a
    // cancelled URL is not queued again until a tap.
    void threeAtOnceFirstInFirstOut()
    {
        Screen screen;
        auto queue = makeQueue(screen);
        const QStringList names{"a", "b", "c", "d", "e"};
        for (const QString &n : names)
            queue->autoDownloadFile(stalled(n));
        QCOMPARE(queue->activeDownloads(), 3);
        QCOMPARE(queue->queuePosition(f->fileUrl("d")), 1);
        QCOMPARE(queue->queuePosition(f->fileUrl("e")), 2);
        QCOMPARE(queue->queue().first().priority, QString("normal"));
        QTRY_COMPARE(queue->downloadingUrls().size(), 3);
        QVERIFY(queue->isDownloading(f->fileUrl("a")) && queue->isDownloading(f->fileUrl("c")));

        queue->cancelDownload(DownloadFixture::filePath("b"));
        QTRY_VERIFY(queue->isDownloading(f->fileUrl("d")));
        QCOMPARE(queue->activeDownloads(), 3);
        QCOMPARE(queue->queuePosition(f->fileUrl("e")), 1);

        queue->autoDownloadFile(fileMessage("b2", "b", DownloadFixture::filePath("b")));
        QVERIFY(!queue->isQueued(f->fileUrl("b")));
        queue->triggerFileDownload(fileMessage("b3", "b", DownloadFixture::filePath("b")));
        QCOMPARE(queue->queuePosition(f->fileUrl("b")), 2);
        QCOMPARE(f->cacheFiles(), QStringList());
    }

    void samePathAndAbsoluteFormQueuedOnce()
    {
        Screen screen;
        auto queue = makeQueue(screen);
        for (const QString &n : {QString("a"), QString("b"), QString("c")})
            queue->autoDownloadFile(stalled(n));
        f->serveFile("x", 10);
        queue->autoDownloadFile(fileMessage("m1", "x", DownloadFixture::filePath("x"), 52428801));
        queue->autoDownloadFile(fileMessage("m2", "x", f->fileUrl("x")));
        queue->autoDownloadFile(fileMessage("m3", "", f->fileUrl("y")));
        QCOMPARE(queue->queue().size(), 1);
        QCOMPARE(queue->queue().first().priority, QString("low"));
    }

    void storesIntoCacheAndMarksMessage_data()
    {
        QTest::addColumn<bool>("noLength");
        QTest::newRow("with length") << false;
        QTest::newRow("without length") << true;
    }
    void storesIntoCacheAndMarksMessage()
    {
        QFETCH(bool, noLength);
        const qint64 size = 3 * 1024 * 1024;
        const QString md5 = f->serveFile("doc.pdf", size, QJsonObject{{"noLength", noLength}});
        const QJsonObject message = fileMessage("m1", "doc.pdf", DownloadFixture::filePath("doc.pdf"), size);
        QString path;
        {
            Screen screen;
            auto queue = makeQueue(screen);
            const auto explain = qScopeGuard([&] {
                if (QTest::currentTestFailed())
                    qWarning() << screen.notices << queue->downloadErrors();
            });
            queue->autoDownloadFile(message);
            QTRY_COMPARE_WITH_TIMEOUT(screen.ready, QStringList{"m1|stored"}, 20000);
            const QJsonObject keys = screen.keys.value("m1");
            path = keys.value("localFilePath").toString();
            QCOMPARE(keys.value("filePath").toString(), path);
            QVERIFY(keys.value("downloadCompleted").toBool());
            QVERIFY(keys.value("downloadProgress").isNull());
            QCOMPARE(QFileInfo(path).fileName(), "doc_" + md5.left(8) + ".pdf");
            QCOMPARE(QFileInfo(path).size(), size);
            QCOMPARE(f->storage->getFileFromCache(f->fileUrl("doc.pdf")), std::optional<QString>(path));
            QVERIFY(!queue->isDownloading(f->fileUrl("doc.pdf")));
            QCOMPARE(queue->activeDownloads(), 0);
            if (noLength) {
                for (const QJsonObject &change : std::as_const(screen.changes))
                    QVERIFY(!change.value("downloadProgress").isDouble());
            }
        }
        QCOMPARE(f->cacheFiles(), QStringList{QFileInfo(path).fileName()});
        // A new screen finds the file without a request or a save.
        Screen again;
        auto queue = makeQueue(again);
        queue->autoDownloadFile(message);
        QCOMPARE(again.ready, QStringList{"m1|found"});
        QCOMPARE(f->server.requests(DownloadFixture::filePath("doc.pdf")).size(), 1);
    }

    // A 200 whose body cannot be decoded is not stored nor shown as downloaded.
    void brokenBodyIsNotStored()
    {
        f->serveFile("cut.bin", 8 * 1024 * 1024, QJsonObject{{"corruptAfter", 2 * 1024 * 1024}});
        Screen screen;
        auto queue = makeQueue(screen);
        queue->autoDownloadFile(fileMessage("m", "cut.bin", DownloadFixture::filePath("cut.bin"), 8 * 1024 * 1024));
        QTRY_VERIFY_WITH_TIMEOUT(screen.keys.value("m").value("downloadFailed").toBool(), 20000);
        QVERIFY(!screen.keys.value("m").value("downloadCompleted").toBool());
        QCOMPARE(screen.ready, QStringList());
        QCOMPARE(f->cacheFiles(), QStringList());
        QVERIFY(!f->storage->getFileFromCache(f->fileUrl("cut.bin")));
    }

    // Two 503s are retried (1/3, 2/3) and the third attempt completes; four
    // fail for good, keep the count for the card, and a manual retry starts at 1/3.
    void retriesAndManualRetry()
    {
        TimeScale::setScaleForTesting(0.05);
        const AppLocalizations t = AppLocalizations::of();
        f->serveFile("v", 2000);
        const QString path = DownloadFixture::filePath("v");
        f->server.script(QJsonObject{{"method", "GET"}, {"path", path}, {"status", 503}, {"times", 2}});
        Screen screen;
        auto queue = makeQueue(screen);
        queue->autoDownloadFile(fileMessage("m", "v", path));
        QTRY_COMPARE_WITH_TIMEOUT(screen.ready.size(), 1, 20000);
        QCOMPARE(screen.notices, (QStringList{t.downloadFailedRetry(5, 1, 3), t.downloadFailedRetry(5, 2, 3)}));
        QCOMPARE(f->server.requests(path).size(), 3);

        f->server.script(QJsonObject{{"method", "GET"}, {"path", "/api/test-files/w"}, {"status", 503}, {"times", 5}});
        screen.notices.clear();
        const QJsonObject w = fileMessage("w", "w.bin", "/api/test-files/w");
        queue->autoDownloadFile(w);
        QTRY_COMPARE_WITH_TIMEOUT(screen.notices.size(), 4, 20000);
        QCOMPARE(screen.notices.mid(0, 3), (QStringList{t.downloadFailedRetry(5, 1, 3), t.downloadFailedRetry(5, 2, 3),
                                                        t.downloadFailedRetry(5, 3, 3)}));
        QCOMPARE(screen.notices.at(3), t.fileDownloadFailedWithFileName("w.bin"));
        const ChatNotice failed = screen.noticeRecords.last();
        QCOMPARE(failed.kind, ChatNotice::Kind::error);
        QCOMPARE(failed.actionLabel, t.manualRetry());
        QVERIFY(bool(failed.action));
        QVERIFY(screen.keys.value("w").value("downloadFailed").toBool());
        QCOMPARE(screen.keys.value("w").value("failureReason").toString(), "Exception: " + t.downloadFailedHttp(503));
        QCOMPARE(queue->retryCount(f->fileUrl("w")), 3);
        QVERIFY(queue->lastRetryTimes().contains(f->fileUrl("w")));
        QVERIFY(!queue->isDownloading(f->fileUrl("w")));

        // The notice's retry is the manual retry of this message.
        screen.notices.clear();
        failed.action();
        QVERIFY(!screen.keys.value("w").value("downloadFailed").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.notices.isEmpty(), 20000);
        QCOMPARE(screen.notices.first(), t.downloadFailedRetry(5, 1, 3));
    }

    // Every attempt, retries included, holds one of the three slots: with two
    // files stalled and three answered 503 once, the server never sees more
    // transfers open than the queue counts, and the retries wait their turn
    // in the order their files came.
    void retriesTakeASlot()
    {
        TimeScale::setScaleForTesting(0.05);
        Screen screen;
        auto queue = makeQueue(screen);
        const QStringList failing{"f1", "f2", "f3"};
        for (const QString &n : failing)
            f->server.script(QJsonObject{{"method", "GET"}, {"path", DownloadFixture::filePath(n)}, {"status", 503},
                                         {"times", 1}});
        for (const QString &n : QStringList{"s1", "s2"} + failing)
            queue->autoDownloadFile(stalled(n));
        const auto open = [this] { return f->allTransfers().value("open").toInt(); };
        const auto maxOpen = [this] { return f->allTransfers().value("maxOpen").toInt(); };

        // f1 fails first and is retried in the third slot; f2 and f3, failed
        // meanwhile, wait for one.
        QTRY_VERIFY_WITH_TIMEOUT((f->transfers("f1").value("open").toInt() == 1 && queue->isQueued(f->fileUrl("f2"))
                                  && queue->isQueued(f->fileUrl("f3")))
                                     || maxOpen() > DownloadQueue::kMaxActive,
                                 20000);
        QCOMPARE(maxOpen(), 3);
        QCOMPARE(open(), 3);
        QCOMPARE(queue->activeDownloads(), 3);
        QCOMPARE(queue->queuePosition(f->fileUrl("f2")), 1);
        QCOMPARE(queue->queuePosition(f->fileUrl("f3")), 2);

        queue->cancelDownload(DownloadFixture::filePath("s1"));
        QTRY_COMPARE(f->transfers("f2").value("open").toInt(), 1);
        QCOMPARE(queue->queuePosition(f->fileUrl("f3")), 1);
        queue->cancelDownload(DownloadFixture::filePath("s2"));
        QTRY_COMPARE(f->transfers("f3").value("open").toInt(), 1);
        // (The server may see a cancelled connection close after its
        // successor opened, so only the settled count is compared here.)
        QTRY_COMPARE(open(), 3);
        QCOMPARE(queue->activeDownloads(), 3);
        for (const QString &n : failing) {
            QCOMPARE(queue->retryCount(f->fileUrl(n)), 1);
            QVERIFY(queue->isDownloading(f->fileUrl(n)));
        }
        QCOMPARE(screen.notices.size(), 3);
    }

    // Nothing can be stored: a final failure that says so, never retried.
    void failedStoreShowsStorageText()
    {
        QFile blocker(f->root() + "/files_cache");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f->serveFile("s", 100);
        Screen screen;
        auto queue = makeQueue(screen);
        queue->autoDownloadFile(fileMessage("m", "s", DownloadFixture::filePath("s")));
        QTRY_COMPARE_WITH_TIMEOUT(screen.notices.size(), 1, 20000);
        QCOMPARE(screen.notices.first(), AppLocalizations::of().insufficientStorageSpace());
        QVERIFY(screen.keys.value("m").value("failureReason").toString().contains("storage"));
    }

    // The watchdogs count from the last progress: a download that keeps
    // receiving is left alone; one that stops is restarted, then failed.
    void watchdogsCountFromLastProgress()
    {
        TimeScale::setScaleForTesting(0.05);
        m_fakeClock = true;
        const QDateTime t0 = QDateTime::currentDateTime();
        m_now = t0;
        const QJsonObject message = stalled("slow");
        m_messages << message;
        const QString url = f->fileUrl("slow");
        Screen screen;
        auto queue = makeQueue(screen);
        queue->autoDownloadFile(message);
        QCOMPARE(queue->downloadStartTimes().value(url), t0);
        m_now = t0.addSecs(240); // bytes arrive four minutes in
        QTRY_COMPARE(queue->downloadStartTimes().value(url), m_now);
        const QDateTime progressAt = m_now;

        m_now = progressAt.addSecs(119);
        queue->detectAndFixDeadlockDownloads();
        m_now = progressAt.addSecs(540);
        queue->checkAndCleanupZombieDownloads();
        QVERIFY(queue->isDownloading(url));

        m_now = progressAt.addSecs(120);
        queue->detectAndFixDeadlockDownloads();
        QVERIFY(!queue->isDownloading(url));
        QCOMPARE(queue->retryCount(url), 1);
        QTRY_VERIFY_WITH_TIMEOUT(queue->isDownloading(url), 20000); // queued again 2 s later
        QCOMPARE(queue->retryCount(url), 1);

        m_now = queue->downloadStartTimes().value(url).addSecs(300);
        queue->detectAndFixDeadlockDownloads();
        QVERIFY(!queue->isDownloading(url));
        QCOMPARE(screen.keys.value("slow").value("failureReason").toString(), QStringLiteral("下载超时，已自动清理"));
        QCOMPARE(screen.notices.last(), QStringLiteral("已清理 1 个死锁下载状态"));
    }

    // A download that a watchdog or the attempt limit gives up is stopped: its
    // slot is free at once, its connection closes, the next request for the
    // file is the only one open, and the old attempt's end touches nothing.
    void givingUpStopsTheTransfer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stuck, restarted") << "restart";
        QTest::newRow("deadlocked, failed") << "deadlock";
        QTest::newRow("zombie") << "zombie";
        QTest::newRow("attempt limit") << "limit";
    }
    void givingUpStopsTheTransfer()
    {
        QFETCH(QString, how);
        TimeScale::setScaleForTesting(0.05);
        const QString url = f->fileUrl("st");
        Screen screen;
        auto queue = makeQueue(screen);
        QJsonObject message;
        startStalled(*queue, "st", &message);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(queue->activeDownloads(), 1);

        if (how == "restart") {
            m_now = m_now.addSecs(150);
            queue->detectAndFixDeadlockDownloads();
        } else if (how == "deadlock") {
            m_now = m_now.addSecs(300);
            queue->detectAndFixDeadlockDownloads();
        } else if (how == "zombie") {
            m_now = m_now.addSecs(601);
            queue->checkAndCleanupZombieDownloads();
        } else {
            queue->handleDownloadTimeout(url);
        }
        QVERIFY(!queue->isDownloading(url));
        QCOMPARE(queue->activeDownloads(), 0);
        QTRY_COMPARE(f->transfers("st").value("open").toInt(), 0);
        const QStringList notices = screen.notices;

        if (how != "restart")
            queue->manualRetryDownload(message);
        QTRY_COMPARE(f->transfers("st").value("started").toInt(), 2);
        QVERIFY(queue->isDownloading(url));
        QCOMPARE(queue->activeDownloads(), 1);
        const QJsonObject seen = f->transfers("st");
        QCOMPARE(seen.value("open").toInt(), 1);
        QCOMPARE(seen.value("maxOpen").toInt(), 1);
        QCOMPARE(queue->retryCount(url), how == "restart" ? 1 : 0);
        QCOMPARE(screen.notices, notices);
        QVERIFY(!screen.keys.value("st").value("downloadCompleted").toBool());
        QCOMPARE(screen.ready, QStringList());
    }

    void zombieClearedSilently()
    {
        m_fakeClock = true;
        m_now = QDateTime::currentDateTime();
        Screen screen;
        auto queue = makeQueue(screen);
        queue->autoDownloadFile(stalled("z"));
        const QString url = f->fileUrl("z");
        m_now = m_now.addSecs(1);
        QTRY_COMPARE(queue->downloadStartTimes().value(url), m_now); // its first bytes came
        m_now = m_now.addMSecs(600000);
        queue->checkAndCleanupZombieDownloads();
        QVERIFY(queue->isDownloading(url));
        m_now = m_now.addMSecs(1);
        queue->checkAndCleanupZombieDownloads();
        QVERIFY(!queue->isDownloading(url));
        QCOMPARE(screen.notices, QStringList());
    }

    // A tap on a card whose message has no address says so and asks for nothing.
    void tapWithoutAnAddress()
    {
        Screen screen;
        auto queue = makeQueue(screen);
        queue->triggerFileDownload(QJsonObject{{"id", "x"}, {"fileName", "a.bin"}});
        QCOMPARE(screen.notices, QStringList{AppLocalizations::of().fileNotExists()});
        QCOMPARE(screen.noticeRecords.first().kind, ChatNotice::Kind::error);
        QVERIFY(queue->queue().isEmpty() && queue->downloadingUrls().isEmpty());
        QVERIFY(f->server.requests(DownloadFixture::filePath("a.bin")).isEmpty());
    }

    // A reset empties the bookkeeping and stops the running requests, so their
    // slots are free and nothing waiting starts in their place.
    void resetStopsEveryTransfer()
    {
        Screen screen;
        auto queue = makeQueue(screen);
        const QStringList names{"a", "b", "c", "d"};
        for (const QString &n : names)
            queue->autoDownloadFile(stalled(n));
        QCOMPARE(queue->activeDownloads(), 3);
        queue->resetAllDownloadStates();
        QCOMPARE(screen.resets, 1);
        QCOMPARE(screen.notices, QStringList{QStringLiteral("✅ 已重置所有下载状态")});
        QVERIFY(queue->downloadingUrls().isEmpty());
        QVERIFY(queue->queue().isEmpty());
        QCOMPARE(queue->activeDownloads(), 0);
        for (const QString &n : names.first(3))
            QTRY_COMPARE(f->transfers(n).value("open").toInt(), 0);
        QCOMPARE(f->transfers("d").value("started").toInt(), 0);
        queue->autoDownloadFile(stalled("e"));
        QCOMPARE(queue->activeDownloads(), 1);
        QVERIFY(queue->isDownloading(f->fileUrl("e")));
    }

    // The screen closes mid-transfer: the file still reaches the cache, and
    // nothing is said to the closed screen.
    void transferOutlivesItsScreen()
    {
        f->serveFile("big.bin", 16 * 1024 * 1024);
        Screen screen;
        DownloadQueue::Services s;
        s.storage = f->storage.get();
        s.serverBaseUrl = f->server.baseUrl();
        auto *queue = new DownloadQueue(s);
        QPointer<DownloadQueue> alive(queue);
        screen.attach(queue);
        queue->autoDownloadFile(fileMessage("m", "big.bin", DownloadFixture::filePath("big.bin"), 16 * 1024 * 1024));
        queue->detach();
        QTRY_VERIFY_WITH_TIMEOUT(!alive, 30000);
        QVERIFY(f->storage->getFileFromCache(f->fileUrl("big.bin")));
        QCOMPARE(screen.changes.size(), 0);
        QCOMPARE(screen.ready, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDownloadQueue)
#include "test_download_queue.moc"
