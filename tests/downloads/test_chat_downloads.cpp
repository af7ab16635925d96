// The chat state's received files: what it does with the queue's reports
// (completed videos get their still, known files are marked, a reset clears
// the download keys).
#include <QFile>
#include <QTest>

#include "chat/chat_rig.h"
#include "chat/chat_sender.h"
#include "chat/download_queue.h"
#include "chat/file_preview_choice.h"
#include "l10n/app_localizations.h"
#include "storage/thumbnail_cache.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"


// Each test builds its own rig and state, calls initState(), waits for the load and ends with
// dispose(). The console sink, the texts and the time scale are process-wide and set once for all
// tests.
class TestChatDownloads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        TimeScale::setScaleForTesting(0.01);
    }

    // A downloaded video: the conversation is stored with its copy and the
    // queue makes its still under the absolute URL.
    void downloadedVideoGetsItsStill()
    {
        TestServer srv;
        QVERIFY(srv.start());
        QFile video(QStringLiteral(PREVIEW_DATA) + "/tiny.mp4");
        QVERIFY(video.open(QIODevice::ReadOnly));
        // The video travels as base64 because the control request is JSON. Real video bytes are
        // needed, since the test later waits for a still made from them.
        srv.call("POST", "/_control/files",
                 QJsonObject{{"name", "clip.mp4"}, {"base64", QString::fromLatin1(video.readAll().toBase64())}});
        ChatRig rig(srv.baseUrl());
        ThumbnailCache cache;
        ChatScreenState::Services s = rig.stateServices();
        // The cache has to be in the services before the state is built from them. Declared before
        // the state, it is also destroyed after it.
        s.thumbnails = &cache;
        ChatScreenState state(ChatRig::conversation(), s);
        rig.writeFile({receivedFile("v1", "clip.mp4", "/api/test-files/clip.mp4", "video")});
        state.initState();
        QTRY_COMPARE(state.messages().size(), 1);
        // The message holds the relative path, while the queue, its path cache and the thumbnail
        // cache are all asked by this absolute form.
        const QString url = srv.baseUrl() + "/api/test-files/clip.mp4";

        DownloadQueue &downloads = *state.downloads();
        downloads.autoDownloadFile(state.messages().first());
        // Right after the call the download may be running or still waiting, so either passes.
        QVERIFY(downloads.downloadingUrls().contains(url) || !downloads.queue().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(state.messageById("v1")->value("downloadCompleted").toBool(), 10000);
        QVERIFY(downloads.downloadingUrls().isEmpty());
        // Wrapping the path in an optional makes a missing cache entry fail: nullopt differs even
        // from an empty string.
        QCOMPARE(downloads.pathCache().getFromCache(url),
                 std::optional<QString>(state.messageById("v1")->value("localFilePath").toString()));
        // The still is waited for separately, as it may come after the message is marked
        // completed.
        QTRY_VERIFY_WITH_TIMEOUT(cache.contains(url), 20000);
        QVERIFY(!cache.contains(state.messageById("v1")->value("localFilePath").toString()));
        // The stored conversation may lag behind the one in memory, hence the wait. The isEmpty()
        // test goes first because first() must not be called on an empty list.
        QTRY_VERIFY(!rig.stored().isEmpty() && rig.stored().first().value("downloadCompleted").toBool());
        state.dispose();
    }

    // A sent video's still is made by the queue under its local path.
    void sentVideoGetsItsStill()
    {
        ChatRig rig;
        ThumbnailCache cache;
        ChatScreenState::Services s = rig.stateServices();
        s.thumbnails = &cache;
        ChatScreenState state(ChatRig::conversation(), s);
        state.initState();
        // This conversation starts without messages, so a message count cannot tell when loading
        // has ended, as it does in the other tests.
        QTRY_VERIFY(state.firstLoadDone());
        auto sending = state.sender()->sendFileMessage(SendDestination{state.conversationId(), QString()},
                                                       QStringLiteral(PREVIEW_DATA) + "/tiny.mp4", "tiny.mp4");
        // Runs an event loop until the send task ends, so the message can be checked without a
        // further wait.
        QCoro::waitFor(std::move(sending));
        QCOMPARE(state.messages().size(), 1);
        const QString path = state.messages().first().value("filePath").toString();
        QVERIFY(!path.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(cache.contains(path), 20000);
        state.dispose();
    }

    // Known copies mark their messages without a request; a reset clears the
    // download keys of every message but keeps what is on disk.
    void knownFilesAndTheReset()
    {
        ChatRig rig;
        // One file on disk serves as the copy for both k and d.
        const QString kept = rig.home.path() + "/cache/a.pdf";
        rig.touch(kept);
        QJsonObject failed = receivedFile("f", "b.pdf", "/api/files/2", "document");
        failed.insert("downloadFailed", true);
        failed.insert("failureReason", "Exception: Download failed: HTTP 404");
        QJsonObject done = receivedFile("d", "c.pdf", "/api/files/3", "document");
        done.insert("localFilePath", kept);
        done.insert("downloadCompleted", true);
        rig.writeFile({receivedFile("k", "a.pdf", "/api/files/1", "document"), failed, done});
        auto state = rig.makeState();
        QStringList notices;
        // Connected before initState(), so the single notice expected at the end also proves that
        // loading and refreshing said nothing.
        connect(state.get(), &ChatScreenState::noticeRequested, state.get(),
                [&notices](const ChatNotice &n) { notices << n.text; });
        state->initState();
        QTRY_COMPARE(state->messages().size(), 3);

        UrlPathCache &cache = state->downloads()->pathCache();
        cache.addToCache(rig.serverBaseUrl + "/api/files/1", kept);
        // This path is never created on disk, so the entry is stale and f must not receive it.
        cache.addToCache(rig.serverBaseUrl + "/api/files/2", rig.home.path() + "/cache/gone.pdf");
        state->forceRefreshFileStates();
        QCOMPARE(state->messageById("k")->value("localFilePath").toString(), kept);
        QVERIFY(state->messageById("k")->value("downloadCompleted").toBool());
        // A copy found by the refresh sets localFilePath alone; a finished download sets filePath
        // as well.
        QVERIFY(!state->messageById("k")->contains("filePath"));
        QVERIFY(!state->messageById("f")->contains("localFilePath")); // its cached copy is gone

        state->downloads()->resetAllDownloadStates();
        for (const QJsonObject &m : state->messages()) {
            QVERIFY(!m.value("downloadFailed").toBool());
            // A missing key reads as undefined, for which isNull() is false. The reset must
            // therefore write an explicit null into every message, even k and d, which never
            // failed.
            QVERIFY(m.value("failureReason").isNull());
            QVERIFY(m.value("downloadProgress").isNull());
        }
        QCOMPARE(state->messageById("d")->value("localFilePath").toString(), kept);
        QVERIFY(state->messageById("d")->value("downloadCompleted").toBool());
        QCOMPARE(notices, QStringList{QStringLiteral("✅ 已重置所有下载状态")});
        state->dispose();
    }

    // Choosing a file's preview only reads; what the choice asks for (a use
    // of the URL cache, a look-up in the file cache, a download, a mark) is
    // done when the choices of a frame are applied.
    void previewChoicesActWhenApplied()
    {
        ChatRig rig;
        const QString kept = rig.home.path() + "/cache/k.pdf";
        const QString own = rig.home.path() + "/sent/m.pdf";
        rig.touch(kept);
        rig.touch(own);
        // Without a URL, m can be previewed only from its own filePath.
        QJsonObject mine = receivedFile("m", "m.pdf", QString(), "document");
        mine.insert("filePath", own);
        rig.writeFile({receivedFile("k", "k.pdf", "/api/files/k", "document"),
                       receivedFile("p", "p.pdf", "/api/files/p", "document"), mine});
        auto state = rig.makeState();
        state->initState();
        QTRY_COMPARE(state->messages().size(), 3);
        UrlPathCache &cache = state->downloads()->pathCache();
        const QString k = rig.serverBaseUrl + "/api/files/k";
        const QString p = rig.serverBaseUrl + "/api/files/p";
        cache.addToCache(k, kept);
        // A second entry makes a use visible: the order starts as k, elsewhere and becomes
        // elsewhere, k once k is used. With one entry nothing could move.
        cache.addToCache("elsewhere", kept);
        const QStringList order = cache.order();
        QSignalSpy views(state.get(), &ChatScreenState::fileViewsChanged);

        QList<std::pair<QJsonObject, FilePreviewChoice>> frame;
        // The choices keep the file's order: frame[0] is k, frame[1] is p and frame[2] is m.
        for (const QJsonObject &m : state->messages())
            frame.append({m, state->chooseFilePreview(m)});
        QCOMPARE(int(frame[0].second.kind), int(FilePreviewChoice::Kind::actual));
        QVERIFY(frame[0].second.usedPathCache);
        // p has no path cache entry, and the file cache has not been asked yet, so the choice is
        // loading with a look-up requested.
        QCOMPARE(int(frame[1].second.kind), int(FilePreviewChoice::Kind::loading));
        QVERIFY(frame[1].second.lookUpFileCache);
        QVERIFY(frame[2].second.markDownloaded);
        // Chosen again: nothing has changed meanwhile.
        QCOMPARE(int(state->chooseFilePreview(state->messages().at(1)).kind), int(FilePreviewChoice::Kind::loading));
        // Had choosing counted as a use, k would already have moved to the end.
        QCOMPARE(cache.order(), order);
        QVERIFY(state->downloads()->queue().isEmpty() && state->downloads()->downloadingUrls().isEmpty());
        QVERIFY(!state->messageById("m")->value("downloadCompleted").toBool());
        QVERIFY(views.isEmpty());

        state->applyFilePreviewChoices(frame);
        QCOMPARE(cache.order(), (QStringList{"elsewhere", k}));
        // No event loop runs between applying and this check, so the signal must be sent before
        // the call returns. One signal covers the frame and names p alone, whose look-up has
        // ended.
        QCOMPARE(views.size(), 1);
        QCOMPARE(views.first().first().value<QSet<QString>>(), QSet<QString>{p});
        QVERIFY(state->messageById("m")->value("downloadCompleted").toBool());
        QCOMPARE(state->messageById("m")->value("localFilePath").toString(), own);

        // The file cache has no copy: the card that offers the download starts it.
        const FilePreviewChoice prepare = state->chooseFilePreview(*state->messageById("p"));
        // The failed look-up is remembered: p moves from loading to prepareDownload instead of
        // asking the file cache again.
        QCOMPARE(int(prepare.kind), int(FilePreviewChoice::Kind::prepareDownload));
        QVERIFY(prepare.startDownload);
        // Even a choice with startDownload set starts nothing until it is applied.
        QVERIFY(!state->downloads()->isDownloading(p) && !state->downloads()->isQueued(p));
        state->applyFilePreviewChoices({{*state->messageById("p"), prepare}});
        // The download's end is not awaited; it may still be waiting or running when the state is
        // disposed.
        QVERIFY(state->downloads()->isDownloading(p) || state->downloads()->isQueued(p));
        state->dispose();
    }
};

QTEST_MAIN(TestChatDownloads)
#include "test_chat_downloads.moc"
