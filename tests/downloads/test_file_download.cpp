// The streamed download: where the token may go, what a reply must be to count
// as a file, and that nothing is left behind when a transfer breaks off.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QRandomGenerator>
#include <QTimer>

#include "downloads/download_fixture.h"
#include "l10n/app_localizations.h"
#include "net/file_download.h"
#include "storage/local_storage_service.h"

using namespace std::chrono_literals;

namespace {
const QString kToken = QStringLiteral("secret-token-123");

// The text the download raised, or "" when it completed.
QCoro::Task<> runInto(FileDownload &download, std::optional<QString> &error)
{
    try {
        auto running = download.run();
        co_await std::move(running);
        error = QString();
    } catch (const AppError &e) {
        error = e.message();
    }
}
}

class TestFileDownload : public QObject
{
    Q_OBJECT
    std::unique_ptr<DownloadFixture> f;

    QString folder() const { return f->root(); }

    FileDownload::Options options(std::optional<QString> token = kToken) const
    {
        FileDownload::Options o;
        o.serverBaseUrl = f->server.baseUrl();
        o.token = std::move(token);
        o.folder = folder();
        return o;
    }

    // The text a download raises, or "" when it completes (then *result is set).
    QString run(FileDownload &download, FileDownload::Result *result = nullptr)
    {
        try {
            const FileDownload::Result r = await(download.run());
            if (result)
                *result = r;
        } catch (const AppError &e) {
            return e.message();
        }
        return QString();
    }

    QStringList leftovers() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }

    static QString authorizationOf(const QJsonArray &requests)
    {
        QStringList values;
        for (const QJsonValue &r : requests)
            values << r.toObject().value("headers").toObject().value("authorization").toString();
        return values.join(QLatin1Char(','));
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        f = std::make_unique<DownloadFixture>();
    }
    void init() { f->resetAll(); }
    void cleanupTestCase() { f.reset(); }

    void bodyStreamsIntoFolderWithItsDigest_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("noLength");
        QTest::addColumn<bool>("varied");
        QTest::newRow("with length") << qint64(3 * 1024 * 1024 + 17) << false << false;
        QTest::newRow("without length") << qint64(2 * 1024 * 1024 + 5) << true << false;
        QTest::newRow("one byte") << qint64(1) << false << false;
        // No repeating block, and more than the hashing and writing threads
        // may hold at once: chunks lost, doubled or reordered show in the digest.
        QTest::newRow("varied bytes, many hand-overs") << FileDownload::kInFlight + 3 * 1024 * 1024 + 1 << false << true;
    }
    void bodyStreamsIntoFolderWithItsDigest()
    {
        QFETCH(qint64, size);
        QFETCH(bool, noLength);
        QFETCH(bool, varied);
        QByteArray bytes;
        if (varied) {
            bytes.resize(size);
            QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        }
        const QString md5 = varied ? f->serveBytes("a.bin", bytes)
                                   : f->serveFile("a.bin", size, QJsonObject{{"noLength", noLength}});
        FileDownload download(QUrl(f->fileUrl("a.bin")), options());
        QSignalSpy progress(&download, &FileDownload::progress);
        FileDownload::Result result;
        QCOMPARE(run(download, &result), QString());
        QCOMPARE(result.md5, md5);
        QCOMPARE(result.size, size);
        QCOMPARE(QFileInfo(result.path).size(), size);
        QCOMPARE(QFileInfo(result.path).absolutePath(), QFileInfo(folder()).absoluteFilePath());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), size);
        QCOMPARE(progress.last().at(1).toLongLong(), noLength ? qint64(-1) : size);
        QFile file(result.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(written, QCryptographicHash::Md5).toHex()), md5);
        if (varied)
            QVERIFY(written == bytes);
    }

    // The token goes to the server's origin only; other schemes are refused
    // before any request.
    void tokenOnlyToServerOrigin_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("serverAuth");
        QTest::addColumn<QString>("otherAuth");
        QTest::newRow("server origin") << "server" << "" << "Bearer " + kToken << "";
        QTest::newRow("other origin") << "other" << "" << "" << "";
        QTest::newRow("file scheme") << "file" << "unsupported address" << "" << "";
        QTest::newRow("data scheme") << "data" << "unsupported address" << "" << "";
    }
    void tokenOnlyToServerOrigin()
    {
        QFETCH(QString, which);
        QFETCH(QString, error);
        QFETCH(QString, serverAuth);
        QFETCH(QString, otherAuth);
        f->serveFile("t.bin", 1000);
        QFile local(folder() + "/local.txt");
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("local secret");
        local.close();
        const QString url = which == "server" ? f->fileUrl("t.bin")
            : which == "other"                ? f->otherUrl("t.bin")
            : which == "file"                 ? QUrl::fromLocalFile(local.fileName()).toString()
                                              : QStringLiteral("data:text/plain,hello");
        FileDownload download{QUrl(url), options()};
        QCOMPARE(run(download), error);
        QCOMPARE(authorizationOf(f->server.requests(DownloadFixture::filePath("t.bin"))), serverAuth);
        QCOMPARE(authorizationOf(f->other.requests(DownloadFixture::filePath("t.bin"))), otherAuth);
        QCOMPARE(f->other.requests(DownloadFixture::filePath("t.bin")).size(), which == "other" ? 1 : 0);
    }

    // A request with the token keeps to the server's origin; a redirect out of
    // it is a failed download, and the other host never sees the token.
    void redirectsKeepTheToken_data()
    {
        QTest::addColumn<bool>("crossOrigin");
        QTest::newRow("same origin") << false;
        QTest::newRow("cross origin") << true;
    }
    void redirectsKeepTheToken()
    {
        QFETCH(bool, crossOrigin);
        f->serveFile("r.bin", 5000);
        const QString target = crossOrigin ? f->otherUrl("r.bin") : DownloadFixture::filePath("r.bin");
        f->server.script(QJsonObject{{"method", "GET"}, {"path", "/api/test-files/moved"}, {"status", 302},
                                     {"headers", QJsonObject{{"Location", target}}}});
        FileDownload download(QUrl(f->fileUrl("moved")), options());
        FileDownload::Result result;
        QCOMPARE(run(download, &result), crossOrigin ? AppLocalizations::of().downloadFailedHttp(302) : QString());
        QCOMPARE(f->other.requests().size(), 0);
        if (!crossOrigin) {
            QCOMPARE(result.size, qint64(5000));
            QCOMPARE(authorizationOf(f->server.requests(DownloadFixture::filePath("r.bin"))), "Bearer " + kToken);
        }
        QVERIFY(!f->console.join('\n').contains(kToken));
    }

    void statusOtherThan200Fails_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("204") << 204;
        QTest::newRow("404") << 404;
        QTest::newRow("503") << 503;
    }
    void statusOtherThan200Fails()
    {
        QFETCH(int, status);
        f->server.script("GET", DownloadFixture::filePath("s.bin"), status, QJsonObject{{"error", "x"}});
        FileDownload download(QUrl(f->fileUrl("s.bin")), options());
        QCOMPARE(run(download), AppLocalizations::of().downloadFailedHttp(status));
        QCOMPARE(leftovers(), QStringList());
    }

    // A body that stops, breaks off or is cancelled leaves no file.
    void brokenTransfersLeaveNothing_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("error");
        QTest::newRow("stall") << "stallAfter" << "timeout";
        QTest::newRow("connection dropped") << "closeAfter" << "connection closed by the server";
        QTest::newRow("cancelled") << "cancel" << "cancelled";
        // The whole body has arrived; the threads may still hash and write it.
        QTest::newRow("cancelled at the last byte") << "cancelAtEnd" << "cancelled";
        QTest::newRow("refused") << "refused" << "connection refused";
    }
    void brokenTransfersLeaveNothing()
    {
        QFETCH(QString, shape);
        QFETCH(QString, error);
        const qint64 size = 8 * 1024 * 1024;
        const qint64 cut = 2 * 1024 * 1024;
        f->serveFile("b.bin", size,
                     shape == "cancelAtEnd" ? QJsonObject{}
                                            : QJsonObject{{shape == "cancel" ? "stallAfter" : shape, cut}});
        FileDownload::Options o = options();
        o.receiveLimit = shape == "stallAfter" ? 1500ms : 60000ms;
        QUrl url(f->fileUrl("b.bin"));
        if (shape == "refused") {
            TestServer gone;
            QVERIFY(gone.start());
            url.setPort(gone.port());
            o.serverBaseUrl = gone.baseUrl();
            gone.stop();
        }
        FileDownload download(url, o);
        if (shape.startsWith("cancel")) {
            const qint64 at = shape == "cancel" ? cut : size;
            connect(&download, &FileDownload::progress, &download, [&download, at](qint64 received, qint64) {
                if (received >= at)
                    download.cancel();
            });
        }
        QCOMPARE(run(download), error);
        QCOMPARE(leftovers(), QStringList());
    }

    // A 200 whose body breaks off or cannot be read is a failure, whatever
    // kind of error the network reports (a decoding error has a high number).
    void brokenOkBodyFails_data()
    {
        QTest::addColumn<QJsonObject>("shape");
        QTest::newRow("chunked body cut") << QJsonObject{{"noLength", true}, {"closeAfter", 2 * 1024 * 1024}};
        QTest::newRow("broken chunking") << QJsonObject{{"badChunkAfter", 2 * 1024 * 1024}};
        QTest::newRow("corrupt compressed body") << QJsonObject{{"corruptAfter", 2 * 1024 * 1024}};
    }
    void brokenOkBodyFails()
    {
        QFETCH(QJsonObject, shape);
        f->serveFile("t.bin", 8 * 1024 * 1024, shape);
        FileDownload download(QUrl(f->fileUrl("t.bin")), options());
        qint64 received = 0;
        connect(&download, &FileDownload::progress, &download, [&received](qint64 r, qint64) { received = r; });
        const QString error = run(download);
        QVERIFY2(!error.isEmpty(), qPrintable(QStringLiteral("stored %1 bytes").arg(received)));
        QCOMPARE(leftovers(), QStringList());
    }

    // Nothing of a download is left to fire once it has ended. Its reply is
    // deleted later: a deferred delete posted in one pass of processEvents()
    // waits through a nested event loop started next (a test server's call
    // runs one), while timers fire in it. Here the reply's idle time runs out
    // in there, and a timer that outlived the download writes into its freed
    // frame (the address sanitizer tells).
    void nothingFiresAfterTheDownloadEnded_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("completed") << 200;
        QTest::newRow("failed status") << 404;
    }
    void nothingFiresAfterTheDownloadEnded()
    {
        QFETCH(int, status);
        if (status == 200)
            f->serveFile("e.bin", 64 * 1024);
        else
            f->server.script("GET", DownloadFixture::filePath("e.bin"), status, QJsonObject{{"error", "x"}});
        FileDownload::Options o = options();
        o.receiveLimit = 100ms;
        FileDownload download(QUrl(f->fileUrl("e.bin")), o);
        std::optional<QString> error;
        QCoro::Task<> running = runInto(download, error);
        QElapsedTimer waited;
        waited.start();
        while (!error && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QVERIFY(error);
        // Started after the idle timer's last restart and twice as long.
        QEventLoop loop;
        QTimer::singleShot(2 * o.receiveLimit, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(*error, status == 200 ? QString() : AppLocalizations::of().downloadFailedHttp(status));
    }

    // A killed process's temporaries go before the storage first uses its
    // cache; a running process's (this one's among them) and other files stay.
    void leftoversOfEndedProcessesAreRemoved()
    {
        QTemporaryDir root;
        const QString cache = root.path() + "/files_cache";
        QVERIFY(QDir().mkpath(cache));
        QProcess ended;
        ended.start("true", QStringList());
        QVERIFY(ended.waitForStarted());
        const qint64 endedPid = ended.processId();
        QVERIFY(ended.waitForFinished());
        const auto temporary = [&cache](qint64 pid) {
            QTemporaryFile file(cache + QStringLiteral("/.download-%1-XXXXXX.part").arg(pid));
            file.setAutoRemove(false);
            file.open();
            file.write("partial");
            return QFileInfo(file.fileName()).fileName();
        };
        const QString leftover = temporary(endedPid);
        QStringList kept{temporary(QCoreApplication::applicationPid()), temporary(1), ".download-abcdef.part",
                         "notes.part", "report_1a2b3c4d.pdf", ".download-" + QString::number(endedPid) + "-abcdef.part.bak"};
        for (int i = 2; i < kept.size(); ++i) {
            QFile file(cache + "/" + kept.at(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(cache).mkdir(".download-" + QString::number(endedPid) + "-abcdef.part"));
        QVERIFY(QFile::exists(cache + "/" + leftover));

        LocalStorageService storage(*f->preferences, root.path());
        QCOMPARE(storage.fileCacheFolder(), cache);
        QStringList left = QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        kept << ".download-" + QString::number(endedPid) + "-abcdef.part";
        kept.sort();
        left.sort();
        QCOMPARE(left, kept);
    }

    void transportTextsNameTheirKind()
    {
        // The retry rules look for these words.
        QVERIFY(FileDownload::transportErrorText(QNetworkReply::TimeoutError).contains("timeout"));
        QVERIFY(FileDownload::transportErrorText(QNetworkReply::HostNotFoundError).contains("network"));
        QVERIFY(FileDownload::transportErrorText(QNetworkReply::RemoteHostClosedError).contains("connection"));
        QVERIFY(FileDownload::transportErrorText(QNetworkReply::UnknownNetworkError).contains("network"));
    }
};

QTEST_GUILESS_MAIN(TestFileDownload)
#include "test_file_download.moc"
