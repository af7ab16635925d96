// The memory space window against the test server: tabs with counts, the
// search, the cards, a drag onto a card and onto the trash, the remove
// dialog, and a memory event pushed by the server.
#include <QtTest>

#include <QBuffer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTcpServer>
#include <algorithm>

#include "api/chat_service.h"
#include "front/front_fixture.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "memory/memory_order_sender.h"
#include "memory/memory_provider.h"
#include "platform/video_thumbnailer.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "rest/rest_fixture.h"
#include "screens/memory/memory_space_screen.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"
#include "support/fake_clipboard.h"
#include "support/fake_url_opener.h"
#include "support/png_bytes.h"
#include "support/still_tool.h"
#include "widgets/clickable_text_widget.h"
#include "widgets/modern_dialog.h"
#include "widgets/snack_bar_host.h"

namespace {

// Keeps the list's order, so a comparison with expected ids checks the sequence as well as the
// contents.
QStringList idsOf(const QList<MemoryRecord> &list)
{
    QStringList out;
    for (const MemoryRecord &r : list)
        out << r->value("id").toString();
    return out;
}

// Does nothing unless PARVELA_SCREENSHOTS names a directory, which must already exist. The whole
// window is saved, not just the widget passed in, and no check depends on the result.
void grab(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("PARVELA_SCREENSHOTS");
    if (!dir.isEmpty())
        w->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Drives the real screen with mouse, key and wheel events. init() logs in and builds new services,
// seed() puts the same memories on the server and in local storage, and open() or openSynced()
// pushes the screen onto a test's own window. Results are then read from the screen's state, the
// requests the server has logged, and the fakes for links, files and clipboard. Seeding has to
// come before opening, and most tests wait for the sync before they touch a card.
class TestMemorySpaceScreen : public QObject
{
    Q_OBJECT
    RestFixture fx;
    QString groupId;
    // The screen gets plain pointers to the storage, provider and opener, so these must outlive
    // it. They do because each window is local to its test and is gone before cleanup() runs.
    std::unique_ptr<LocalStorageService> storage;
    std::shared_ptr<ChatService> chat;
    std::unique_ptr<MemoryProvider> provider;
    // One directory for the whole run, not emptied between tests. A file written by one test is
    // still there for the next, so a test that needs certain contents writes them itself.
    QTemporaryDir files;
    // The id of the tapped item and the length of the list handed to the viewer, not its index.
    QList<std::pair<QString, int>> viewerOpened;
    std::unique_ptr<FakeUrlOpener> opener;
    FakeClipboard clipboard;
    // The home window's video thumbnailer and thumbnail cache, when a test gives them.
    VideoThumbnailer *thumbnailer = nullptr;
    // These two point at locals of a single test, so init() sets them back to null before the next
    // one could use them.
    ThumbnailCache *thumbnails = nullptr;

    // Timestamps are the same for each message, which leaves memoryOrder to decide the place: the
    // larger number comes first. Entries in extra replace the defaults, as insert() overwrites an
    // existing key, so a test can give its own text.
    QJsonObject message(const QString &id, int order, const QJsonObject &extra = {})
    {
        QJsonObject m{{"id", id},           {"text", QStringLiteral("Memory ") + id}, {"isMemory", true},
                      {"memoryOrder", order}, {"groupId", groupId},                   {"timestamp", "2024-03-01T08:00:00.000Z"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            m.insert(it.key(), it.value());
        return m;
    }

    // The conversation holds the messages; the server lists them as memories.
    void seed(const QList<QJsonObject> &messages)
    {
        // The server's copy has another shape: text becomes content, and fileType and filePath are
        // left out. Those two are found only in the locally saved messages, so tests that open
        // files or show pictures depend on the storage calls below.
        QJsonArray server;
        for (const QJsonObject &m : messages) {
            QJsonObject s{{"id", m.value("id")}, {"groupId", groupId}, {"sourceDeviceId", "other"},
                          {"content", m.value("text")}, {"isMemory", true}, {"memoryOrder", m.value("memoryOrder")}};
            if (m.contains("fileName"))
                s.insert("fileName", m.value("fileName"));
            server.append(s);
        }
        fx.server.call("POST", "/_control/sync/messages", QJsonObject{{"messages", server}});
        // The two stores use different keys: the conversation is saved under "group_" plus the id,
        // the memories under the bare id.
        storage->saveChatMessages(QStringLiteral("group_") + groupId, messages);
        storage->saveMemories(groupId, messages);
    }

    // Returns as soon as the screen is pushed, before its sync has finished, so callers have to
    // wait for synced(). A socket is passed only by the test of pushed events. With viewerHook
    // false the callback stays empty and a tapped image opens a real MediaViewer page.
    MemorySpaceScreen *open(FrontWindow &w, WebSocketService *socket = nullptr, bool viewerHook = true)
    {
        MemorySpaceScreen::Services services;
        services.storage = storage.get();
        services.chat = chat;
        services.preferences = fx.preferences.get();
        services.memory = provider.get();
        services.socket = socket;
        services.opener = opener.get();
        services.clipboard = &clipboard;
        services.thumbnailer = thumbnailer;
        services.thumbnails = thumbnails;
        // Stands in for the viewer: a tap on an image is only noted, and no page covers the grid
        // for the taps that follow.
        if (viewerHook)
            services.openMediaViewer = [this](QWidget *, QList<QJsonObject> list, int index, bool) {
                viewerOpened.append({list.at(index).value("id").toString(), int(list.size())});
            };
        auto *screen = new MemorySpaceScreen(services, groupId, std::nullopt);
        w.navigator->push(screen);
        return screen;
    }

    // Looks for the exact line in the fixture's console, so a change to the words logged at the
    // end of a sync makes the waits here run out.
    bool synced()
    {
        return fx.consoleContains(QStringLiteral("[MEMORY_SPACE] ✅ 记忆同步完成"));
    }

    // Opened and synced, with the All tab's first `cards` cards built.
    MemorySpaceScreen *openSynced(FrontWindow &w, int cards)
    {
        // Gives null when a wait runs out, so callers check the pointer before using it. Cards are
        // built as needed, and cardAt() is null until then; `cards` can be far below the number of
        // memories, such as 1 of 40. qWaitFor is used because the QTRY macros can't return a value
        // from a helper.
        MemorySpaceScreen *screen = open(w);
        if (!QTest::qWaitFor([this] { return synced(); }, 30000))
            return nullptr;
        MemoryGridView *all = screen->grid(MemoryTab::All);
        if (!QTest::qWaitFor([all, cards] { return all->cardAt(cards - 1) != nullptr; }, 10000))
            return nullptr;
        return screen;
    }

    QPoint centreOf(QWidget *w) { return w->rect().center(); }

    // Holds the card until its drag starts, then moves over the target and releases.
    bool dragTo(MemorySpaceScreen *screen, MemoryCard *card, QWidget *target)
    {
        // On false the button is still held, so a caller should end its test there.
        QTest::mousePress(card, Qt::LeftButton, {}, centreOf(card));
        if (!QTest::qWaitFor([&] { return screen->dragCopy() != nullptr; }, 10000))
            return false;
        // The card that took the press goes on receiving the mouse events, so the target's centre
        // is turned into screen coordinates and back into the card's own. The result may lie well
        // outside the card.
        const QPoint over = card->mapFromGlobal(target->mapToGlobal(centreOf(target)));
        QTest::mouseMove(card, over);
        QTest::mouseMove(card, over + QPoint(1, 1));
        QTest::mouseRelease(card, Qt::LeftButton, {}, over + QPoint(1, 1));
        return true;
    }

    // A delta of 120 is one notch of a common wheel; a negative one leads to the next tab. The
    // event is sent directly and handled before the call returns, so the tab can be checked on the
    // next line.
    void wheelSideways(QWidget *target, int delta)
    {
        const QPointF at = QPointF(target->rect().center());
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(delta, 0), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

private Q_SLOTS:
    // Some checks compare whole English sentences, so the language can't be left to the machine's
    // settings.
    void initTestCase()
    {
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    void init()
    {
        // Comes first, because the login and the services below take their preferences, home
        // directory and HTTP client from the fixture. Qt Test uses one object for the whole run,
        // so the members have to be renewed here and not only in the constructor.
        fx.reset();
        groupId = fx.loginLocally().value("group").toObject().value("id").toString();
        storage = std::make_unique<LocalStorageService>(*fx.preferences, fx.home->path() + QStringLiteral("/store"));
        chat = std::make_shared<ChatService>(fx.apiBase(), *fx.preferences, fx.http);
        provider = std::make_unique<MemoryProvider>();
        viewerOpened.clear();
        opener = std::make_unique<FakeUrlOpener>();
        clipboard = FakeClipboard();
        thumbnailer = nullptr;
        thumbnails = nullptr;
    }

    // Runs after each test and each data row, also after a failed one. The provider goes before
    // the chat service and the storage, and they go before the next init() resets the fixture
    // whose preferences they were built with.
    void cleanup()
    {
        provider.reset();
        opener.reset();
        chat.reset();
        storage.reset();
    }

    void countsSearchAndCards()
    {
        const QString image = files.filePath("beach.png");
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 140, 220));
        QVERIFY(picture.save(image));
        // Orders 7 down to 2 fix the card indexes used below: t1 is 0, t2 is 1, i1 is 2, v1 is 3,
        // f1 is 4 and a1 is 5. Only the image has a file behind it; the video has no path, which
        // its tap relies on later.
        seed({message("t1", 7, {{"text", "Pick up the keys at noon"}}),
              message("t2", 6, {{"text", "Book tickets https://example.com/tickets"}}),
              message("i1", 5, {{"fileType", "image/png"}, {"fileName", "beach.png"}, {"filePath", image}}),
              message("v1", 4, {{"fileType", "video"}, {"fileName", "clip.mp4"}}),
              message("f1", 3, {{"fileType", "application/pdf"}, {"fileName", "report.pdf"}}),
              message("a1", 2, {{"fileType", "audio/mpeg"}, {"fileName", "voice memo.mp3"}})});
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = open(w);
        QTRY_VERIFY_WITH_TIMEOUT(synced(), 30000);
        QCOMPARE(screen->tabBadge(MemoryTab::All), 6);
        QCOMPARE(screen->tabBadge(MemoryTab::Text), 2);
        for (const MemoryTab t : {MemoryTab::Image, MemoryTab::Video, MemoryTab::File, MemoryTab::Audio})
            QCOMPARE(screen->tabBadge(t), 1);
        MemoryGridView *all = screen->grid(MemoryTab::All);
        QCOMPARE(all->objectName(), QStringLiteral("memory_grid_tab_all"));
        QTRY_VERIFY(all->cardAt(5) && all->cardAt(5)->isVisible());
        QCOMPARE(all->cardAt(0)->objectName(), QStringLiteral("memory_t1"));
        // The picture arrives after the card is built, so this has to wait.
        QTRY_VERIFY(all->cardAt(2)->hasPicture());
        grab(screen, QStringLiteral("memory_space_all"));

        // Matches f1 through its file name and without regard to case, since its text is just
        // "Memory f1". The counts are read without waiting: they must follow the typing at once.
        QTest::keyClicks(screen->searchBox(), QStringLiteral("REPORT"));
        QCOMPARE(screen->tabBadge(MemoryTab::All), 1);
        QCOMPARE(screen->tabBadge(MemoryTab::File), 1);
        QVERIFY(!screen->tabBadge(MemoryTab::Text));
        screen->setCurrentTab(MemoryTab::Text);
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("memoryEmpty_tab_text"))->isVisible());
        grab(screen, QStringLiteral("memory_space_search"));
        // With the search emptied the six cards are back, and the indexes used for the taps hold
        // again.
        screen->searchBox()->clear();

        // A tap opens by kind: the text detail page, the viewer at the image.
        screen->setCurrentTab(MemoryTab::All);
        QTest::mouseClick(all->cardAt(2), Qt::LeftButton);
        QCOMPARE(viewerOpened.size(), 1);
        // One image among the six memories, so the list given to the viewer has length 1.
        QCOMPARE(viewerOpened.first(), (std::pair<QString, int>{"i1", 1}));
        SnackLog snacks(w.snacks);
        QTest::mouseClick(all->cardAt(3), Qt::LeftButton);
        QCOMPARE(snacks.texts, QStringList{AppLocalizations::of().videoFileNotExists()});
        QTest::mouseClick(all->cardAt(0), Qt::LeftButton);
        QTRY_VERIFY(w.navigator->findChild<QWidget *>(QStringLiteral("memoryTextDetail")));
        QWidget *detail = w.navigator->findChild<QWidget *>(QStringLiteral("memoryTextDetail"));
        QTRY_VERIFY(detail->isVisible());
        QCOMPARE(detail->findChild<ClickableTextWidget *>(QStringLiteral("memoryDetailText"))->text(), QStringLiteral("Pick up the keys at noon"));
        grab(detail, QStringLiteral("memory_text_detail"));
    }

    void imageTapOpensTheViewerAtThatImage()
    {
        seed({message("i1", 3, {{"fileType", "image/png"}, {"fileName", "a.png"}}), message("t1", 2),
              message("i2", 1, {{"fileType", "image"}, {"fileName", "b.png"}})});
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = open(w, nullptr, false);
        QTRY_VERIFY_WITH_TIMEOUT(synced(), 30000);
        MemoryGridView *all = screen->grid(MemoryTab::All);
        QTRY_VERIFY(all->cardAt(2));
        // Card 2 is i2. The text between the two images isn't part of the viewer's list, so the
        // grid index 2 becomes the viewer index 1 of 2. The plain type "image" counts as an image
        // just like "image/png".
        QTest::mouseClick(all->cardAt(2), Qt::LeftButton);
        auto *viewer = qobject_cast<MediaViewer *>(w.navigator->topPage());
        QVERIFY(viewer);
        QCOMPARE(viewer->initialIndex(), 1);
        QCOMPARE(viewer->mediaList().size(), 2);
        QCOMPARE(viewer->mediaList().at(1).value("fileType").toString(), QStringLiteral("image"));
        viewer->close();
        QTRY_COMPARE(w.navigator->topPage(), screen);
    }

    void dragOntoACardAndOntoTheTrash()
    {
        seed({message("A", 4), message("B", 3), message("C", 2), message("D", 1)});
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = openSynced(w, 4);
        QVERIFY(screen);
        MemoryGridView *all = screen->grid(MemoryTab::All);
        QVERIFY(!screen->trashCan()->isVisible());

        // Pressed by hand instead of through dragTo(), because the checks below look at the screen
        // while the drag is still going on.
        QTest::mousePress(all->cardAt(0), Qt::LeftButton, {}, centreOf(all->cardAt(0)));
        QTRY_VERIFY_WITH_TIMEOUT(screen->dragCopy(), 10000);
        QVERIFY(screen->trashCan()->isVisible());
        QVERIFY(screen->state()->isDragging());
        MemoryCard *a = all->cardAt(0);
        const QPoint overC = a->mapFromGlobal(all->cardAt(2)->mapToGlobal(centreOf(all->cardAt(2))));
        QTest::mouseMove(a, overC);
        QTRY_COMPARE(screen->state()->dragTargetIndex(), 2);
        QVERIFY(all->cardAt(2)->isTarget());
        QVERIFY(a->isDraggedSource());
        grab(screen, QStringLiteral("memory_space_drag"));
        QTest::mouseRelease(a, Qt::LeftButton, {}, overC);
        // A leaves index 0 and is put in at index 2, so B and C move up one place: A, B, C, D
        // becomes B, C, A, D.
        QCOMPARE(idsOf(screen->state()->originalMemories()), (QStringList{"B", "C", "A", "D"}));
        QVERIFY(!screen->dragCopy());
        QVERIFY(!screen->trashCan()->isVisible());

        MemoryOrderSender *sender = provider->orderSender(groupId);
        // The sender may already be done, and a spy made after its signal would wait in vain. No
        // events are handled between this check and the spy, so the signal can't slip through in
        // between.
        if (!sender->isIdle()) {
            QSignalSpy idle(sender, &MemoryOrderSender::idle);
            QVERIFY(idle.wait(30000));
        }
        QStringList patched;
        // In a path such as /api/messages/B/memory the text before the first slash is section 0,
        // which makes the id section 3.
        for (const QJsonValue &r : fx.server.requests())
            if (r["method"].toString() == QLatin1String("PATCH"))
                patched << r["path"].toString().section('/', 3, 3) + QLatin1Char('=') + QString::number(r["body"]["memoryOrder"].toInt());
        // The new orders count down from the number of memories: 4 for the first place, 1 for the
        // last. D is sent too although its order was 1 before, and the requests arrive in list
        // order.
        QCOMPARE(patched, (QStringList{"B=4", "C=3", "A=2", "D=1"}));

        // Onto the trash: gone at once, no dialog, no snack bar.
        SnackLog snacks(w.snacks);
        // After the move the card at index 3 is D.
        QVERIFY(dragTo(screen, all->cardAt(3), screen->trashCan()));
        QCOMPARE(idsOf(screen->state()->originalMemories()), (QStringList{"B", "C", "A"}));
        QCOMPARE(screen->tabBadge(MemoryTab::All), 3);
        QVERIFY(w.navigator->dialogs().isEmpty());
        // The list changes at once while the request is sent in the background, so only this check
        // waits.
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests(QStringLiteral("/api/messages/D/memory")).size(), 1, 30000);
        QVERIFY(snacks.texts.isEmpty());
    }

    void rightClickAsksThenRemoves()
    {
        seed({message("A", 2), message("B", 1)});
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = openSynced(w, 2);
        QVERIFY(screen);
        MemoryGridView *all = screen->grid(MemoryTab::All);
        SnackLog snacks(w.snacks);

        // Cancelled: nothing changes.
        QTest::mouseClick(all->cardAt(0), Qt::RightButton);
        QTRY_COMPARE(w.navigator->dialogs().size(), 1);
        auto *body = qobject_cast<ModernDialogWidget *>(w.navigator->dialogs().last()->content());
        QVERIFY(body);
        QTest::mouseClick(body->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(w.navigator->dialogs().isEmpty());
        // Both memories are still in the state, so asking alone removes nothing.
        QCOMPARE(screen->state()->originalMemories().size(), 2);

        // Delete on the focused card, confirmed.
        all->cardAt(1)->setFocus();
        QTest::keyClick(all->cardAt(1), Qt::Key_Delete);
        QTRY_COMPARE(w.navigator->dialogs().size(), 1);
        grab(screen, QStringLiteral("memory_space_remove_dialog"));
        // Fetched again, as the earlier pointer belonged to the dialog that was cancelled.
        body = qobject_cast<ModernDialogWidget *>(w.navigator->dialogs().last()->content());
        QTest::mouseClick(body->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(screen->state()->originalMemories()), QStringList{"A"}, 10000);
        QTRY_COMPARE(snacks.texts, QStringList{AppLocalizations::of().removedFromMemory()});
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests(QStringLiteral("/api/messages/B/memory")).size(), 1, 30000);
    }

    // Without knowing the hold or the right click: the card's own button asks,
    // a press that moves away at once drags, and Escape leaves the text
    // detail page and then the memory space.
    void mouseAloneReachesRemovalAndEscapeLeaves()
    {
        seed({message("A", 2), message("B", 1)});
        FrontWindow w(QSize(900, 760));
        // The checks on focus further down mean something only in an active window.
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        MemorySpaceScreen *screen = openSynced(w, 2);
        QVERIFY(screen);
        MemoryGridView *all = screen->grid(MemoryTab::All);
        MemoryCard *a = all->cardAt(0);
        QVERIFY(!a->removeButton()->isVisible());
        // The pointer doesn't really move in the test, so the card is told by hand that it was
        // entered, and later that it was left.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), a->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(a, &enter);
        QVERIFY(a->removeButton()->isVisible());
        QTest::mouseClick(a->removeButton(), Qt::LeftButton);
        QTRY_COMPARE(w.navigator->dialogs().size(), 1);
        auto *body = qobject_cast<ModernDialogWidget *>(w.navigator->dialogs().last()->content());
        QVERIFY(body);
        QCOMPARE(body->confirmButton()->text(), AppLocalizations::of().removeButton());
        QTest::mouseClick(body->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(w.navigator->dialogs().isEmpty());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(a, &leave);
        // Once the pointer has left, the button stays only on the focused card.
        QCOMPARE(a->removeButton()->isVisible(), a->hasFocus());

        MemoryCard *b = all->cardAt(1);
        QTest::mousePress(b, Qt::LeftButton, {}, centreOf(b));
        // Unlike dragTo(), there is no wait between the press and this move. The drag has to start
        // from the 30 pixels alone, which is why the copy is checked straight away.
        QTest::mouseMove(b, centreOf(b) + QPoint(30, 0));
        QVERIFY(screen->dragCopy());
        QVERIFY(screen->trashCan()->isVisible());
        QVERIFY(!b->removeButton()->isVisible());
        // Worked out only now, because the trash can is shown only during a drag.
        const QPoint overTrash = b->mapFromGlobal(screen->trashCan()->mapToGlobal(centreOf(screen->trashCan())));
        QTest::mouseMove(b, overTrash);
        QTest::mouseRelease(b, Qt::LeftButton, {}, overTrash);
        QCOMPARE(idsOf(screen->state()->originalMemories()), QStringList{"A"});

        QTest::mouseClick(all->cardAt(0), Qt::LeftButton);
        QWidget *detail = nullptr;
        // Looked up again on each try, since the page may not exist yet or may not be visible.
        QTRY_VERIFY((detail = w.navigator->findChild<QWidget *>(QStringLiteral("memoryTextDetail"))) && detail->isVisible());
        // Sent to whichever widget has the focus, so this also shows that the detail page has
        // taken the focus and that the key works from there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_COMPARE(w.navigator->topPage(), screen);
        QTest::keyClick(screen->searchBox(), Qt::Key_Escape);
        QTRY_VERIFY(!w.navigator->contains(screen));
    }

    // Files and audio open through the opener, its refusal shown with its
    // message; a link on the text detail page opens through it too.
    void filesAndLinksOpenThroughTheOpener()
    {
        const QString pdf = files.filePath("report.pdf");
        const QString mp3 = files.filePath("memo.mp3");
        // Both files exist on disk, so a refusal further down can come only from the opener.
        for (const QString &path : {pdf, mp3}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("content");
        }
        seed({message("f1", 3, {{"fileType", "application/pdf"}, {"fileName", "report.pdf"}, {"filePath", pdf}}),
              message("a1", 2, {{"fileType", "audio/mpeg"}, {"fileName", "memo.mp3"}, {"filePath", mp3}}),
              message("t1", 1, {{"text", "See https://example.com/plan today"}})});
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = openSynced(w, 3);
        QVERIFY(screen);
        MemoryGridView *all = screen->grid(MemoryTab::All);
        SnackLog snacks(w.snacks);

        QTest::mouseClick(all->cardAt(0), Qt::LeftButton);
        QCOMPARE(opener->openedFiles, QList<QUrl>{QUrl::fromLocalFile(pdf)});
        QVERIFY(snacks.texts.isEmpty());
        // From here on the fake turns files down. The snack bar must join the screen's own words,
        // "Cannot play audio", to the reason the opener gives.
        opener->refuseFiles = true;
        QTest::mouseClick(all->cardAt(1), Qt::LeftButton);
        QCOMPARE(snacks.texts, QStringList{QStringLiteral("Cannot play audio: Unsupported file type")});

        QTest::mouseClick(all->cardAt(2), Qt::LeftButton);
        QTRY_VERIFY(w.navigator->findChild<ClickableTextWidget *>(QStringLiteral("memoryDetailText")));
        auto *text = w.navigator->findChild<ClickableTextWidget *>(QStringLiteral("memoryDetailText"));
        QTRY_VERIFY(text->isVisible());
        grab(text, QStringLiteral("memory_text_detail_link"));
        // The click goes to the viewport because that is the part of a scrolling widget that
        // receives the mouse. The opened link must end at "plan", without the word that follows it
        // in the text.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, text->linkRect(0).center() + QPoint(6, 0));
        QTRY_COMPARE(opener->openedLinks, QList<QUrl>{QUrl(QStringLiteral("https://example.com/plan"))});
        // Copying the detail text goes to the window's clipboard.
        text->selectAll();
        QVERIFY(text->copySelection());
        // The fake takes the text, so the desktop's clipboard isn't touched by the test.
        QCOMPARE(clipboard.text, QStringLiteral("See https://example.com/plan today"));
    }

    // Without stills of its own the screen has the home window's thumbnailer
    // make each card's still: never the one the chat left in the shared
    // cache, and nothing is stored there. Without a thumbnailer a video card
    // keeps its placeholder.
    void videoStillsMadeForTheCard_data()
    {
        QTest::addColumn<bool>("withThumbnailer");
        QTest::newRow("thumbnailer") << true;
        QTest::newRow("no thumbnailer") << false;
    }
    void videoStillsMadeForTheCard()
    {
        QFETCH(bool, withThumbnailer);
        const QString video = files.filePath("clip.mp4");
        {
            QFile file(video);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not really a video");
        }
        const QByteArray green = pngOf(QSize(16, 9), Qt::darkGreen);
        ThumbnailCache cache;
        cache.insert(video, green);
        // The tool writes a red still.
        StillTool stillTool;
        VideoThumbnailer tool(VideoThumbnailer::Options{.program = stillTool.program()});
        // The cache and the tool are declared before the window, so they are destroyed after it
        // and the screen's pointers stay valid until then.
        thumbnails = &cache;
        if (withThumbnailer)
            thumbnailer = &tool;
        seed({message("v1", 1, {{"fileType", "video"}, {"fileName", "clip.mp4"}, {"filePath", video}})});
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = openSynced(w, 1);
        QVERIFY(screen);
        MemoryCard *card = screen->grid(MemoryTab::All)->cardAt(0);
        if (withThumbnailer) {
            QTRY_VERIFY_WITH_TIMEOUT(card->hasPicture() && !card->isLoading(), 20000);
            // Under the card's veil, away from its play button.
            const QColor seen = card->contentImage().pixelColor(40, 40);
            QVERIFY2(seen.red() > 100 && seen.green() < 50, qPrintable(seen.name()));
        } else {
            QVERIFY(!card->hasPicture());
        }
        // Still one entry with its old bytes: the red still was neither added nor written over the
        // green one.
        QCOMPARE(cache.size(), 1);
        QCOMPARE(cache.get(video), std::optional<QByteArray>(green));
    }

    // Stills the chat made are found again, and a video the tool failed on
    // is tried once: opening the space, scrolling both grids that show the
    // videos to the end and back, and opening it again run no tool for them.
    void stillsFoundAgainWhereverShown()
    {
        StillTool stillTool;
        VideoThumbnailer tool(VideoThumbnailer::Options{.program = stillTool.program()});
        ThumbnailCache cache;
        // Ties the cache to the tool before any still is made, so the ones produced below are kept
        // for the screen to find.
        cache.keepStillsOf(tool);
        thumbnailer = &tool;
        thumbnails = &cache;
        QList<QJsonObject> memories;
        QStringList made;
        QString broken;
        // Orders fall from 100, so video i sits at card index i. At three cards to a row 31 videos
        // fill eleven rows, enough to scroll, and the broken one at 13 is in the fifth row.
        for (int i = 0; i < 31; ++i) {
            const QString path = files.filePath(QStringLiteral("again%1.mp4").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(i == 13 ? "broken" : "video");
            file.close();
            if (i == 13)
                broken = path;
            else
                made << path;
            memories.append(message(QStringLiteral("v%1").arg(i), 100 - i,
                                    {{"fileType", "video"}, {"fileName", "clip.mp4"}, {"filePath", path}}));
        }
        // Plays the chat's part: 30 stills are made before the screen opens. The broken file is
        // left out, so its first try falls to the screen.
        for (const QString &path : std::as_const(made))
            QVERIFY(!await(tool.thumbnailPng(path)).isEmpty());
        QCOMPARE(stillTool.runs(), made);
        seed(memories);

        // An empty grid must not pass: none_of() is true for an empty list, hence the extra check.
        const auto settled = [](MemoryGridView *grid) {
            const QList<MemoryCard *> cards = grid->builtCards();
            return !cards.isEmpty() && std::none_of(cards.begin(), cards.end(), [](MemoryCard *c) { return c->isLoading(); });
        };
        // Each round has a new window and screen, while the cache and the tool live on. What the
        // second round finds can only come from them.
        for (int opening = 0; opening < 2; ++opening) {
            FrontWindow w(QSize(900, 760));
            MemorySpaceScreen *screen = openSynced(w, 1);
            QVERIFY(screen);
            for (const MemoryTab tab : {MemoryTab::All, MemoryTab::Video}) {
                screen->setCurrentTab(tab);
                MemoryGridView *grid = screen->grid(tab);
                QTRY_VERIFY_WITH_TIMEOUT(grid->cardAt(0) && settled(grid), 30000);
                QScrollBar *bar = grid->verticalScrollBar();
                QVERIFY(bar->maximum() > 0);
                bar->setValue(bar->maximum());
                QTRY_VERIFY_WITH_TIMEOUT(grid->cardAt(30) && settled(grid), 30000);
                bar->setValue(0);
                QTRY_VERIFY_WITH_TIMEOUT(grid->cardAt(0) && settled(grid), 30000);
                QVERIFY(grid->cardAt(0)->hasPicture());
                QVERIFY(grid->cardAt(13) && !grid->cardAt(13)->hasPicture());
            }
        }
        // The 30 runs from before plus one for the broken file, after two openings with two tabs
        // each. A second try at the broken file, or a still made again, would lengthen the list.
        QCOMPARE(stillTool.runs(), made + QStringList{broken});
    }

    // Scrolled to its end by the wheel, the grid shows its last row whole and
    // the bar's thumb stands at its end, on the screen too: the bar's range is
    // the rows' height less the view, also after the window has grown.
    void scrolledToTheEndShowsTheLastRow()
    {
        const AppLook look;
        QList<QJsonObject> messages;
        for (int i = 0; i < 40; ++i)
            messages << message(QStringLiteral("m%1").arg(i), 100 - i);
        seed(messages);
        FrontWindow w(QSize(900, 620));
        MemorySpaceScreen *screen = openSynced(w, 1);
        QVERIFY(screen);
        MemoryGridView *all = screen->grid(MemoryTab::All);
        QScrollBar *bar = all->verticalScrollBar();
        // Works out the expected range from the grid's current sizes, so the same checks serve
        // both window sizes.
        const auto check = [&](const char *when) {
            const int records = int(all->records().size());
            // Rounds up to whole rows of three: 40 records give 42 / 3 = 14 rows, with 13 gaps
            // between them. The wider window also has three columns; there the cells change size,
            // which is why cellSize() is read anew.
            const int rows = (records + 2) / 3;
            const int content = 2 * MemoryGridView::kPadding + rows * all->cellSize() + (rows - 1) * MemoryGridView::kSpacing;
            QCOMPARE(bar->pageStep(), all->viewport()->height());
            QCOMPARE(bar->maximum(), content - all->viewport()->height());
            // More notches than the list needs. Those left over must not push the bar past its
            // maximum.
            for (int i = 0; i < 200; ++i) {
                const QPointF at(100, 100);
                QWheelEvent wheel(at, all->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(all->viewport(), &wheel);
            }
            QCOMPARE(bar->value(), bar->maximum());
            QTRY_VERIFY(all->cardAt(records - 1));
            const QRect last = all->cardAt(records - 1)->geometry();
            // The last card must be wholly in view and also close to the lower edge, with no more
            // than the padding below it. The 1 is there because QRect's bottom() is top + height -
            // 1.
            QVERIFY2(all->viewport()->rect().contains(last) && last.bottom() + MemoryGridView::kPadding >= all->viewport()->height() - 1,
                     qPrintable(QStringLiteral("%1: the last card at y %2..%3 of a view %4 px high")
                                    .arg(QLatin1String(when))
                                    .arg(last.top())
                                    .arg(last.bottom())
                                    .arg(all->viewport()->height())));
            // The thumb is drawn at the bar's end.
            const QStyleOptionSlider option = barOption(bar);
            const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
            const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
            QVERIFY2(thumb.isValid() && thumb.bottom() >= groove.bottom() - 1,
                     qPrintable(QStringLiteral("%1: thumb at y %2..%3 of a groove ending at %4")
                                    .arg(QLatin1String(when))
                                    .arg(thumb.top())
                                    .arg(thumb.bottom())
                                    .arg(groove.bottom())));
            QString shown;
            // An empty text means the thumb was found where it should be, otherwise the text goes
            // into the failure message. It is tried repeatedly because painting comes after the
            // value has changed.
            QTRY_VERIFY2((shown = thumbShownWhereItIs(bar)).isEmpty(),
                         qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(when), shown)));
        };
        QTRY_VERIFY(bar->maximum() > 0);
        check("opened");
        // Window and navigator are both resized, and the screen's own width is awaited before the
        // second round measures anything.
        w.window.resize(1300, 700);
        w.navigator->resize(1300, 700);
        QTRY_COMPARE(screen->width(), 1300);
        check("widened");
    }

    // A sideways wheel moves one tab per notch, from a grid and from an
    // empty page (whose wheel reaches the screen), not while a card is dragged.
    void sidewaysWheelSwipesBetweenTabs()
    {
        seed({message("A", 2), message("B", 1)});
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = openSynced(w, 2);
        QVERIFY(screen);
        MemoryGridView *all = screen->grid(MemoryTab::All);

        // The first tab has nothing before it, so this notch has no effect. It must not be saved
        // up either, or the two half notches that follow would only cancel it.
        wheelSideways(all->viewport(), 120);
        QCOMPARE(screen->currentTab(), MemoryTab::All);
        wheelSideways(all->viewport(), -60);
        QCOMPARE(screen->currentTab(), MemoryTab::All);
        // The second half notch brings the sum to -120, and only then does the tab change.
        wheelSideways(all->viewport(), -60);
        QCOMPARE(screen->currentTab(), MemoryTab::Text);
        QWidget *empty = screen->findChild<QWidget *>(QStringLiteral("memoryEmpty_tab_image"));
        screen->setCurrentTab(MemoryTab::Image);
        QTRY_VERIFY(empty->isVisible());
        wheelSideways(screen, -120);
        QCOMPARE(screen->currentTab(), MemoryTab::Video);

        screen->setCurrentTab(MemoryTab::All);
        QTest::mousePress(all->cardAt(0), Qt::LeftButton, {}, centreOf(all->cardAt(0)));
        QTRY_VERIFY_WITH_TIMEOUT(screen->dragCopy(), 10000);
        // A whole notch that would otherwise lead to the Text tab; the drag in progress must block
        // it.
        wheelSideways(all->viewport(), -120);
        QCOMPARE(screen->currentTab(), MemoryTab::All);
        // Let go over its own place, the card still has to end the drag.
        QTest::mouseRelease(all->cardAt(0), Qt::LeftButton, {}, centreOf(all->cardAt(0)));
        QVERIFY(!screen->state()->isDragging());
    }

    // Another device pins a message: the server pushes it and it shows.
    void pushedMemoryEventShows()
    {
        seed({message("A", 2)});
        // N is on the server as an ordinary message, without isMemory, and isn't saved locally.
        // That is why the count is 1 after the sync, and why N can appear only once the server has
        // made it a memory.
        fx.server.call("POST", "/_control/sync/messages",
                       QJsonObject{{"messages", QJsonArray{QJsonObject{{"id", "N"}, {"groupId", groupId},
                                                                         {"sourceDeviceId", "other"}, {"content", "pinned elsewhere"}}}}});
        QTcpServer reachable;
        // Port 0 lets the system choose a free port, which is then handed to the manager as an
        // address that accepts connections.
        QVERIFY(reachable.listen(QHostAddress::LocalHost, 0));
        WebSocketManager manager(WebSocketManager::Settings{fx.server.baseUrl(),
                                                            {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
        WebSocketService socket(&manager, RealtimeCredentials::fromPreferences(fx.preferences.get()));
        // Connected before the screen opens, so it starts with a live socket. Manager and socket
        // are declared ahead of the window and therefore outlive the screen that uses them.
        await(socket.connect());
        FrontWindow w(QSize(900, 760));
        MemorySpaceScreen *screen = open(w, &socket);
        QTRY_VERIFY_WITH_TIMEOUT(synced(), 30000);
        QCOMPARE(screen->tabBadge(MemoryTab::All), 1);
        const QJsonObject pushed =
            fx.server.call("POST", "/_control/memory", QJsonObject{{"messageId", "N"}, {"isMemory", true}}).toObject();
        QCOMPARE(pushed.value("count").toInt(), 1);
        // The push arrives through the socket at some later moment, so the second memory is waited
        // for. Only N's presence is checked next, not its place.
        QTRY_COMPARE_WITH_TIMEOUT(screen->state()->allMemories().size(), 2, 30000);
        QVERIFY(idsOf(screen->state()->originalMemories()).contains("N"));
        grab(screen, QStringLiteral("memory_space_pushed"));
        socket.disconnect();
    }
};

// Widgets need a full QApplication, unlike the order test, so this one has to run on a Qt
// platform, which may be an offscreen one.
QTEST_MAIN(TestMemorySpaceScreen)
#include "test_memory_space_screen.moc"
