// Video stills: the real tool on a tiny video, a hung tool killed, the limit
// on processes at once, each file tried once (a time-out twice) and each
// still announced once, and the per-screen queue's order and keys.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThread>
#include <csignal>

#include "chat/thumbnail_queue.h"
#include "platform/video_thumbnailer.h"
#include "rest/rest_fixture.h"
#include "storage/thumbnail_cache.h"
#include "support/still_tool.h"

using namespace std::chrono_literals;

namespace {

// A stand-in for the tool: waits until "<video>.go" exists, then writes a
// one-pixel PNG to its output (arguments: -i video -o out ...).
const char *kGatedTool = R"(#!/bin/sh
while [ ! -e "$2.go" ]; do sleep 0.02; done
printf '\211PNG\r\n\032\n' > "$4"
)";

// Hangs in a child of its own, whose process id it writes to "<video>.child".
const char *kHungTool = R"(#!/bin/sh
sleep 60 &
echo $! > "$2.child"
wait
)";

// Whether the process has ended (a zombie that nobody reaped yet has).
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// Writes its PNG after a fifth of a second.
const char *kSlowTool = R"(#!/bin/sh
sleep 0.2
printf '\211PNG\r\n\032\n' > "$4"
)";

QString writeTool(const QTemporaryDir &dir, const QString &name, const char *script)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString touch(const QString &path, const QByteArray &bytes = "v")
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QCoro::Task<> collect(VideoThumbnailer &thumbnailer, QString path, QList<QByteArray> *results)
{
    auto making = thumbnailer.thumbnailPng(path);
    const QByteArray png = co_await std::move(making);
    results->append(png);
}

} // namespace

class TestVideoThumbnails : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Arguments go as a list: a name with blanks and a leading dash is only a name.
    void realStillOfTinyVideo()
    {
        QTemporaryDir dir;
        const QString video = dir.filePath("-a tiny video.mp4");
        QVERIFY(QFile::copy(QStringLiteral(PREVIEW_DATA "/tiny.mp4"), video));
        VideoThumbnailer thumbnailer;
        const QImage image = await(thumbnailer.thumbnailImage(video));
        QVERIFY(!image.isNull());
        QVERIFY(image.width() > 0 && image.width() <= 400);
        QCOMPARE(await(thumbnailer.thumbnailPng(dir.filePath("missing.mp4"))), QByteArray());
    }

    // The tool is killed at the limit, and what it started with it.
    void hungToolIsKilled()
    {
        QTemporaryDir dir;
        VideoThumbnailer::Options options;
        options.program = writeTool(dir, "hung", kHungTool);
        options.limit = 2s;
        VideoThumbnailer thumbnailer(options);
        QElapsedTimer clock;
        clock.start();
        const QString video = touch(dir.filePath("v.mp4"));
        QCOMPARE(await(thumbnailer.thumbnailPng(video)), QByteArray());
        QVERIFY2(clock.elapsed() < 30000, "the tool ran to its end instead of being killed");
        QCOMPARE(thumbnailer.running(), 0);
        QFile noted(video + ".child");
        QVERIFY(noted.open(QIODevice::ReadOnly));
        const qint64 child = noted.readAll().trimmed().toLongLong();
        QVERIFY(child > 0);
        const auto leftOver = qScopeGuard([child] {
            if (!processEnded(child))
                ::kill(pid_t(child), SIGKILL);
        });
        QTRY_VERIFY(processEnded(child));
    }

    void atMostFourAtOnce()
    {
        QTemporaryDir dir;
        VideoThumbnailer::Options options;
        options.program = writeTool(dir, "gated", kGatedTool);
        VideoThumbnailer thumbnailer(options);
        QList<QByteArray> results;
        QStringList videos;
        for (int i = 0; i < 6; ++i) {
            videos << touch(dir.filePath(QString("v%1.mp4").arg(i)));
            collect(thumbnailer, videos.last(), &results);
        }
        QCOMPARE(thumbnailer.running(), 4);
        for (const QString &v : videos)
            touch(v + ".go");
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 6, 30000);
        for (const QByteArray &png : results)
            QVERIFY(png.startsWith("\x89PNG"));
        QCOMPARE(thumbnailer.running(), 0);
    }

    // A file is tried once as it lies on disk: its still comes again from the
    // store, its failure is remembered; a file that changes (its size or its
    // modification time) is tried again.
    void eachFileTriedOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("change");
        QTest::newRow("still, size changes") << QByteArray("video") << "size";
        QTest::newRow("still, time changes") << QByteArray("video") << "time";
        QTest::newRow("failure, size changes") << QByteArray("broken video") << "size";
        QTest::newRow("failure, time changes") << QByteArray("broken video") << "time";
    }
    void eachFileTriedOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, change);
        const bool broken = content.contains("broken");
        QTemporaryDir dir;
        StillTool tool;
        VideoThumbnailer thumbnailer(VideoThumbnailer::Options{.program = tool.program()});
        ThumbnailCache cache;
        cache.keepStillsOf(thumbnailer);
        const QString v = touch(dir.filePath("v.mp4"), content);
        QCOMPARE(thumbnailer.known(v), std::nullopt);

        const QByteArray first = await(thumbnailer.thumbnailPng(v));
        QCOMPARE(first.isEmpty(), broken);
        for (const QString &spelling : {v, dir.filePath("./v.mp4"), v})
            QCOMPARE(await(thumbnailer.thumbnailPng(spelling)), first);
        QCOMPARE(thumbnailer.known(v), std::optional<QByteArray>(first));
        QCOMPARE(tool.runs().size(), 1);
        QCOMPARE(cache.contains(VideoThumbnailer::stillKey(QFileInfo(v))), !broken);

        QFile file(v);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change == "size") {
            file.seek(file.size());
            file.write("x");
        } else {
            QVERIFY(file.setFileTime(QFileInfo(v).lastModified().addSecs(10), QFileDevice::FileModificationTime));
        }
        file.close();
        QCOMPARE(thumbnailer.known(v), std::nullopt);
        QCOMPARE(await(thumbnailer.thumbnailPng(v)), first);
        QCOMPARE(tool.runs().size(), 2);
    }

    // A run killed at the limit says nothing of the file: the next call tries
    // once more, and only a second time-out is remembered as a failure. A
    // failure of the tool itself is remembered at once.
    void timeOutTriedOnceMore_data()
    {
        QTest::addColumn<QByteArray>("content");
        // After each of three calls: whether it gave a still, the tool's runs
        // so far, and what the thumbnailer knows of the file.
        QTest::addColumn<QList<bool>>("stills");
        QTest::addColumn<QList<int>>("runs");
        QTest::addColumn<QStringList>("known");
        QTest::newRow("timed out, then answered")
            << QByteArray("slow video") << QList<bool>{false, true, true} << QList<int>{1, 2, 2}
            << QStringList{"none", "still", "still"};
        QTest::newRow("timed out twice")
            << QByteArray("hangs video") << QList<bool>{false, false, false} << QList<int>{1, 2, 2}
            << QStringList{"none", "failed", "failed"};
        QTest::newRow("tool failed") << QByteArray("broken video") << QList<bool>{false, false, false}
                                     << QList<int>{1, 1, 1} << QStringList{"failed", "failed", "failed"};
    }
    void timeOutTriedOnceMore()
    {
        QFETCH(QList<bool>, stills);
        QFETCH(QByteArray, content);
        QFETCH(QList<int>, runs);
        QFETCH(QStringList, known);
        QTemporaryDir dir;
        StillTool tool;
        // Long enough for a run that answers, on a busy machine too.
        VideoThumbnailer thumbnailer(VideoThumbnailer::Options{.program = tool.program(), .limit = 3s});
        ThumbnailCache cache;
        cache.keepStillsOf(thumbnailer);
        const QString v = touch(dir.filePath("v.mp4"), content);
        QSignalSpy made(&thumbnailer, &VideoThumbnailer::stillMade);
        for (int call = 0; call < 3; ++call) {
            const QByteArray png = await(thumbnailer.thumbnailPng(v));
            QCOMPARE(png.startsWith("\x89PNG"), stills.at(call));
            QCOMPARE(tool.runs().size(), runs.at(call));
            const std::optional<QByteArray> now = thumbnailer.known(v);
            const QString seen = !now ? "none" : now->isEmpty() ? "failed" : "still";
            QCOMPARE(seen, known.at(call));
        }
        QCOMPARE(thumbnailer.running(), 0);
        // Announced by the run that made it, not by the calls that find it kept.
        QCOMPARE(made.count(), stills.contains(true) ? 1 : 0);
        if (!made.isEmpty())
            QCOMPARE(made.first().first().toString(), QFileInfo(v).absoluteFilePath());
    }

    // What the tool said of a file that changed while it ran (a download
    // landing at the path) is not kept: the next call tries the new file,
    // and its still is kept.
    void fileChangedDuringRunIsTriedAgain()
    {
        QTemporaryDir dir;
        StillTool tool;
        VideoThumbnailer thumbnailer(VideoThumbnailer::Options{.program = tool.program()});
        ThumbnailCache cache;
        cache.keepStillsOf(thumbnailer);
        const QString v = touch(dir.filePath("v.mp4"), "broken part");
        touch(v + ".hold");
        QList<QByteArray> results;
        collect(thumbnailer, v, &results);
        QTRY_COMPARE_WITH_TIMEOUT(tool.runs().size(), 1, 30000);
        touch(v, "the whole video");
        QFile::remove(v + ".hold");
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
        QCOMPARE(results.first(), QByteArray());
        QCOMPARE(thumbnailer.known(v), std::nullopt);

        const QByteArray png = await(thumbnailer.thumbnailPng(v));
        QVERIFY(png.startsWith("\x89PNG"));
        QCOMPARE(await(thumbnailer.thumbnailPng(v)), png);
        QCOMPARE(tool.runs().size(), 2);
    }

    // Two run; those that wait go newest first; cached or running keys are
    // not queued; a downloaded video is keyed by its absolute URL, a sent one
    // (no URL) by its local path.
    void queueOrderAndKeys()
    {
        QTemporaryDir dir;
        VideoThumbnailer::Options options;
        options.program = writeTool(dir, "gated", kGatedTool);
        VideoThumbnailer thumbnailer(options);
        ThumbnailCache cache;
        ThumbnailQueue queue(thumbnailer, cache, [](const QString &u) {
            return u.startsWith("/api/") ? "http://srv" + u : u;
        });
        const QDateTime t = QDateTime::currentDateTime();
        const QString a = touch(dir.filePath("a.mp4"));
        const QString b = touch(dir.filePath("b.mp4"));
        queue.addThumbnailGenerationTask(a, QString(), "video", "ma", t); // sent
        queue.addThumbnailGenerationTask(b, "/api/files/b", "video", "mb", t); // downloaded
        QCOMPARE(queue.activeTasks(), 2);
        QCOMPARE(queue.keysInProgress(), (QSet<QString>{a, "http://srv/api/files/b"}));

        queue.addThumbnailGenerationTask(a, QString(), "video", "ma", t); // running
        const QString z = touch(dir.filePath("z.mp4"));
        cache.insert("http://srv/api/files/z", "png");
        queue.addThumbnailGenerationTask(z, "/api/files/z", "video", "mz", t); // cached
        const QString c = touch(dir.filePath("c.mp4"));
        const QString d = touch(dir.filePath("d.mp4"));
        const QString e = touch(dir.filePath("e.mp4"));
        queue.addThumbnailGenerationTask(c, QString(), "video", "mc", t.addSecs(-60));
        queue.addThumbnailGenerationTask(d, QString(), "video", "md", t.addSecs(60));
        queue.addThumbnailGenerationTask(e, "http://other/e.mp4", "video", "me", t);
        QStringList order;
        for (const auto &task : queue.queue())
            order << task.messageId;
        QCOMPARE(order, (QStringList{"md", "me", "mc"}));
        QCOMPARE(queue.queue().at(1).cacheKey, QStringLiteral("http://other/e.mp4"));

        touch(b + ".go");
        QTRY_VERIFY(cache.contains("http://srv/api/files/b"));
        QTRY_COMPARE(queue.keysInProgress(), (QSet<QString>{a, d}));
        QCOMPARE(queue.activeTasks(), 2);
        for (const QString &v : {a, c, d, e})
            touch(v + ".go");
        QTRY_COMPARE_WITH_TIMEOUT(queue.activeTasks(), 0, 30000);
        QVERIFY(cache.contains(a) && cache.contains(c) && cache.contains(d) && cache.contains("http://other/e.mp4"));
        QVERIFY(!cache.contains(b) && !cache.contains(e));
    }

    // A call waiting for another call's still is resumed once, with its own
    // video's still, also when the stills of two videos end in one turn.
    void waiterResumedOnceWhenStillsEndTogether()
    {
        QTemporaryDir dir;
        VideoThumbnailer::Options options;
        options.program = writeTool(dir, "slow", kSlowTool);
        VideoThumbnailer thumbnailer(options);
        const QString a = touch(dir.filePath("a.mp4"));
        const QString b = touch(dir.filePath("b.mp4"));
        QList<QByteArray> first, waiting, other;
        collect(thumbnailer, a, &first);
        collect(thumbnailer, a, &waiting);
        collect(thumbnailer, b, &other);
        QTRY_COMPARE(thumbnailer.running(), 2);
        // Both tools end while the loop is busy, so their ends arrive together.
        QThread::msleep(1500);
        QTRY_COMPARE_WITH_TIMEOUT(first.size() + waiting.size() + other.size(), 3, 30000);
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(waiting.size(), 1);
        QVERIFY(waiting.first().startsWith("\x89PNG"));
        QCOMPARE(thumbnailer.running(), 0);
    }

    // One process a video: a call for a video whose still is being made gets
    // that still, and a queued task whose still a tile stored meanwhile runs none.
    void oneProcessPerVideo()
    {
        QTemporaryDir dir;
        const QString runs = dir.filePath("runs");
        const QString counting = QStringLiteral("#!/bin/sh\necho run >> '%1'\n").arg(runs) + kGatedTool;
        VideoThumbnailer::Options options;
        options.program = writeTool(dir, "counting", counting.toUtf8().constData());
        VideoThumbnailer thumbnailer(options);
        const auto runCount = [&runs] {
            QFile log(runs);
            return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
        };
        const QString v = touch(dir.filePath("v.mp4"));
        QList<QByteArray> results;
        collect(thumbnailer, v, &results);
        collect(thumbnailer, dir.filePath("./v.mp4"), &results); // the same file
        touch(v + ".go");
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 30000);
        QVERIFY(results.at(0).startsWith("\x89PNG"));
        QCOMPARE(results.at(1), results.at(0));
        QCOMPARE(runCount(), 1);

        ThumbnailCache cache;
        ThumbnailQueue queue(thumbnailer, cache, [](const QString &u) { return u; });
        const QDateTime t = QDateTime::currentDateTime();
        const QString busy1 = touch(dir.filePath("busy1.mp4"));
        const QString busy2 = touch(dir.filePath("busy2.mp4"));
        const QString w = touch(dir.filePath("w.mp4"));
        queue.addThumbnailGenerationTask(busy1, QString(), "video", "b1", t);
        queue.addThumbnailGenerationTask(busy2, QString(), "video", "b2", t);
        queue.addThumbnailGenerationTask(w, QString(), "video", "w", t.addSecs(-1));
        QCOMPARE(queue.queue().size(), 1);
        cache.insert(w, "made by its tile");
        for (const QString &f : {busy1, busy2, w})
            touch(f + ".go");
        QTRY_COMPARE_WITH_TIMEOUT(queue.activeTasks(), 0, 30000);
        QCOMPARE(runCount(), 3);
        QCOMPARE(cache.get(w), std::optional<QByteArray>("made by its tile"));
    }
};

QTEST_GUILESS_MAIN(TestVideoThumbnails)
#include "test_video_thumbnails.moc"
