// The file area's choice of view and of what the state is to do about the
// file, as a table of messages and bookkeeping.
#include <QSet>
#include <QTest>

#include "chat/file_preview_choice.h"

namespace {
const QString kBase = QStringLiteral("http://srv:1");

// What the choice asks of the state, by name.
QStringList asksOf(const FilePreviewChoice &c)
{
    // The names go in a fixed order and the lists are compared in order, so a row has to write
    // "found" before "remember" and "start" before "preview".
    QStringList asks;
    if (c.markDownloaded)
        asks << "mark";
    if (c.markFound)
        asks << "found";
    if (c.fromFileCache)
        asks << "remember";
    if (c.usedPathCache)
        asks << "use";
    if (c.lookUpFileCache)
        asks << "lookUp";
    if (c.startDownload)
        asks << "start";
    if (c.computeImagePreview)
        asks << "preview";
    return asks;
}
} // namespace

// Each case hands FilePreviewChoice::choose a JSON message and a set of callbacks that answer from
// local variables, so no server, disk or running transfer is involved. The table rows describe
// those answers in words that choice() parses back.
class TestPreviewChoice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<QJsonObject>("message");
        // Facts are separated by blanks, so a path in here cannot contain one. Leaving out
        // "filecache:" means the file cache has not answered yet, while "filecache:" with nothing
        // after it means it answered that it has no copy.
        QTest::addColumn<QString>("world"); // what exists and what the bookkeeping holds
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        // Overlaps with asks: asksOf adds "mark" for the same flag, so a row with true here must
        // also list "mark".
        QTest::addColumn<bool>("mark");
        QTest::addColumn<QStringList>("asks");

        using K = FilePreviewChoice::Kind;
        // The image type is what makes "preview" appear in the rows that end in actual. The
        // messages below without a fileType reach actual without it.
        const QJsonObject received{{"id", "m"}, {"fileUrl", "/api/files/f1"}, {"fileName", "a.png"}, {"fileType", "image"}};
        QJsonObject done = received;
        done["localFilePath"] = "/c/a.png";
        done["downloadCompleted"] = true;
        // No row lists /gone as existing, so the sender's own copy is missing wherever this
        // message is used.
        QJsonObject sentGone{{"id", "s"}, {"fileUrl", "/api/files/f1"}, {"filePath", "/gone"}, {"isLocalSent", true}};
        // Has a file at filePath but no downloadCompleted, which is the gap the "mark" request
        // closes.
        QJsonObject atPath{{"id", "p"}, {"filePath", "/p/a.png"}, {"fileUrl", "/api/files/f1"}};
        QJsonObject failed = received;
        failed["downloadFailed"] = true;
        // A record read back after the application was stopped mid-transfer.
        QJsonObject cut = received;
        cut["downloadProgress"] = 0.06;
        cut["transferSpeed"] = 812.5;
        // Completed and in progress at once: the copy from the first download is still there while
        // a second transfer runs.
        QJsonObject again = done;
        again["downloadProgress"] = 0.5;

        QTest::newRow("downloaded") << done << "exists:/c/a.png" << int(K::actual) << "/c/a.png" << false
                                    << QStringList{"preview"};
        // The completed flag alone does not give actual. With no file at localFilePath the running
        // transfer decides.
        QTest::newRow("downloaded, file gone, downloading") << done << "downloading" << int(K::progress) << "" << false
                                                            << QStringList{};
        QTest::newRow("downloading") << received << "downloading" << int(K::progress) << "" << false << QStringList{};
        QTest::newRow("progress of the running transfer, over a copy")
            << again << "exists:/c/a.png downloading" << int(K::progress) << "" << false << QStringList{};
        // Progress numbers in the message do not prove a transfer. isDownloading says no here, so
        // the choice is to start again instead of showing a stuck 0.06.
        QTest::newRow("progress of a transfer gone") << cut << "filecache:" << int(K::prepareDownload) << "" << false
                                                     << QStringList{"start"};
        QTest::newRow("progress of a transfer gone, copy stored")
            << cut << "filecache:/c/y.png exists:/c/y.png" << int(K::actual) << "/c/y.png" << false
            << QStringList{"found", "remember", "preview"};
        // A transfer waiting for its retry is reported as downloading too, so the retry state has
        // to win over the progress card.
        QTest::newRow("waiting for its retry") << received << "downloading retrywait" << int(K::retryWaiting) << ""
                                               << false << QStringList{};
        QTest::newRow("waiting for its retry, the failed attempt's progress")
            << cut << "downloading retrywait" << int(K::retryWaiting) << "" << false << QStringList{};
        QTest::newRow("queued second") << received << "queued:2" << int(K::queued) << "" << false << QStringList{};
        QTest::newRow("at filePath, not marked") << atPath << "exists:/p/a.png" << int(K::actual) << "/p/a.png" << true
                                                 << QStringList{"mark"};
        // The world gives no file cache answer, yet "lookUp" is not expected: a path cache entry
        // whose file exists settles the matter first.
        QTest::newRow("screen cache") << received << "pathcache:/c/x.png exists:/c/x.png" << int(K::actual)
                                      << "/c/x.png" << false << QStringList{"found", "use", "preview"};
        // "use" is still asked although the cached path leads nowhere. The choice then goes on to
        // the file cache, whose empty answer leads to the download.
        QTest::newRow("screen cache, its file gone") << received << "pathcache:/c/x.png filecache:"
                                                     << int(K::prepareDownload) << "" << false
                                                     << QStringList{"use", "start"};
        QTest::newRow("file cache unknown yet") << received << "" << int(K::loading) << "" << false
                                                << QStringList{"lookUp"};
        QTest::newRow("file cache has it") << received << "filecache:/c/y.png exists:/c/y.png" << int(K::actual)
                                           << "/c/y.png" << false << QStringList{"found", "remember", "preview"};
        QTest::newRow("not cached") << received << "filecache:" << int(K::prepareDownload) << "" << false
                                    << QStringList{"start"};
        // The same world as "not cached", but downloadFailed holds back "start", so a failed file
        // is not fetched again by merely being shown.
        QTest::newRow("failed") << failed << "filecache:" << int(K::downloadFailed) << "" << false << QStringList{};
        // Despite its URL a sent file is not downloaded when the copy is gone. If the file cache
        // has one, as in the next row, it is shown with "remember" but without "found".
        QTest::newRow("sent, copy gone") << sentGone << "filecache:" << int(K::notFound) << "" << false
                                         << QStringList{};
        QTest::newRow("sent, copy gone, file cache has it") << sentGone << "filecache:/c/y.png exists:/c/y.png"
                                                            << int(K::actual) << "/c/y.png" << false
                                                            << QStringList{"remember"};
        // Without a URL there is nothing to look up, so an unanswered file cache gives notFound
        // here and not loading.
        QTest::newRow("no url, no file") << QJsonObject{{"id", "n"}, {"fileName", "x"}} << "" << int(K::notFound) << ""
                                         << false << QStringList{};
        QTest::newRow("absolute url queued") << QJsonObject{{"id", "q"}, {"fileUrl", kBase + "/api/files/f1"}, {"fileName", "a"}}
                                             << "queued:1" << int(K::queued) << "" << false << QStringList{};
    }
    void choice()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, world);
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(bool, mark);
        QFETCH(QStringList, asks);

        QSet<QString> exists;
        QString pathCache;
        // Keeps three states apart: no value for not answered yet, an empty string for no copy,
        // and a path for a stored copy.
        std::optional<QString> fileCache;
        int queued = 0;
        bool downloading = false;
        bool retryWait = false;
        for (const QString &fact : world.split(' ', Qt::SkipEmptyParts)) {
            // Takes all that follows the first colon: "exists:/c/a.png" gives "/c/a.png", and
            // "filecache:" gives an empty string, which still sets the optional.
            const QString value = fact.section(':', 1);
            if (fact.startsWith("exists:"))
                exists << value;
            else if (fact.startsWith("pathcache:"))
                pathCache = value;
            else if (fact.startsWith("filecache:"))
                fileCache = value;
            else if (fact.startsWith("queued:"))
                queued = value.toInt();
            else if (fact == "downloading")
                downloading = true;
            else if (fact == "retrywait")
                retryWait = true;
        }
        const QString url = kBase + "/api/files/f1";
        // The callbacks capture this function's locals by reference, so they are valid just for
        // the call to choose below. imagePreview stays unset, so no preview bytes are on offer and
        // a shown image has to ask for "preview".
        FilePreviewChoice::Inputs in;
        in.fileExists = [&](const QString &p) { return exists.contains(p); };
        in.absoluteUrl = [](const QString &u) { return u.startsWith("/api/") ? kBase + u : u; };
        // The callbacks answer for the absolute URL alone. If choose passed on the relative
        // "/api/files/f1", the downloading, queued and cache rows would fail.
        in.isDownloading = [&](const QString &u) { return downloading && u == url; };
        in.isWaitingForRetry = [&](const QString &u) { return retryWait && u == url; };
        in.queuePosition = [&](const QString &u) { return u == url ? queued : 0; };
        in.pathCache = [&](const QString &u) -> std::optional<QString> {
            return u == url && !pathCache.isEmpty() ? std::optional<QString>(pathCache) : std::nullopt;
        };
        in.fileCacheAnswer = [&](const QString &u) -> std::optional<QString> {
            return u == url ? fileCache : std::nullopt;
        };
        const FilePreviewChoice choice = FilePreviewChoice::choose(message, in);
        QCOMPARE(int(choice.kind), kind);
        QCOMPARE(choice.path, path);
        QCOMPARE(choice.markDownloaded, mark);
        // The position is expected in the queued kind and is 0 otherwise: "queued:2" must give 2,
        // and a row without that word 0.
        QCOMPARE(choice.position, queued && kind == int(FilePreviewChoice::Kind::queued) ? queued : 0);
        QCOMPARE(asksOf(choice), asks);
        // Ties the summary to the single flags: it must be true exactly when asksOf found at least
        // one.
        QCOMPARE(choice.asksTheState(), !asks.isEmpty());
    }

    // An image shows its cached preview at its stored size; without either
    // the state is asked to compute them.
    void imagePreviewFacts_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("sized");
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<bool>("compute");
        QTest::newRow("cached and sized") << true << true << "image" << false;
        // One missing half is enough to ask for the computation. For an image, compute is false
        // just when both the bytes and the size are there.
        QTest::newRow("cached, no size") << true << false << "image" << true;
        QTest::newRow("sized, not cached") << false << true << "image" << true;
        QTest::newRow("neither") << false << false << "image" << true;
        QTest::newRow("a document") << false << false << "document" << false;
    }
    void imagePreviewFacts()
    {
        QFETCH(bool, cached);
        QFETCH(bool, sized);
        QFETCH(QString, fileType);
        QFETCH(bool, compute);
        // The file exists and is already marked complete, so the kind is actual in all rows and
        // they differ in the preview facts alone.
        QJsonObject m{{"id", "m"}, {"fileType", fileType}, {"filePath", "/p/a.png"}, {"downloadCompleted", true}};
        if (sized) {
            m["imageDisplayWidth"] = 120;
            m["imageDisplayHeight"] = 80;
        }
        QStringList asked;
        FilePreviewChoice::Inputs in;
        in.fileExists = [](const QString &p) { return p == "/p/a.png"; };
        in.absoluteUrl = [](const QString &u) { return u; };
        in.isDownloading = [](const QString &) { return false; };
        in.queuePosition = [](const QString &) { return 0; };
        in.pathCache = [](const QString &) { return std::optional<QString>(); };
        in.fileCacheAnswer = [](const QString &) { return std::optional<QString>(); };
        // Records the keys so that the test can check how often the cache was asked as well as for
        // what.
        in.imagePreview = [&](const QString &key) {
            asked << key;
            return cached ? std::optional<QByteArray>("png") : std::nullopt;
        };
        const FilePreviewChoice choice = FilePreviewChoice::choose(m, in);
        QCOMPARE(int(choice.kind), int(FilePreviewChoice::Kind::actual));
        QCOMPARE(choice.computeImagePreview, compute);
        const bool image = fileType == "image";
        // The key is "image_thumb_" plus the message id "m". An image asks exactly once, with or
        // without a stored size, and a document not at all.
        QCOMPARE(asked, image ? QStringList{"image_thumb_m"} : QStringList());
        // Bytes and size are passed on independently: "cached, no size" still delivers the bytes
        // while asking for the computation.
        QCOMPARE(choice.previewBytes.has_value(), image && cached);
        QCOMPARE(choice.displaySize, image && sized ? std::optional<QSizeF>(QSizeF(120, 80)) : std::nullopt);
    }

    void progressCardAndHeights()
    {
        // An upload without uploadProgress counts as done; a download's card
        // is the choice's (see above).
        QVERIFY(!FilePreviewChoice::showsUploadProgress(QJsonObject{{"status", "uploading"}}));
        QVERIFY(FilePreviewChoice::showsUploadProgress(QJsonObject{{"status", "uploading"}, {"uploadProgress", 0.4}}));
        // The presence of uploadProgress counts, not its value, so 0.0 already shows the card.
        // While the status is "sending" it also takes isTemporary, as the next check shows by
        // leaving it out.
        QVERIFY(FilePreviewChoice::showsUploadProgress(
            QJsonObject{{"status", "sending"}, {"isTemporary", true}, {"uploadProgress", 0.0}}));
        QVERIFY(!FilePreviewChoice::showsUploadProgress(QJsonObject{{"status", "sending"}, {"uploadProgress", 0.0}}));
        QVERIFY(!FilePreviewChoice::showsUploadProgress(QJsonObject{{"downloadProgress", 0.06}}));
        QCOMPARE(FilePreviewChoice::targetPreviewHeight("document"), 150.0);
        QCOMPARE(FilePreviewChoice::targetPreviewHeight("audio"), 80.0);
    }
};

// Runs without a GUI application, which is enough because the test uses core types such as
// QJsonObject and QSizeF and creates no widgets.
QTEST_GUILESS_MAIN(TestPreviewChoice)
#include "test_preview_choice.moc"
