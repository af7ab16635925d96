// The file area of real chat bubbles against the test server: a file another
// device sends downloads by itself into its preview, a cancel from the card
// stops the request, automatic retries end in the failed card with their
// count, and each kind of record shows the view of its state.
// PARVELA_GRAB=<folder> saves a picture of each bubble state.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_rig.h"
#include "chat/download_queue.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/file_preview_cards.h"
#include "chat_screen/message_bubble.h"
#include "chat_screen/message_list_view.h"
#include "chat_screen/transfer_progress_card.h"
#include "platform/video_thumbnailer.h"
#include "l10n/app_localizations.h"
#include "platform/image_decoding.h"
#include "previews/widget_texts.h"
#include "support/jpeg_bytes.h"
#include "support/still_tool.h"
#include "storage/thumbnail_cache.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/navigator.h"

namespace {

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0xFF3B82F6));
    QPainter p(&image);
    p.fillRect(QRect(width / 4, height / 4, width / 2, height / 2), QColor(0xFFF59E0B));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QStringList kViews{"queuedCard",   "prepareDownloadCard", "loadingCard",  "downloadFailedCard",
                         "notFoundCard", "retryWaitingCard",    "documentCard", "imagePreview",
                         "videoPreview"};

// One chat screen on a navigator, as the home window shows it.
struct ScreenRig {
    Navigator navigator;
    ChatScreen *screen;
    // Every view a message's area showed, in order, sampled after each
    // change of the list.
    QHash<QString, QStringList> history;

    explicit ScreenRig(ChatRig &rig, VideoThumbnailer *thumbnailer = nullptr)
    {
        ChatScreen::Services services = screenServices(rig);
        if (thumbnailer)
            services.thumbnailer = thumbnailer;
        screen = new ChatScreen(services, ChatRig::conversation(), false, std::nullopt, {}, {});
        navigator.push(screen);
        navigator.resize(900, 700);
        // The list rebuilds its rows as the model changes, so a sample taken
        // after the list's own handler sees the new view.
        const auto sample = [this] { record(); };
        ChatMessageListModel *model = screen->state()->model();
        QObject::connect(model, &QAbstractItemModel::dataChanged, screen, sample);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, screen, sample);
        QObject::connect(model, &QAbstractItemModel::modelReset, screen, sample);
        navigator.show();
        record();
    }

    ChatScreenState *state() const { return screen->state(); }

    MessageBubble *bubble(const QString &id) const
    {
        return qobject_cast<MessageBubble *>(
            screen->messageList()->itemForRow(state()->model()->rowOfId(id)));
    }
    QWidget *area(const QString &id) const
    {
        MessageBubble *b = bubble(id);
        return b ? b->fileWidget() : nullptr;
    }
    // The name of the view the message's file area shows now.
    QString viewOf(const QString &id) const
    {
        QWidget *a = area(id);
        if (!a)
            return {};
        if (a->findChild<TransferProgressCard *>())
            return QStringLiteral("progress");
        for (const QString &name : kViews)
            if (a->findChild<QWidget *>(name))
                return name;
        return QStringLiteral("?");
    }
    template <typename T> T *find(const QString &id, const QString &name = {}) const
    {
        QWidget *a = area(id);
        return a ? a->findChild<T *>(name) : nullptr;
    }
    void record()
    {
        for (int row = 0; row < state()->model()->rowCount(); ++row) {
            const QString id = state()->model()->keyAt(row);
            const QString view = viewOf(id);
            QStringList &seen = history[id];
            if (view.isEmpty() || (!seen.isEmpty() && seen.last() == view))
                continue;
            seen << view;
            grab(id, QString::number(seen.size()) + "_" + view);
        }
    }
    void grab(const QString &id, const QString &name) const
    {
        const QString folder = qEnvironmentVariable("PARVELA_GRAB");
        if (MessageBubble *b = bubble(id); b && !folder.isEmpty())
            b->grab().save(folder + "/bubble_" + id + "_" + name + ".png");
    }
    QAbstractButton *dialogButton(const QString &name) const
    {
        for (QAbstractButton *b : navigator.findChildren<QAbstractButton *>(name))
            if (b->isVisible())
                return b;
        return nullptr;
    }
};

} // namespace

class TestChatFileArea : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServer> srv;
    // Stills whose first run times out; as long as the program, for the
    // processes a failed test leaves running. Long enough for a run that
    // answers, on a busy machine too.
    StillTool stillTool;
    VideoThumbnailer hangingOnce{VideoThumbnailer::Options{.program = stillTool.program(), .limit = std::chrono::seconds(3)}};

    void serveBytes(const QString &name, const QByteArray &bytes)
    {
        srv->call("POST", "/_control/files", QJsonObject{{"name", name}, {"base64", QString::fromLatin1(bytes.toBase64())}});
    }
    void serveStalled(const QString &name, qint64 size, qint64 stallAfter)
    {
        srv->call("POST", "/_control/files", QJsonObject{{"name", name}, {"size", size}, {"stallAfter", stallAfter}});
    }
    QJsonArray requestsOf(const QString &name) { return srv->requests("/api/test-files/" + name, "GET"); }
    // Requests of a served file that reached its route, counted as they arrive.
    int transfersOf(const QString &name)
    {
        return srv->call("GET", "/_control/files/" + name + "/transfers").toObject().value("started").toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        srv = std::make_unique<TestServer>();
        QVERIFY(srv->start());
    }
    void init()
    {
        srv->reset();
        TimeScale::setScaleForTesting(0.01);
    }
    void cleanupTestCase() { srv.reset(); }

    // Pushed live from another device: it downloads by itself (with the token,
    // to the server's own origin), the bubble goes from the progress card to
    // the image, and the stored record is complete with its local copy.
    void liveFileDownloadsIntoItsPreview()
    {
        TimeScale::setScaleForTesting(1.0); // the live subscription starts after its real delay
        ChatRig rig(srv->baseUrl());
        rig.prefs.setString("auth_token", "tok");
        QVERIFY(connectSocket(*rig.socket));
        ScreenRig ui(rig);
        QTRY_VERIFY_WITH_TIMEOUT(bool(ui.state()->chatMessageSubscription), 10000);
        const QByteArray png = pngOf(400, 200);
        serveBytes("pic.png", png);
        // Held a little, so that the progress card stands long enough to be seen.
        srv->script(QJsonObject{{"path", "/api/test-files/pic.png"}, {"action", "pass"}, {"delayMs", 300}, {"times", 1}});

        srv->emitEvent("new_group_message",
                       QJsonArray{QJsonObject{{"message", QJsonObject{{"id", "f1"}, {"content", ""}, {"groupId", "g1"},
                                                                        {"sourceDeviceId", "other"},
                                                                        {"createdAt", "2024-05-01T08:00:00"},
                                                                        {"fileName", "pic.png"},
                                                                        {"fileUrl", "/api/test-files/pic.png"},
                                                                        {"fileSize", png.size()}}}}});
        QTRY_COMPARE_WITH_TIMEOUT(ui.viewOf("f1"), QStringLiteral("imagePreview"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ui.state()->messageById("f1")->contains("imageDisplayWidth"), 10000);
        QTRY_VERIFY(!ui.find<ImagePreviewWidget>("f1", "imagePreview")->showsPlaceholder());
        ui.record();
        const QStringList seen = ui.history.value("f1");
        QVERIFY2(seen.contains("progress") && seen.indexOf("progress") < seen.indexOf("imagePreview"),
                 qPrintable(seen.join(", ")));
        // The preview is held to the column's width, at the computed height.
        QCOMPARE(ui.area("f1")->height(), 150);
        QVERIFY(ui.area("f1")->width() <= 200);

        QJsonObject stored;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonObject &m : rig.stored())
                    if (m.value("id") == "f1")
                        stored = m;
                return stored.value("downloadCompleted").toBool() && stored.contains("imageDisplayWidth");
            }(),
            10000);
        const QString local = stored.value("localFilePath").toString();
        QCOMPARE(stored.value("filePath").toString(), local);
        QVERIFY(local.startsWith(rig.cacheDir()));
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), png);
        const QJsonArray requests = requestsOf("pic.png");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0)["headers"]["authorization"].toString(), QStringLiteral("Bearer tok"));
    }

    // A downloaded video's still: the queue stores it under the absolute URL;
    // the tile, looking under the local path, waits its time for it there,
    // then makes its own (or shares the queue's process) and stores it there.
    void downloadedVideoStillKeys()
    {
        TimeScale::setScaleForTesting(1.0); // the tile's real wait for the queue
        QFile video(QStringLiteral(PREVIEW_DATA "/tiny.mp4"));
        QVERIFY(video.open(QIODevice::ReadOnly));
        serveBytes("clip.mp4", video.readAll());
        ChatRig rig(srv->baseUrl());
        rig.writeFile({receivedFile("v1", "clip.mp4", "/api/test-files/clip.mp4", "video", video.size())});
        ScreenRig ui(rig);
        QTRY_VERIFY_WITH_TIMEOUT(ui.state()->messageById("v1")->value("downloadCompleted").toBool(), 10000);
        const QString path = ui.state()->messageById("v1")->value("localFilePath").toString();
        const QString url = srv->baseUrl() + "/api/test-files/clip.mp4";
        QTRY_VERIFY_WITH_TIMEOUT(rig.thumbnails.contains(url), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ui.find<VideoGifPreview>("v1", "videoPreview")
                                     && ui.find<VideoGifPreview>("v1", "videoPreview")->hasPicture(),
                                 20000);
        QCOMPARE(ui.find<VideoGifPreview>("v1", "videoPreview")->cacheKey(), path);
        QVERIFY(rig.thumbnails.contains(path));
    }

    // A video whose still timed out once (the stand-in hangs on a "slow"
    // video's first run only) shows it when its tile is shown again:
    // scrolled out of sight and back, scrolled so far away that its bubble
    // goes back to the pool, pinned, or shown again under a page that went.
    // A second time-out, or the tool's
    // failure, stays remembered: showing the tile again asks nothing.
    void videoStillReturnsWhenShownAgain_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("showing");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<int>("runs");
        QTest::newRow("timed out once, back in sight") << QByteArray("slow video") << "sight" << true << 2;
        QTest::newRow("timed out once, bubble recycled") << QByteArray("slow video") << "far" << true << 2;
        QTest::newRow("timed out once, pinned") << QByteArray("slow video") << "pin" << true << 2;
        QTest::newRow("timed out once, a page over it and gone")
            << QByteArray("slow video") << "page" << true << 2;
        QTest::newRow("timed out twice") << QByteArray("hangs video") << "sight" << false << 2;
        QTest::newRow("tool failed") << QByteArray("broken video") << "sight" << false << 1;
    }
    void videoStillReturnsWhenShownAgain()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, showing);
        QFETCH(bool, picture);
        QFETCH(int, runs);
        ChatRig rig;
        const QString clip = rig.home.path() + "/files/clip.mp4";
        QDir().mkpath(rig.home.path() + "/files");
        QFile file(clip);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Far more than the list builds around what it shows, then the video.
        QList<QJsonObject> list;
        for (int i = 0; i < 120; ++i)
            list.append({{"id", QString("t%1").arg(i)},
                         {"text", QString("line %1").arg(i)},
                         {"timestamp", QDateTime(QDate(2024, 5, 1), QTime(8, 0)).addSecs(i).toString(Qt::ISODate)},
                         {"isMe", false},
                         {"status", "sent"}});
        QJsonObject video = receivedFile("v1", "clip.mp4", "/api/files/clip", "video", content.size());
        video.insert("timestamp", "2024-05-01T09:00:00.000Z");
        video.insert("localFilePath", clip);
        video.insert("downloadCompleted", true);
        list.append(video);
        rig.writeFile(list);
        ScreenRig ui(rig, &hangingOnce);
        const auto tile = [&] { return ui.find<VideoGifPreview>("v1", "videoPreview"); };
        const auto runsOfClip = [&] { return int(stillTool.runs().count(clip)); };
        QTRY_VERIFY_WITH_TIMEOUT(tile() && !tile()->isLoading(), 30000);
        QVERIFY(tile()->hasError());
        QCOMPARE(runsOfClip(), 1);

        MessageListView *view = ui.screen->messageList();
        const int row = ui.state()->model()->rowOfId("v1");
        for (int again = 0; again < 3; ++again) {
            if (showing == "pin") {
                QVERIFY(ui.state()->updateMessage(
                    "v1", [](QJsonObject &m) { m.insert("isMemory", !m.value("isMemory").toBool()); }));
            } else if (showing == "page") {
                // Another screen over the chat (the memory space, say), then back.
                auto *page = new QWidget;
                ui.navigator.push(page);
                QVERIFY(!ui.screen->isVisible());
                ui.navigator.removePage(page);
                QVERIFY(ui.screen->isVisible());
            } else {
                // Out of sight, its bubble kept or (far away) handed to other rows.
                const double away = showing == "far" ? 0 : view->rowTop(row) - view->viewport()->height() - 200;
                view->jumpTo(away);
                QVERIFY(view->rowTop(row) - view->pixels() > view->viewport()->height());
                QCOMPARE(ui.bubble("v1") != nullptr, showing == "sight");
                view->jumpTo(view->maxScrollExtent());
            }
            QVERIFY(tile());
            QTRY_VERIFY_WITH_TIMEOUT(!tile()->isLoading(), 30000);
        }
        QCOMPARE(tile()->hasPicture(), picture);
        QCOMPARE(runsOfClip(), runs);
        QCOMPARE(hangingOnce.running(), 0);
    }

    // After a restart the stored size holds the bubble while the preview is
    // made off the user-interface thread: the box of that size, the file
    // never decoded in place (it follows from a worker thread), then the
    // picture in the same box.
    void storedImageKeepsItsSizeUntilItsPreview()
    {
        ChatRig rig;
        const QString path = rig.home.path() + "/tall.png";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngOf(500, 2000));
        file.close();
        QJsonObject m = receivedFile("i1", "tall.png", QString(), "image", file.size());
        m.insert("filePath", path);
        m.insert("imageDisplayWidth", 90.0);
        m.insert("imageDisplayHeight", 360.0);
        rig.writeFile({m});
        ScreenRig ui(rig);
        // Built with the window; the preview is made after this frame at the earliest.
        auto *first = ui.find<ImagePreviewWidget>("i1", "imagePreview");
        QVERIFY(first);
        QVERIFY(first->showsPlaceholder());
        QCOMPARE(first->size(), QSize(90, 150));
        QTRY_VERIFY(!ui.find<ImagePreviewWidget>("i1", "imagePreview")->showsPlaceholder());
        QCOMPARE(ui.find<ImagePreviewWidget>("i1", "imagePreview")->size(), QSize(90, 150));
    }

    // A picture that cannot be shown (a tiny file whose header claims a frame
    // far too costly to decode, or no picture at all) is shown as a file,
    // and stays so as the row is built again, without another read.
    void pictureThatCannotBeShownIsAFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("sized");
        const QByteArray lying = claiming(jpegOf(QSize(64, 48), true), QSize(30000, 30000));
        QTest::newRow("claims 30000x30000") << lying << false;
        QTest::newRow("claims 30000x30000, its size stored") << lying << true;
        QTest::newRow("no picture") << QByteArray("\xFF\xD8\xFF\xE0 not a picture") << false;
    }
    void pictureThatCannotBeShownIsAFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, sized);
        ChatRig rig;
        const QString path = rig.home.path() + "/photo.jpg";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QJsonObject m = receivedFile("i1", "photo.jpg", QString(), "image", file.size());
        m.insert("filePath", path);
        if (sized) {
            m.insert("imageDisplayWidth", 150.0);
            m.insert("imageDisplayHeight", 150.0);
        }
        rig.writeFile({m});
        ScreenRig ui(rig);
        QTRY_COMPARE(ui.viewOf("i1"), QStringLiteral("documentCard"));
        QVERIFY(ImageDecoding::knownUndecodable(path));
        for (int i = 0; i < 3; ++i) {
            ui.state()->redrawAllMessages();
            ui.screen->messageList()->relayout();
            QCOMPARE(ui.viewOf("i1"), QStringLiteral("documentCard"));
        }
        QCOMPARE(ui.history.value("i1").last(), QStringLiteral("documentCard"));
    }

    // A stored message whose file the screen does not know: the look-up, the
    // prepare card that queues it, the progress card; its cancel stops the
    // request and the card does not queue it again until it is tapped.
    void cancelFromTheCardStopsTheRequest()
    {
        TimeScale::setScaleForTesting(1.0); // no attempt limit runs out meanwhile
        ChatRig rig(srv->baseUrl());
        serveStalled("big.bin", 200000, 5000);
        rig.writeFile({receivedFile("s1", "big.bin", "/api/test-files/big.bin", "document", 200000)});
        ScreenRig ui(rig);
        const QString url = srv->baseUrl() + "/api/test-files/big.bin";
        QTRY_COMPARE_WITH_TIMEOUT(ui.viewOf("s1"), QStringLiteral("progress"), 10000);
        QStringList notices;
        connect(ui.state(), &ChatScreenState::noticeRequested, ui.screen,
                [&notices](const ChatNotice &n) { notices << n.text; });
        const QStringList seen = ui.history.value("s1");
        QVERIFY2(seen.indexOf("loadingCard") == 0 && seen.indexOf("prepareDownloadCard") == 1, qPrintable(seen.join(", ")));
        auto *card = ui.find<TransferProgressCard>("s1");
        QVERIFY(!card->values().isUpload);
        QCOMPARE(card->values().messageId, QStringLiteral("s1"));
        QCOMPARE(card->values().fileName, QStringLiteral("big.bin"));

        // Kept on: nothing changes.
        QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(ui.dialogButton("dialogCancel"));
        ui.grab("s1", "cancel_dialog");
        QTest::mouseClick(ui.dialogButton("dialogCancel"), Qt::LeftButton);
        QTRY_VERIFY(!ui.dialogButton("dialogConfirm"));
        QVERIFY(ui.state()->downloads()->downloadingUrls().contains(url));

        QTest::mouseClick(ui.find<TransferProgressCard>("s1")->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(ui.dialogButton("dialogConfirm"));
        QTest::mouseClick(ui.dialogButton("dialogConfirm"), Qt::LeftButton);
        QTRY_COMPARE(ui.viewOf("s1"), QStringLiteral("prepareDownloadCard"));
        // The stopped attempt reports no failure of its own.
        QCOMPARE(notices, QStringList{AppLocalizations::of().downloadCancelled()});
        QVERIFY(!ui.state()->messageById("s1")->value("downloadFailed").toBool());
        // The server sees the connection closed: the reply's clean-up runs
        // inside abort() and must leave the network's own abort connected.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsOf("big.bin").isEmpty() && requestsOf("big.bin").at(0)["aborted"].toBool(),
                                 3000);
        // Redrawn, the card would queue any file it shows; not a cancelled one.
        ui.state()->updateMessage("s1", [](QJsonObject &m) { m.insert("redrawn", true); });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(ui.state()->downloads()->downloadingUrls().isEmpty());
        QVERIFY(ui.state()->downloads()->queue().isEmpty());
        QCOMPARE(ui.viewOf("s1"), QStringLiteral("prepareDownloadCard"));
        QVERIFY(ui.state()->messageById("s1")->value("downloadProgress").isNull());

        // A tap asks for it again.
        QTest::mouseClick(ui.find<QWidget>("s1", "prepareDownloadCard"), Qt::LeftButton);
        QVERIFY(ui.state()->downloads()->downloadingUrls().contains(url)
                || ui.state()->downloads()->queue().size() == 1);
        ui.state()->cancelDownloadOf("s1");
        QVERIFY(ui.state()->downloads()->downloadingUrls().isEmpty());
    }

    // Two 503s are retried automatically (notices 1/3 and 2/3), the 404 after
    // them is final: the failed card counts the retries, its details dialog
    // shows them, and its Retry starts a fresh series.
    void retriesEndInTheFailedCardWithTheirCount()
    {
        ChatRig rig(srv->baseUrl());
        srv->script("GET", "/api/test-files/gone.bin", 503, QJsonObject{{"error", "busy"}}, 0, 2);
        rig.writeFile({receivedFile("g1", "gone.bin", "/api/test-files/gone.bin", "document")});
        ScreenRig ui(rig);
        QStringList notices;
        connect(ui.state(), &ChatScreenState::noticeRequested, ui.screen,
                [&notices](const ChatNotice &n) { notices << n.text; });

        QTRY_COMPARE_WITH_TIMEOUT(ui.viewOf("g1"), QStringLiteral("downloadFailedCard"), 10000);
        const AppLocalizations t = AppLocalizations::of();
        QCOMPARE(notices, (QStringList{t.downloadFailedRetry(5, 1, 3), t.downloadFailedRetry(5, 2, 3),
                                       t.fileNotExistsOrExpired()}));
        QVERIFY(texts(ui.area("g1")).contains("Retried 2/3 times"));
        QVERIFY(ui.state()->messageById("g1")->value("failureReason").toString().contains("404"));
        QCOMPARE(requestsOf("gone.bin").size(), 3);
        ui.grab("g1", "failed");

        QTest::mouseClick(ui.find<QPushButton>("g1", "detailsButton"), Qt::LeftButton);
        QTRY_VERIFY(ui.navigator.findChild<QWidget *>("downloadErrorDialog"));
        QWidget *dialog = ui.navigator.findChild<QWidget *>("downloadErrorDialog");
        QVERIFY(texts(dialog).contains("2/3"));
        QVERIFY(texts(dialog).contains("gone.bin"));
        if (!qEnvironmentVariable("PARVELA_GRAB").isEmpty())
            ui.navigator.grab().save(qEnvironmentVariable("PARVELA_GRAB") + "/error_dialog.png");
        QTest::mouseClick(ui.dialogButton("closeButton"), Qt::LeftButton);
        QTRY_VERIFY(!ui.navigator.findChild<QWidget *>("downloadErrorDialog"));

        // By hand: the count starts again, and this 404 is final at once.
        QTest::mouseClick(ui.find<QPushButton>("g1", "retryButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(requestsOf("gone.bin").size(), 4, 10000);
        QTRY_COMPARE(ui.viewOf("g1"), QStringLiteral("downloadFailedCard"));
        QTRY_VERIFY(!ui.find<QLabel>("g1", "retriedLine"));
        QVERIFY(ui.state()->messageById("g1")->value("downloadFailed").toBool());
    }

    // A 503 waits its 5 s for the retry: the card says so all that time, with
    // no request under way, and shows the download again only once the
    // retry's request is out, which the server then sees.
    void retryWaitShowsNoRunningDownload()
    {
        TimeScale::setScaleForTesting(1.0); // the real delay, to look at the card within it
        ChatRig rig(srv->baseUrl());
        serveStalled("busy.bin", 200000, 5000); // the retry then stays on its progress card
        srv->script("GET", "/api/test-files/busy.bin", 503, QJsonObject{{"error", "busy"}}, 0, 1);
        rig.writeFile({receivedFile("b1", "busy.bin", "/api/test-files/busy.bin", "document", 200000)});
        ScreenRig ui(rig);

        QTRY_COMPARE_WITH_TIMEOUT(ui.viewOf("b1"), QStringLiteral("retryWaitingCard"), 10000);
        QCOMPARE(texts(ui.area("b1")), QStringList{QStringLiteral("Download failed, auto-retry in 5 seconds (1/3)")});
        QCOMPARE(requestsOf("busy.bin").size(), 1);
        QCOMPARE(requestsOf("busy.bin").at(0)["status"].toInt(), 503);
        QCOMPARE(transfersOf("busy.bin"), 0);

        QTRY_COMPARE_WITH_TIMEOUT(ui.viewOf("b1"), QStringLiteral("progress"), 10000);
        QTRY_COMPARE(transfersOf("busy.bin"), 1);
        QCOMPARE(ui.viewOf("b1"), QStringLiteral("progress"));
        ui.record();
        // From the failure on: the waiting card, then straight the retry's download.
        const QStringList seen = ui.history.value("b1");
        QCOMPARE(seen.mid(seen.indexOf("retryWaitingCard")), (QStringList{"retryWaitingCard", "progress"}));
        QCOMPARE(ui.find<TransferProgressCard>("b1")->values().fileName, QStringLiteral("busy.bin"));
    }

    // What each kind of record shows, and at which height.
    void viewsByRecord_data()
    {
        QTest::addColumn<QByteArray>("record"); // "$FILE" stands for a file on disk
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("height");
        QTest::newRow("downloaded image")
            << QByteArray(R"({"fileType":"image","fileName":"a.png","localFilePath":"$FILE.png","downloadCompleted":true,"fileUrl":"/api/files/1"})")
            << "imagePreview" << 150;
        QTest::newRow("own document, not yet marked")
            << QByteArray(R"({"fileType":"document","fileName":"a.pdf","filePath":"$FILE.pdf","isMe":true})")
            << "documentCard" << 150;
        QTest::newRow("received video")
            << QByteArray(R"({"fileType":"video","fileName":"a.mp4","localFilePath":"$FILE.mp4","downloadCompleted":true,"fileUrl":"/api/files/2"})")
            << "videoPreview" << 150;
        QTest::newRow("sent, copy gone, not cached")
            << QByteArray(R"({"fileType":"image","fileName":"a.png","filePath":"/nowhere/a.png","isLocalSent":true,"isMe":true,"fileUrl":"/api/files/3"})")
            << "notFoundCard" << 150;
        QTest::newRow("no address, no file") << QByteArray(R"({"fileType":"document","fileName":"a.pdf"})")
                                             << "notFoundCard" << 150;
        QTest::newRow("failed audio, a short card")
            << QByteArray(R"({"fileType":"audio","fileName":"a.mp3","downloadFailed":true,"fileUrl":"/api/files/4"})")
            << "downloadFailedCard" << 80;
        QTest::newRow("upload under way")
            << QByteArray(R"({"fileType":"document","fileName":"a.pdf","filePath":"$FILE.pdf","isMe":true,"status":"uploading","uploadProgress":0.4,"fileSize":2048})")
            << "progress" << 142;
        QTest::newRow("uploading, no progress yet: no card")
            << QByteArray(R"({"fileType":"document","fileName":"a.pdf","filePath":"$FILE.pdf","isMe":true,"status":"uploading"})")
            << "documentCard" << 150;
    }
    void viewsByRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, view);
        QFETCH(int, height);
        ChatRig rig;
        const QString base = rig.home.path() + "/files/a";
        QDir().mkpath(rig.home.path() + "/files");
        QFile(base + ".pdf").open(QIODevice::WriteOnly);
        {
            QFile png(base + ".png");
            png.open(QIODevice::WriteOnly);
            png.write(pngOf(300, 300));
        }
        QFile::copy(QStringLiteral(PREVIEW_DATA) + "/tiny.mp4", base + ".mp4");
        QJsonObject m = QJsonDocument::fromJson(record.replace("$FILE", base.toUtf8())).object();
        m.insert("id", "r1");
        m.insert("timestamp", "2024-05-01T08:00:00.000Z");
        m.insert("text", "");
        rig.writeFile({m});
        ScreenRig ui(rig);
        QTRY_COMPARE_WITH_TIMEOUT(ui.viewOf("r1"), view, 10000);
        QCOMPARE(ui.area("r1")->height(), height);
        if (view == "videoPreview")
            QTRY_VERIFY_WITH_TIMEOUT(ui.find<VideoGifPreview>("r1", "videoPreview")->hasPicture(), 20000);
        if (view == "progress")
            QCOMPARE(ui.find<TransferProgressCard>("r1")->percentText(), QStringLiteral("40%"));
        // Nothing here asks the server for a file: none of them is to be downloaded.
        QVERIFY(ui.state()->downloads()->downloadingUrls().isEmpty());
        QVERIFY(ui.state()->downloads()->queue().isEmpty());
        ui.grab("r1", QTest::currentDataTag());
    }

    // A document card names the file as it was sent, not its cached copy.
    void documentCardShowsTheFilesOwnName_data()
    {
        QTest::addColumn<QJsonValue>("fileName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("its name") << QJsonValue("report.pdf") << "report.pdf";
        QTest::newRow("a name with folders") << QJsonValue("../x/report.pdf") << "report.pdf";
        QTest::newRow("no name: the copy's") << QJsonValue() << "report_b4f625ac.pdf";
    }
    void documentCardShowsTheFilesOwnName()
    {
        QFETCH(QJsonValue, fileName);
        QFETCH(QString, shown);
        ChatRig rig;
        const QString copy = rig.home.path() + "/files/report_b4f625ac.pdf";
        QDir().mkpath(rig.home.path() + "/files");
        QFile(copy).open(QIODevice::WriteOnly);
        QJsonObject m{{"id", "r1"}, {"timestamp", "2024-05-01T08:00:00.000Z"}, {"text", ""},
                      {"fileType", "document"}, {"localFilePath", copy}, {"downloadCompleted", true},
                      {"fileUrl", "/api/files/1"}};
        if (!fileName.isNull())
            m.insert("fileName", fileName);
        rig.writeFile({m});
        ScreenRig ui(rig);
        QTRY_COMPARE_WITH_TIMEOUT(ui.viewOf("r1"), QStringLiteral("documentCard"), 10000);
        QCOMPARE(texts(ui.find<QWidget>("r1", "documentCard")), QStringList{shown});
    }

    // Rows are found by id when their file's look-up answers; one without an
    // id still leaves its loading card.
    void rowWithoutIdLeavesTheLoadingCard()
    {
        ChatRig rig;
        rig.writeFile({QJsonObject{{"fileType", "audio"}, {"fileName", "a.mp3"}, {"downloadFailed", true},
                                   {"fileUrl", "/api/files/4"}, {"timestamp", "2024-05-01T08:00:00.000Z"},
                                   {"text", ""}}});
        ScreenRig ui(rig);
        const auto area = [&]() -> QWidget * {
            auto *b = qobject_cast<MessageBubble *>(ui.screen->messageList()->itemForRow(0));
            return b ? b->fileWidget() : nullptr;
        };
        QTRY_VERIFY(area() && area()->findChild<QWidget *>("downloadFailedCard"));
    }

    // The not-found card of a sent file asks for it again under a record of
    // its own; without an address it only tells so.
    void notFoundCardAsksAgain()
    {
        ChatRig rig(srv->baseUrl());
        serveStalled("lost.png", 100000, 1000);
        QJsonObject sent = receivedFile("n1", "lost.png", "/api/test-files/lost.png", "image");
        sent.insert("isMe", true);
        sent.insert("isLocalSent", true);
        sent.insert("filePath", "/nowhere/lost.png");
        QJsonObject bare = receivedFile("n2", "a.pdf", QString(), "document");
        bare.insert("timestamp", "2024-05-01T08:01:00.000Z");
        rig.writeFile({sent, bare});
        ScreenRig ui(rig);
        QStringList notices;
        connect(ui.state(), &ChatScreenState::noticeRequested, ui.screen,
                [&notices](const ChatNotice &n) { notices << n.text + "|" + n.actionLabel; });
        QTRY_COMPARE(ui.viewOf("n1"), QStringLiteral("notFoundCard"));
        QTRY_COMPARE(ui.viewOf("n2"), QStringLiteral("notFoundCard"));
        QTest::mouseClick(ui.find<QWidget>("n2", "notFoundCard"), Qt::LeftButton);
        QCOMPARE(notices, QStringList{AppLocalizations::of().fileNotExists() + "|刷新"});
        QTest::mouseClick(ui.find<QWidget>("n1", "notFoundCard"), Qt::LeftButton);
        QVERIFY(ui.state()->downloads()->downloadingUrls().contains(srv->baseUrl() + "/api/test-files/lost.png"));
        ui.state()->cancelDownloadOf("n1");
    }

    // Holding the composer's field offers the maintenance entries; the
    // storage entry shows the figures of this screen.
    void heldFieldOpensTheStorageFigures()
    {
        ChatRig rig;
        rig.writeFile({textMessage("t1", "2024-05-01T08:00:00.000Z"), textMessage("t2", "2024-05-01T08:01:00.000Z")});
        ScreenRig ui(rig);
        QTRY_COMPARE(ui.state()->messages().size(), 2);
        ui.state()->processedMessageIds = {"a", "b", "c"};
        auto *field = ui.screen->composerArea()->findChild<ComposerTextField *>();
        QVERIFY(field);
        QTest::mousePress(field->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_VERIFY(ui.navigator.findChild<QWidget *>("storageInfoEntry"));
        QTest::mouseRelease(field->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseClick(ui.navigator.findChild<QWidget *>("storageInfoEntry"), Qt::LeftButton);
        QTRY_VERIFY(ui.navigator.findChild<QWidget *>("storageInfoDialog"));
        QWidget *dialog = ui.navigator.findChild<QWidget *>("storageInfoDialog");
        const QStringList shown = texts(dialog);
        QVERIFY2(shown.contains(rig.storage.getPermanentStoragePath()) && shown.contains("Processed message IDs: 3")
                     && shown.contains("Interface messages: 2"),
                 qPrintable(shown.join(" | ")));
        QVERIFY(!ui.navigator.findChild<QWidget *>("maintenanceSheet"));
        QVERIFY(!dialog->findChild<QLabel *>("lastMessageLine"));
        if (!qEnvironmentVariable("PARVELA_GRAB").isEmpty())
            ui.navigator.grab().save(qEnvironmentVariable("PARVELA_GRAB") + "/storage_dialog.png");
        // Its clear entry empties the de-duplication records.
        QTest::mouseClick(dialog->findChild<QAbstractButton *>("clearRecordsButton"), Qt::LeftButton);
        QTRY_VERIFY(ui.state()->processedMessageIds.isEmpty());
        QTRY_VERIFY(!ui.navigator.findChild<QWidget *>("storageInfoDialog"));
    }

    // The upload's card cancels the upload: the record stays "cancelled".
    void uploadCardCancelsTheUpload()
    {
        ChatRig rig;
        const QString path = rig.home.path() + "/up.pdf";
        rig.touch(path);
        QJsonObject m = receivedFile("u1", "up.pdf", QString(), "document", 4096);
        m.insert("isMe", true);
        m.insert("status", "uploading");
        m.insert("uploadProgress", 0.25);
        m.insert("filePath", path);
        rig.writeFile({m});
        ScreenRig ui(rig);
        QTRY_COMPARE(ui.viewOf("u1"), QStringLiteral("progress"));
        auto *card = ui.find<TransferProgressCard>("u1");
        QVERIFY(card->values().isUpload);
        // New progress lands in the same card.
        ui.state()->updateMessage("u1", [](QJsonObject &r) { r.insert("uploadProgress", 0.5); });
        QTRY_COMPARE(card->percentText(), QStringLiteral("50%"));
        QCOMPARE(ui.find<TransferProgressCard>("u1"), card);
        QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(ui.dialogButton("dialogConfirm"));
        QTest::mouseClick(ui.dialogButton("dialogConfirm"), Qt::LeftButton);
        QTRY_COMPARE(ui.state()->messageById("u1")->value("status").toString(), QStringLiteral("cancelled"));
        QTRY_COMPARE(ui.viewOf("u1"), QStringLiteral("documentCard"));
    }
};

QTEST_MAIN(TestChatFileArea)
#include "test_chat_file_area.moc"
