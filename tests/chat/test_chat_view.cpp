/*
 * Drives the chat screen and its parts as widgets in real windows: single bubbles, the message
 * list, pulling for older history, snack bar notices, the media viewer and the file dialog's
 * filters. Messages are built as JSON, written to a rig's file before a screen is constructed on
 * it, and the test then acts through gestures or direct calls and reads back widget and state
 * values. QtTest runs each _data function before the test of the same name and calls that test
 * once per row. Time scale, language and console sink are process-wide, so a test that changes one
 * has to put it back.
 */
#include <QLabel>
#include <QScrollBar>
#include <QtTest>

#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_rig.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/dialog_file_picker.h"
#include "chat_screen/message_bubble.h"
#include "chat_screen/message_list_view.h"
#include "support/test_server.h"
#include "widgets/pull_to_refresh.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/app_icons.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"

namespace {

// Builds a conversation one minute apart, oldest first, with ids counted from the start but
// content counted from the end. For count 2000 the last message is m1999 with j = 0, so it reads
// "message 0 " once and carries file1999.pdf. The same j = 0 content closes a list of 1000, which
// lets bubbleWidgetsDoNotGrowWithTheConversation compare widget counts exactly.
QList<QJsonObject> conversationOf(int count)
{
    QList<QJsonObject> list;
    list.reserve(count);
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        // Counted from the end, so that the newest stretch looks the same at every size.
        const int j = count - 1 - i;
        // The text is repeated one to seven times, so that rows differ in height: j = 6 gives
        // seven copies, j = 7 is back to one.
        QJsonObject m = textMessage(QString("m%1").arg(i), start.addSecs(i * 60).toString(Qt::ISODateWithMs),
                                    QString("message %1 ").arg(j).repeated(1 + j % 7));
        // Every third message from the end also gets a document. It keeps its text, so such a
        // bubble has both a text and a file part.
        if (j % 3 == 0) {
            m.insert("fileType", "document");
            m.insert("fileName", QString("file%1.pdf").arg(i));
            m.insert("fileUrl", QString("/api/files/%1").arg(i));
        }
        list.append(m);
    }
    return list;
}

// A top-level window of a known width holding one bubble.
struct BubbleRig
{
    // Owns the bubble as its parent, so the pointer below must not be deleted by hand.
    QWidget window;
    MessageBubble *bubble;
    // Counts the calls of onSwipe, that is, the releases that went past the trigger distance.
    int swipes = 0;
    explicit BubbleRig(const QJsonObject &message)
    {
        window.resize(1000, 400);
        MessageBubbleActions actions;
        // The lambda holds the address of this rig, so a BubbleRig has to stay where it was built;
        // a copy or move would leave the callback counting in the old object.
        actions.onSwipe = [this](const QJsonObject &) { ++swipes; };
        bubble = new MessageBubble({}, actions, &window);
        bubble->setMessage(message);
        // The message is set first, because the height asked for here is that of its content at
        // the full 1000 px. The width matters to the swipe tests, whose limits are fractions of
        // it.
        bubble->setGeometry(0, 0, 1000, bubble->heightForWidth(1000));
        window.show();
    }
};

// A page of n records older than every message of the rig's, oldest first.
QJsonArray olderPage(int n)
{
    // Stamps run from 23:00 on the last day of 2023, a minute apart: twenty records end at 23:19,
    // before m0 at midnight. More than sixty would break the promise above, since old60 would fall
    // on midnight too.
    QJsonArray page;
    for (int i = 0; i < n; ++i)
        page.append(QJsonObject{{"id", QString("old%1").arg(i)},
                                {"content", QString("older %1").arg(i)},
                                {"createdAt", QDateTime(QDate(2023, 12, 31), QTime(23, 0), Qt::UTC)
                                                  .addSecs(i * 60)
                                                  .toString(Qt::ISODate)},
                                {"sourceDeviceId", "other"},
                                {"groupId", "g1"}});
    return page;
}

// A chat screen in a window with its snack bars; the first scroll is left
// out, so that the test decides where the list stands.
struct PullRig
{
    // Members are destroyed in reverse order: the window goes first and takes the screen and host
    // with it, then the rig whose services the screen uses, then the server. Keep this order when
    // adding members.
    TestServer srv;
    std::unique_ptr<ChatRig> rig;
    QWidget window;
    SnackBarHost *host = nullptr;
    ChatScreen *screen = nullptr;
    const QString route = QStringLiteral("/api/messages/group/g1");

    // Returns false instead of asserting, since QVERIFY only returns from the function it stands
    // in; callers wrap the call in QVERIFY. The conversation has to be on disk before the screen
    // is built. On success the server has seen exactly one GET on the route, and tests count on
    // from that one.
    bool open(int messages)
    {
        if (!srv.start())
            return false;
        rig = std::make_unique<ChatRig>(srv.baseUrl());
        rig->prefs.setString("auth_token", "tok");
        QList<QJsonObject> texts;
        for (int i = 0; i < messages; ++i)
            texts << textMessage(QString("m%1").arg(i),
                                 QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60).toString(Qt::ISODateWithMs),
                                 QString("message %1").arg(i));
        rig->writeFile(texts);
        window.resize(1024, 700);
        host = new SnackBarHost(&window);
        screen = new ChatScreen(screenServices(*rig), ChatRig::conversation(), false, std::nullopt, {}, {}, &window);
        // Has to be set before the window is shown, as the first scroll would otherwise compete
        // with the positions a test sets.
        screen->state()->hasInitiallyScrolled = true;
        screen->resize(1024, 700);
        window.show();
        // The start-up merge asks once (refused) before any page is scripted.
        return QTest::qWaitForWindowExposed(&window)
               && TestServer::waitFor([this] { return srv.requests(route, "GET").size() == 1; }, 10000);
    }
    MessageListView *list() const { return screen->messageList(); }
    QWidget *row(int r) const { return list()->itemForRow(r); }
};

// Takes the message by value, so the caller's object stays as it was. The key is written for false
// as well, not left out.
QJsonObject withMemory(QJsonObject m, bool memory)
{
    m.insert("isMemory", memory);
    return m;
}

} // namespace

class TestChatView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests. At a scale of 0.01 a two-second wait takes about 20 ms; the
    // English table is the one the localized texts are compared with. historyPull and the file
    // picker test change these settings and restore them.
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        TimeScale::setScaleForTesting(0.01);
    }

    // Rows cover the status together with the fields that modify it: "sending" shows progress only
    // for a temporary message, and a sent file's tick is green or grey depending on its transfer.
    // A colour of 0 means that the row expects no icon and the colour is not compared.
    void statusIcon_data()
    {
        using S = MessageBubble::StatusIcon;
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QRgb>("colour");
        // Alpha 204 is 80 % of 255.
        const QRgb white80 = qRgba(0x9C, 0xA3, 0xAF, 204); // the time's grey: white would not show on the list
        const QRgb green80 = qRgba(0x43, 0xA0, 0x47, 204);
        QTest::newRow("uploading") << QByteArray(R"({"status":"uploading"})") << int(S::progress) << white80;
        QTest::newRow("temporary sending") << QByteArray(R"({"status":"sending","isTemporary":true})") << int(S::progress) << white80;
        QTest::newRow("sending, not temporary") << QByteArray(R"({"status":"sending"})") << int(S::none) << QRgb(0);
        QTest::newRow("failed") << QByteArray(R"({"status":"failed"})") << int(S::error) << QRgb(0xFFE53935);
        QTest::newRow("read") << QByteArray(R"({"status":"read"})") << int(S::doneAll) << QRgb(0xFF43A047);
        QTest::newRow("sent text") << QByteArray(R"({"status":"sent"})") << int(S::tick) << white80;
        // With no uploadProgress a sent file counts as complete and its tick is green; a progress
        // of 0.5, as in the next row, turns it grey. The two rows for the other side's file show
        // the same rule with downloadProgress.
        QTest::newRow("own file uploaded") << QByteArray(R"({"status":"sent","fileType":"image","isMe":true})") << int(S::tick) << green80;
        QTest::newRow("own file half uploaded")
            << QByteArray(R"({"status":"sent","fileType":"image","isMe":true,"uploadProgress":0.5})") << int(S::tick) << white80;
        QTest::newRow("their file, no download yet") << QByteArray(R"({"status":"sent","fileType":"image"})") << int(S::tick) << green80;
        QTest::newRow("their file downloading")
            << QByteArray(R"({"status":"sent","fileType":"image","downloadProgress":0.2})") << int(S::tick) << white80;
        QTest::newRow("cancelled") << QByteArray(R"({"status":"cancelled"})") << int(S::none) << QRgb(0);
        QTest::newRow("no status") << QByteArray(R"({})") << int(S::none) << QRgb(0);
    }
    void statusIcon()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, icon);
        QFETCH(QRgb, colour);
        const auto status = MessageBubble::statusOf(QJsonDocument::fromJson(message).object());
        QCOMPARE(int(status.icon), icon);
        // Rows without an icon carry 0 here, and whatever colour statusOf returns with S::none is
        // left open.
        if (colour)
            QCOMPARE(status.colour.rgba(), colour);
    }

    void ownMessagesAloneShowTheStatusIcon()
    {
        QJsonObject mine = textMessage("a", "2024-05-01T08:00:00Z");
        mine.insert("isMe", true);
        BubbleRig own(mine);
        QVERIFY(own.bubble->statusIcon()->isVisible());
        BubbleRig theirs(textMessage("b", "2024-05-01T08:00:00Z"));
        QVERIFY(!theirs.bubble->statusIcon()->isVisible());
        // The label drops the year and stands eight hours ahead of the UTC stamp: 08:00Z reads
        // 16:00.
        QCOMPARE(theirs.bubble->timeLabel()->text(), QStringLiteral("05-01 16:00:00"));
    }

    // Offsets are signed: an ordinary message may only move right and a memory only left, so a
    // drag the other way stays at 0. The trigger is exceeded, not reached, which is why 300 px
    // leaves the count alone and 301 px raises it.
    void swipeDistances_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::addColumn<double>("drag");
        QTest::addColumn<double>("offset"); // after the drag
        QTest::addColumn<bool>("toggles");
        // W = 1000: the trigger is 300 px, the limit 500 px.
        QTest::newRow("exactly 0.3 W") << false << 300.0 << 300.0 << false;
        QTest::newRow("just past 0.3 W") << false << 301.0 << 301.0 << true;
        // The two halves of 450 px add up to 900, but the bubble stops at 500. The cap limits only
        // how far it moves; the release still counts as a swipe.
        QTest::newRow("capped at 0.5 W") << false << 900.0 << 500.0 << true;
        QTest::newRow("wrong direction") << false << -400.0 << 0.0 << false;
        QTest::newRow("memory, leftwards") << true << -350.0 << -350.0 << true;
        QTest::newRow("memory, wrong direction") << true << 400.0 << 0.0 << false;
    }
    void swipeDistances()
    {
        QFETCH(bool, memory);
        QFETCH(double, drag);
        QFETCH(double, offset);
        QFETCH(bool, toggles);
        BubbleRig rig(withMemory(textMessage("a", "2024-05-01T08:00:00Z"), memory));
        // Two updates show that deltas are added up: 301 arrives as 150.5 twice, and neither half
        // alone would pass the trigger.
        rig.bubble->handleDragUpdate(drag / 2);
        rig.bubble->handleDragUpdate(drag / 2);
        QCOMPARE(rig.bubble->dragOffset(), offset);
        // The hint needs more than 10 px in either direction, so the rows that stay at 0 must not
        // show it.
        QCOMPARE(rig.bubble->hintShown(), std::abs(offset) > 10);
        rig.bubble->handleDragEnd();
        // A bubble that never left its place has nothing to slide back from, so only moved ones
        // must be animating.
        QVERIFY(rig.bubble->animating() || offset == 0);
        QTRY_VERIFY(!rig.bubble->animating());
        // QCOMPARE on doubles is relative, so against 0.0 it leaves no tolerance: the slide has to
        // end on exactly zero.
        QCOMPARE(rig.bubble->dragOffset(), 0.0);
        // Checked after the slide has ended, so it holds whether the callback comes at the release
        // or at the end of the animation.
        QCOMPARE(rig.swipes, toggles ? 1 : 0);
    }

    // The 400 px drag is past the 300 px trigger, so its release counts one swipe and starts the
    // slide back. Input that arrives during the slide must neither move the bubble nor count
    // again.
    void slidesIgnoreReleasesAndDrags()
    {
        BubbleRig rig(textMessage("a", "2024-05-01T08:00:00Z"));
        rig.bubble->handleDragUpdate(400);
        rig.bubble->handleDragEnd();
        QVERIFY(rig.bubble->animating());
        // No events are processed between this reading and the comparison below, so a difference
        // could only come from the new drag.
        const double during = rig.bubble->dragOffset();
        rig.bubble->handleDragUpdate(-300); // a new drag during the slide
        QCOMPARE(rig.bubble->dragOffset(), during);
        rig.bubble->handleDragEnd(); // a release during the slide
        QTRY_VERIFY(!rig.bubble->animating());
        QCOMPARE(rig.swipes, 1);
    }

    // The drag is left unfinished on purpose. The same id then arrives with isMemory turned on,
    // which reverses the allowed direction; an offset of +120 would be out of range for a memory,
    // so it has to be dropped.
    void memoryChangedOutsideReturnsToRest()
    {
        BubbleRig rig(textMessage("a", "2024-05-01T08:00:00Z"));
        rig.bubble->handleDragUpdate(120);
        QCOMPARE(rig.bubble->dragOffset(), 120.0);
        rig.bubble->setMessage(withMemory(textMessage("a", "2024-05-01T08:00:00Z"), true));
        QCOMPARE(rig.bubble->dragOffset(), 0.0);
        // The memory bubble stands on the right.
        QVERIFY(rig.bubble->body()->geometry().right() >= 999 - 1);
    }

    void textAndFileAreas()
    {
        // Empty content leaves only the file, and the bubble must then create no text widget at
        // all instead of an empty one.
        QJsonObject file = textMessage("f", "2024-05-01T08:00:00Z", QString());
        file.insert("fileType", "document");
        file.insert("fileName", "plan.pdf");
        BubbleRig onlyFile(file);
        QVERIFY(onlyFile.bubble->fileWidget());
        QVERIFY(!onlyFile.bubble->textWidget());
        BubbleRig onlyText(textMessage("t", "2024-05-01T08:00:00Z", "hello"));
        QVERIFY(!onlyText.bubble->fileWidget());
        QVERIFY(onlyText.bubble->textWidget());
        // The body is never wider than 0.75 W or 600 px.
        BubbleRig wide(textMessage("w", "2024-05-01T08:00:00Z", QString("word ").repeated(400)));
        // At W = 1000 the share of 0.75 would allow 750 px, so it is the fixed 600 px that binds
        // here.
        QVERIFY(wide.bubble->body()->width() <= 600);
    }

    // No conversation file is written, so the screen starts with no messages. The window must be
    // shown first, because isVisible() is false for any child of a hidden window.
    void emptyConversationShowsTheEmptyState()
    {
        ChatRig rig;
        QWidget window;
        window.resize(1024, 700);
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {}, &window);
        screen->resize(1024, 700);
        window.show();
        QVERIFY(screen->emptyState()->isVisible());
        QVERIFY(!screen->messageList()->isVisible());
    }

    // Unlike PullRig, this leaves hasInitiallyScrolled alone, so the screen's own first scroll is
    // what brings the list to the end. Rows count from 0, which puts m1999 in row 1999.
    void opensAtTheNewestMessage()
    {
        ChatRig rig;
        rig.writeFile(conversationOf(2000));
        QWidget window;
        window.resize(1024, 700);
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {}, &window);
        screen->resize(1024, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MessageListView *list = screen->messageList();
        QVERIFY(list->isVisible());
        QVERIFY(list->followsBottom());
        QCOMPARE(list->pixels(), list->maxScrollExtent());
        auto *last = qobject_cast<MessageBubble *>(list->itemForRow(1999));
        QVERIFY(last && last->isVisible());
        QCOMPARE(last->message().value("id").toString(), QStringLiteral("m1999"));
        QVERIFY(last->geometry().bottom() <= list->viewport()->height());
        // Together with the line above this pins the last bubble to the foot of the viewport:
        // fully inside it, and no further up than the bottom padding plus 2 px.
        QVERIFY(last->geometry().bottom() >= list->viewport()->height() - list->bottomPadding() - 2);
    }

    // Widgets should exist only for the stretch around the viewport. Both sizes end in the same
    // content and make the same 30 jumps of one viewport each, so ten times the messages has to
    // give the very same number of bubbles.
    void bubbleWidgetsDoNotGrowWithTheConversation()
    {
        int counts[2] = {0, 0};
        int i = 0;
        for (const int size : {1000, 10000}) {
            ChatRig rig;
            rig.writeFile(conversationOf(size));
            QWidget window;
            window.resize(1024, 700);
            auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {}, &window);
            screen->resize(1024, 700);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            MessageListView *list = screen->messageList();
            // Scroll through a stretch of the history and back.
            for (int step = 0; step < 30; ++step)
                list->jumpTo(list->pixels() - list->viewport()->height());
            list->jumpTo(list->maxScrollExtent());
            counts[i++] = int(list->findChildren<MessageBubble *>().size());
            // The list's own count has to match the bubbles really parented below it; a higher
            // number of children would mean that rows scrolled away were left behind.
            QCOMPARE(list->itemWidgetCount(), counts[i - 1]);
        }
        QCOMPARE(counts[0], counts[1]);
        QVERIFY(counts[0] < 200);
    }

    // Leftward movement is negative. A swipe opens when it is longer than 0.2 W, 200 px here, or,
    // from the right fifth, when it is short but fast. The distance has to be exceeded: -201 opens
    // and -200 does not.
    void screenSwipe_data()
    {
        QTest::addColumn<double>("startX");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<bool>("opens");
        // W = 1000.
        QTest::newRow("right fifth, short but fast") << 850.0 << -50.0 << -600.0 << true;
        QTest::newRow("right fifth, short and slow") << 850.0 << -50.0 << -400.0 << false;
        QTest::newRow("right fifth, long") << 850.0 << -201.0 << 0.0 << true;
        QTest::newRow("middle, short but fast") << 500.0 << -50.0 << -2000.0 << false;
        QTest::newRow("middle, long") << 500.0 << -201.0 << 0.0 << true;
        QTest::newRow("middle, exactly 0.2 W") << 500.0 << -200.0 << 0.0 << false;
        // A start at exactly 800 px belongs neither to the middle nor to the right fifth, so even
        // a long and fast swipe opens nothing.
        QTest::newRow("exactly 0.8 W") << 800.0 << -400.0 << -2000.0 << false;
        QTest::newRow("left edge") << 150.0 << -400.0 << -2000.0 << false;
        QTest::newRow("rightwards") << 500.0 << 400.0 << 2000.0 << false;
    }
    void screenSwipe()
    {
        QFETCH(double, startX);
        QFETCH(double, delta);
        QFETCH(double, velocity);
        QFETCH(bool, opens);
        ChatRig rig;
        // The screen is not shown or sized; the width that the fractions refer to is the 1000
        // handed to handleScreenSwipeEnd.
        ChatScreen screen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {});
        QSignalSpy opened(screen.state(), &ChatScreenState::memorySpaceRequested);
        screen.handleScreenSwipeStart(startX);
        screen.handleScreenSwipeUpdate(delta / 2);
        screen.handleScreenSwipeUpdate(delta / 2);
        QCOMPARE(screen.handleScreenSwipeEnd(velocity, 1000), opens);
        // The return value and the signal have to agree: one request when the swipe opens, none
        // when it does not.
        QCOMPARE(opened.size(), opens ? 1 : 0);
        // The sum is cleared in either case, or the next swipe would start with this one's
        // distance.
        QCOMPARE(screen.swipeDeltaX, 0.0);
    }

    // The snack bar's colour says what a notice of the chat means.
    void noticeColours_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRgb>("colour"); // 0: the snack bar's own
        using K = ChatNotice::Kind;
        QTest::newRow("plain") << int(K::plain) << QRgb(0);
        QTest::newRow("success: green") << int(K::success) << QRgb(0xFF43A047);
        QTest::newRow("error: red") << int(K::error) << QRgb(0xFFE53935);
        QTest::newRow("warning: orange") << int(K::warning) << QRgb(0xFFFB8C00);
        QTest::newRow("progress: blue") << int(K::progress) << QRgb(0xFF1E88E5);
    }
    void noticeColours()
    {
        QFETCH(int, kind);
        QFETCH(QRgb, colour);
        const std::optional<QColor> shown = ChatScreen::noticeColour(ChatNotice::Kind(kind));
        // A plain notice has to yield no colour at all, so that the snack bar keeps its own; 0 in
        // the table stands for that empty optional.
        QCOMPARE(shown.has_value(), colour != 0);
        if (shown)
            QCOMPARE(shown->rgba(), colour);
    }

    // Each notice keeps its icon on the snack bar: a white glyph, or the
    // spinning ring of work under way.
    void noticeIcons_data()
    {
        // Icon and ring exclude each other: the progress row is busy with a null pixmap, the glyph
        // rows are not busy, and "none" has neither.
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("glyph"); // -1: none
        QTest::addColumn<bool>("busy");
        using I = ChatNotice::Icon;
        QTest::newRow("none") << int(I::none) << -1 << false;
        QTest::newRow("progress ring") << int(I::progress) << -1 << true;
        QTest::newRow("arrow") << int(I::arrowDownward) << int(AppIcon::arrowDownward) << false;
        QTest::newRow("error") << int(I::error) << int(AppIcon::errorCircle) << false;
        QTest::newRow("info") << int(I::info) << int(AppIcon::info) << false;
        QTest::newRow("check") << int(I::check) << int(AppIcon::check) << false;
        QTest::newRow("check circle") << int(I::checkCircle) << int(AppIcon::checkCircle) << false;
    }
    void noticeIcons()
    {
        QFETCH(int, icon);
        QFETCH(int, glyph);
        QFETCH(bool, busy);
        ChatNotice notice{QStringLiteral("text"), ChatNotice::Kind::warning, std::chrono::milliseconds(1000),
                          ChatNotice::Icon(icon)};
        const SnackBar bar = ChatScreen::snackBarOf(notice);
        QCOMPARE(bar.busy, busy);
        QCOMPARE(bar.icon.isNull(), glyph < 0);
        // Pixmaps have no comparison by content, so both are turned into images, which compare
        // pixel by pixel. Size and colour must therefore match as well as the glyph.
        if (glyph >= 0)
            QCOMPARE(bar.icon.toImage(),
                     AppIcons::pixmap(AppIcon(glyph), ChatScreen::kNoticeIconSize, Qt::white).toImage());
        QCOMPARE(bar.background.rgba(), 0xFFFB8C00u);
        QCOMPARE(bar.duration, std::chrono::milliseconds(1000));
    }

    // A notice the conversation raises reaches the window's bar with its
    // colour and its icon.
    void noticeReachesTheWindowWithItsIcon()
    {
        ChatRig rig;
        QWidget window;
        window.resize(1024, 700);
        // The screen is handed no pointer to this host; the two share only the window, and a
        // notice has to find its way through that.
        auto *host = new SnackBarHost(&window);
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {}, &window);
        screen->resize(1024, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The first load has to be over before older history is asked for, so that the notice seen
        // comes from that request and not from the start-up.
        QTRY_VERIFY(screen->state()->firstLoadDone());
        // An empty conversation has nothing older: the orange bar with the info glyph.
        QCoro::waitFor(screen->state()->loadMoreHistory());
        QTRY_COMPARE(host->currentText(), QStringLiteral("没有更多历史消息了"));
        QCOMPARE(host->current().background.rgba(), 0xFFFB8C00u);
        auto *glyph = host->barWidget()->findChildren<QLabel *>().value(0);
        QVERIFY(glyph && glyph->isVisible());
        QCOMPARE(glyph->pixmap().toImage(),
                 AppIcons::pixmap(AppIcon::info, ChatScreen::kNoticeIconSize, Qt::white).toImage());
    }

    // Every way of pulling at the top loads one page: the indicator spins and
    // the progress notice stands while it loads, the outcome replaces the
    // notice, and the view stays at the top, on the oldest of the page.
    void historyPull_data()
    {
        // The gesture name selects the branch in the test. The thumb needs a list longer than the
        // viewport, while the drag also has to work with two messages, where there is hardly
        // anything to scroll.
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("messages");
        QTest::newRow("two wheel notches") << "wheel" << 300;
        QTest::newRow("mouse drag down") << "drag" << 300;
        QTest::newRow("scroll bar thumb let go at the top") << "thumb" << 300;
        QTest::newRow("short list, mouse drag") << "drag" << 2;
    }
    void historyPull()
    {
        QFETCH(QString, gesture);
        QFETCH(int, messages);
        // Real durations: the outcome has to replace a notice that still stands.
        TimeScale::setScaleForTesting(1.0);
        // Declared before the rig, so it runs after the rig is gone, and it also runs when a
        // failed QVERIFY returns early.
        const auto restore = qScopeGuard([] { TimeScale::setScaleForTesting(0.01); });
        PullRig ui;
        QVERIFY(ui.open(messages));
        ui.srv.script("GET", ui.route, 200, QJsonObject{{"messages", olderPage(20)}}, 400, 1);
        QStringList shown;
        // Connected after open(), so notices raised during start-up stay out of the list.
        connect(ui.host, &SnackBarHost::shown, ui.screen, [&shown](const QString &text) { shown << text; });
        ChatScreenState *state = ui.screen->state();
        MessageListView *list = ui.list();
        list->jumpTo(0);
        QVERIFY(ui.row(0));
        // Remembered so that the row can be found again 20 places further down once the page is
        // in.
        const QString firstBefore = state->messages().first().value("id").toString();

        QWidget *onRow = ui.row(0);
        if (gesture == "wheel") {
            // Where a row passes it on: only a system's own wheel event goes up by itself.
            for (int notch = 0; notch < 2; ++notch) {
                // An angle delta of 120 is one notch of a common wheel, and positive means up. Two
                // notches together must still load a single page.
                QWheelEvent wheel(QPointF(50, 10), list->viewport()->mapToGlobal(QPointF(50, 10)), QPoint(),
                                  QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(list->viewport(), &wheel);
            }
        } else if (gesture == "drag") {
            // The press is at y = 5, so the moves below are pulls of half the needed distance and
            // then of 10 px more than it.
            QTest::mousePress(onRow, Qt::LeftButton, {}, QPoint(50, 5));
            QTest::mouseMove(onRow, QPoint(50, 5 + PullToRefresh::kDragDistance / 2));
            QVERIFY(ui.screen->historyPull()->indicator()->isVisible()); // it follows the pull
            QTest::mouseMove(onRow, QPoint(50, 5 + PullToRefresh::kDragDistance + 10));
            QTest::mouseRelease(onRow, Qt::LeftButton, {}, QPoint(50, 5 + PullToRefresh::kDragDistance + 10));
        } else {
            QScrollBar *bar = list->verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
            // setSliderDown emits the pressed and released signals that a real thumb gives, so
            // this follows the path of a user letting go at the top.
            bar->setSliderDown(true);
            bar->setValue(bar->minimum());
            bar->setSliderDown(false);
        }

        // Checked without waiting: the gesture itself has to have started the load, while the
        // reply is still to come.
        QVERIFY(state->isLoadingMore);
        QVERIFY(ui.screen->historyPull()->isRefreshing());
        QVERIFY(ui.screen->historyPull()->indicator()->isVisible());
        QCOMPARE(ui.host->currentText(), AppLocalizations::of().loadingMoreMessages());
        QVERIFY(ui.host->current().busy);

        QTRY_VERIFY_WITH_TIMEOUT(!state->isLoadingMore, 10000);
        QVERIFY(!ui.screen->historyPull()->indicator()->isVisible());
        // Shown the moment the page came, not after the progress notice's 2 s.
        QCOMPARE(shown, (QStringList{AppLocalizations::of().loadingMoreMessages(),
                                     AppLocalizations::of().loadedHistoryMessages(20)}));
        QCOMPARE(state->messages().size(), messages + 20);
        // The page goes in front: with 300 messages the list grows to 320, and the former first
        // one moves from index 0 to 20.
        QCOMPARE(state->messages().at(20).value("id").toString(), firstBefore);
        QCOMPARE(list->pixels(), 0.0);
        auto *top = qobject_cast<MessageBubble *>(ui.row(0));
        QVERIFY(top && top->isVisible());
        QCOMPARE(top->message().value("id").toString(), QStringLiteral("old0"));
        // One request from the start-up and one for the page; a third would mean that the gesture
        // loaded twice.
        QCOMPARE(ui.srv.requests(ui.route, "GET").size(), 2);
    }

    // A pull that starts no work: nothing older, or not at the top.
    void pullWithoutWorkEndsAtOnce()
    {
        PullRig ui;
        QVERIFY(ui.open(300));
        ChatScreenState *state = ui.screen->state();
        MessageListView *list = ui.list();
        // Not at the top: a drag down is no pull.
        QVERIFY(list->pixels() > 0);
        // The last row is used, with a drag of twice the needed distance, so the only thing that
        // can hold the pull back is the list's position.
        QWidget *onRow = ui.row(299);
        QTest::mousePress(onRow, Qt::LeftButton, {}, QPoint(50, 5));
        QTest::mouseMove(onRow, QPoint(50, 5 + 2 * PullToRefresh::kDragDistance));
        QTest::mouseRelease(onRow, Qt::LeftButton, {}, QPoint(50, 5 + 2 * PullToRefresh::kDragDistance));
        QVERIFY(!state->isLoadingMore);

        // Nothing older: neither the notice nor the indicator.
        state->hasMoreHistory = false;
        list->jumpTo(0);
        list->verticalScrollBar()->setSliderDown(true);
        list->verticalScrollBar()->setSliderDown(false);
        QVERIFY(!ui.screen->historyPull()->indicator()->isVisible());
        QVERIFY(!ui.host->isShowing());
        // Still only the start-up request, which covers both halves of the test.
        QCOMPARE(ui.srv.requests(ui.route, "GET").size(), 1);
    }

    void liveBatchInsertsRowsAndKeepsTheBottom()
    {
        ChatRig rig;
        rig.writeFile(conversationOf(300));
        QWidget window;
        window.resize(1024, 700);
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {}, &window);
        screen->resize(1024, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ChatScreenState *state = screen->state();
        // The spy is in place before the insert. A reset would make the view start over, so a live
        // message has to come in as inserted rows.
        QSignalSpy resets(state->model(), &QAbstractItemModel::modelReset);
        // The 2030 stamp sorts after all 300 generated messages, so the new one takes row 300. The
        // test does not scroll; the list has to follow the bottom by itself.
        state->insertMessages({textMessage("new", "2030-01-01T00:00:00.000Z", "newest")});
        QCOMPARE(resets.size(), 0);
        MessageListView *list = screen->messageList();
        auto *last = qobject_cast<MessageBubble *>(list->itemForRow(300));
        QVERIFY(last && last->isVisible());
        QCOMPARE(list->pixels(), list->maxScrollExtent());
    }

    // Two messages whose files have the same bytes hold the one cached copy:
    // a tap opens the viewer on the message tapped, its page, name and
    // counter, not on the first with that path.
    void viewerOpensOnTheTappedOfTwoSameFiles_data()
    {
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<int>("index");
        QTest::newRow("first") << "first" << 0;
        QTest::newRow("second") << "second" << 1;
    }
    void viewerOpensOnTheTappedOfTwoSameFiles()
    {
        QFETCH(QString, tapped);
        QFETCH(int, index);
        ChatRig rig;
        QDir().mkpath(rig.cacheDir());
        const QString copy = rig.cacheDir() + QStringLiteral("/0cc175b9c0f1b6a831c399e269772661.png");
        // A real picture is saved, as the bubble's preview and the viewer both need something they
        // can decode.
        QImage picture(QSize(120, 90), QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(copy));
        QList<QJsonObject> conversation;
        int minute = 0;
        // The document in between makes row and viewer index differ: "second" is row 2 of the
        // conversation but index 1 among the two pictures. The minutes run 08:00, 08:01, 08:02 to
        // fix the order.
        for (const QString &id : {QStringLiteral("first"), QStringLiteral("between"), QStringLiteral("second")}) {
            QJsonObject m = receivedFile(id, id + QStringLiteral(".png"), QStringLiteral("/api/files/") + id,
                                         id == QLatin1String("between") ? QStringLiteral("document")
                                                                        : QStringLiteral("image"));
            m.insert("timestamp", QString("2024-05-01T08:0%1:00.000Z").arg(minute++));
            // Both pictures point at the same path, so a viewer that looked its start page up by
            // path would open on the first for either tap.
            m.insert("localFilePath", id == QLatin1String("between") ? rig.cacheDir() + "/notes.pdf" : copy);
            m.insert("downloadCompleted", true);
            conversation.append(m);
        }
        rig.touch(rig.cacheDir() + "/notes.pdf");
        rig.writeFile(conversation);

        Navigator navigator;
        new SnackBarHost(&navigator);
        navigator.resize(1024, 700);
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {});
        navigator.push(screen);
        navigator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&navigator));
        QTRY_COMPARE_WITH_TIMEOUT(screen->state()->messages().size(), 3, 10000);
        MessageListView *list = screen->messageList();
        list->relayout();
        auto *bubble = qobject_cast<MessageBubble *>(list->itemForRow(screen->state()->model()->rowOfId(tapped)));
        QVERIFY(bubble && bubble->fileWidget());
        // The picture's own view in the file area, once it is built.
        QWidget *area = bubble->fileWidget();
        QWidget *preview = nullptr;
        // childAt() gives null until a child covers the centre, so it is polled, and the
        // assignment keeps the widget that was found.
        QTRY_VERIFY_WITH_TIMEOUT((preview = area->childAt(area->rect().center())), 10000);
        const QPoint at = preview->mapTo(&navigator, preview->rect().center());
        // Sent to the native window in its coordinates instead of straight to the preview, so the
        // click is delivered to whatever really lies at that point, as with a user's tap.
        QTest::mouseClick(navigator.windowHandle(), Qt::LeftButton, {}, at);

        MediaViewer *viewer = nullptr;
        // The cast gives null as long as the chat screen is still the top page.
        QTRY_VERIFY_WITH_TIMEOUT((viewer = qobject_cast<MediaViewer *>(navigator.topPage())), 10000);
        // The document is left out, which makes two pages; tapping "second" must therefore show "2
        // / 2" and second.png.
        QCOMPARE(viewer->mediaList().size(), 2);
        QCOMPARE(viewer->state()->currentIndex(), index);
        QCOMPARE(viewer->findChild<QLabel *>("mediaViewerCounter")->text(), QString("%1 / 2").arg(index + 1));
        QCOMPARE(viewer->findChild<QLabel *>("mediaViewerTitle")->text(), tapped + QStringLiteral(".png"));
    }

    void filePickerFiltersFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("filter");
        using K = FilePicker::Kind;
        // A filter has the form Qt's file dialogs read: a label, then the patterns in parentheses
        // separated by spaces. Only the label changes with the language.
        QTest::newRow("en image") << "en" << int(K::image) << "Image (*.jpg *.jpeg *.png *.gif *.bmp *.webp)";
        QTest::newRow("de video") << "de" << int(K::video) << "Video (*.mp4 *.avi *.mov *.wmv *.flv *.webm)";
        QTest::newRow("ja audio") << "ja" << int(K::audio) << "オーディオ (*.mp3 *.wav *.aac *.m4a *.flac *.ogg *.wma)";
        QTest::newRow("zh document")
            << "zh" << int(K::any) << "文档 (*.pdf *.doc *.docx *.xls *.xlsx *.ppt *.pptx *.txt *.rtf *.csv *.zip *.rar *.7z)";
    }
    void filePickerFiltersFollowTheLanguage()
    {
        QFETCH(QString, table);
        QFETCH(int, kind);
        QFETCH(QString, filter);
        AppLocalizations::setCurrent(AppLocalizations::load(table));
        const QString shown = DialogFilePicker::nameFilter(FilePicker::Kind(kind));
        // English is restored before the comparison, because a failing QCOMPARE returns at once
        // and would leave the other language set for later tests.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        QCOMPARE(shown, filter);
    }
};

// Supplies main() with the application object. The moc include after it is needed because a class
// with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestChatView)
#include "test_chat_view.moc"
