// The chat screen's floating refresh button: where it stands and what it runs.
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QtTest>

#include "chat/chat_screen_rig.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_list_view.h"
#include "l10n/app_localizations.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {

const QString kX = QStringLiteral("floating_refresh_button_x");
const QString kY = QStringLiteral("floating_refresh_button_y");

// Stores a coordinate the way the preferences hold it: a number, a text, or nothing.
void store(PreferencesStore &prefs, const QString &key, const QVariant &value)
{
    if (value.typeId() == QMetaType::Double)
        prefs.setDouble(key, value.toDouble());
    else if (value.typeId() == QMetaType::QString)
        prefs.setString(key, value.toString());
}

// A chat screen of the given size alone in a window, shown.
struct ScreenRig
{
    ChatRig rig;
    QWidget window;
    ChatScreen *screen = nullptr;

    void open(QSize size = QSize(800, 600))
    {
        window.resize(size);
        screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {}, &window);
        screen->resize(size);
        window.show();
    }
    // Where the rows are shown, in the screen.
    QRect area() const
    {
        const QWidget *rows = screen->messageList()->viewport();
        return QRect(rows->mapTo(screen, QPoint(0, 0)), rows->size());
    }
    QPoint defaultPlace() const
    {
        const int inset = ChatScreen::kFloatingButtonMargin + ChatScreen::kFloatingButtonSize;
        return area().bottomRight() + QPoint(1, 1) - QPoint(inset, inset);
    }
    RoundIconButton *button() const { return screen->floatingRefreshButton(); }
    QPoint place() const { return button()->mapTo(screen, QPoint(0, 0)); }
    QRect geometry() const { return QRect(place(), button()->size()); }
};

} // namespace

class TestFloatingButton : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        TimeScale::setScaleForTesting(0.01);
    }

    void place_data()
    {
        QTest::addColumn<QVariant>("x");
        QTest::addColumn<QVariant>("y");
        // Where the button's top-left ends up: "stored", "default", or a corner of the message area.
        QTest::addColumn<QString>("expected");
        QTest::newRow("both stored") << QVariant(120.0) << QVariant(80.0) << "stored";
        QTest::newRow("neither stored") << QVariant() << QVariant() << "default";
        QTest::newRow("x alone") << QVariant(120.0) << QVariant() << "default";
        QTest::newRow("y alone") << QVariant() << QVariant(80.0) << "default";
        QTest::newRow("a coordinate as text") << QVariant(120.0) << QVariant(QStringLiteral("80")) << "default";
        // Stored at a larger window: kept over the message area.
        QTest::newRow("beyond the area") << QVariant(5000.0) << QVariant(5000.0) << "bottomRight";
        QTest::newRow("before the area") << QVariant(-40.0) << QVariant(-40.0) << "topLeft";
    }
    void place()
    {
        QFETCH(QVariant, x);
        QFETCH(QVariant, y);
        QFETCH(QString, expected);
        ScreenRig r;
        store(r.rig.prefs, kX, x);
        store(r.rig.prefs, kY, y);

        const std::optional<QPointF> loaded = r.rig.makeState()->loadFloatingButtonPosition();
        QCOMPARE(loaded.has_value(), expected != QLatin1String("default"));
        if (loaded)
            QCOMPARE(*loaded, QPointF(x.toDouble(), y.toDouble()));

        // It floats over the rows: an empty conversation shows none.
        r.rig.writeFile({textMessage("m1", "2024-01-01T00:00:00.000Z")});
        r.open();
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        QTRY_VERIFY(r.button()->isVisible());
        QCOMPARE(r.button()->size(), QSize(ChatScreen::kFloatingButtonSize, ChatScreen::kFloatingButtonSize));
        const QRect area = r.area();
        const QPoint corner = area.bottomRight() + QPoint(1, 1)
                              - QPoint(ChatScreen::kFloatingButtonSize, ChatScreen::kFloatingButtonSize);
        const QHash<QString, QPoint> places{{"stored", QPoint(120, 80)},
                                            {"default", r.defaultPlace()},
                                            {"bottomRight", corner},
                                            {"topLeft", area.topLeft()}};
        QCOMPARE(r.place(), places.value(expected));
    }

    // Without a stored place the button keeps to the area's corner as the
    // window changes, clear of the list's scroll bar.
    void defaultPlaceFollowsTheArea()
    {
        ScreenRig r;
        QList<QJsonObject> messages;
        for (int i = 0; i < 60; ++i)
            messages << textMessage(QString("m%1").arg(i), QString("2024-01-01T00:%1:00.000Z").arg(i, 2, 10, QChar('0')));
        r.rig.writeFile(messages);
        r.open(QSize(800, 600));
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        QCOMPARE(r.place(), r.defaultPlace());
        const QScrollBar *bar = r.screen->messageList()->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        const QRect barInScreen(bar->mapTo(r.screen, QPoint(0, 0)), bar->size());
        QVERIFY2(!r.geometry().intersects(barInScreen), "the button covers the scroll bar");
        // It stays at its place and above the rows as they scroll and new ones are built.
        MessageListView *list = r.screen->messageList();
        const int built = list->itemWidgetCount();
        for (double y = list->pixels(); y > 0; y -= 150) {
            list->jumpTo(y);
            QCOMPARE(r.place(), r.defaultPlace());
        }
        list->jumpTo(0);
        QVERIFY(list->itemWidgetCount() > built);
        QCOMPARE(r.place(), r.defaultPlace());
        QCOMPARE(list->viewport()->children().last(), r.button());
        r.window.resize(1200, 900);
        r.screen->resize(1200, 900);
        QTRY_VERIFY(r.area().width() > 1100);
        QTRY_COMPARE(r.place(), r.defaultPlace());
        QVERIFY(r.place().x() > 1000);
    }

    // At the bottom of the list the newest row stands clear of the button,
    // whatever the window's size (own and pinned messages are drawn beside it).
    void newestRowClearOfTheButton_data()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(900, 600), QSize(1024, 700), QSize(1600, 1000), QSize(480, 360)})
            QTest::newRow(QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height())) << size;
    }
    void newestRowClearOfTheButton()
    {
        QFETCH(QSize, size);
        ScreenRig r;
        QList<QJsonObject> messages;
        for (int i = 0; i < 40; ++i)
            messages << textMessage(QString("m%1").arg(i), QString("2024-01-01T00:%1:00.000Z").arg(i, 2, 10, QChar('0')));
        QJsonObject newest = textMessage("m99", "2024-01-01T01:00:00.000Z", "the newest message");
        newest.insert("isMemory", true);
        messages << newest;
        r.rig.writeFile(messages);
        r.open(size);
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        MessageListView *list = r.screen->messageList();
        QTRY_VERIFY(list->followsBottom() && list->maxScrollExtent() > 0);
        const int row = list->model()->rowCount() - 1;
        QTRY_VERIFY(list->itemForRow(row) && list->itemForRow(row)->isVisible());
        list->relayout();
        const QWidget *item = list->itemForRow(row);
        const QRect rowInScreen(item->mapTo(r.screen, QPoint(0, 0)), item->size());
        QVERIFY2(r.area().contains(rowInScreen.bottomLeft()), "the newest row is not in sight");
        QVERIFY2(!rowInScreen.intersects(r.geometry()), "the button covers the newest row");
    }

    // Presses, drags and releases where no message stands, and on the button,
    // reach the screen's swipe with the window kept.
    void pointerBesideTheMessages_data()
    {
        QTest::addColumn<QString>("target");
        // The long drag from the rows' middle is a swipe to the memory space; the button keeps its press.
        QTest::addColumn<int>("swipes");
        QTest::newRow("bare rows") << "viewport" << 1;
        QTest::newRow("floating button") << "button" << 0;
    }
    void pointerBesideTheMessages()
    {
        QFETCH(QString, target);
        QFETCH(int, swipes);
        ScreenRig r;
        r.rig.writeFile({textMessage("m1", "2024-01-01T00:00:00.000Z")});
        r.open();
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        QTRY_VERIFY(r.button()->isVisible());
        QWidget *rows = r.screen->messageList()->viewport();
        QWidget *widget = target == QLatin1String("button") ? static_cast<QWidget *>(r.button()) : rows;
        // Low in the rows, well below the one short message; the button's centre.
        const QPoint start = widget == rows ? QPoint(rows->width() / 2, rows->height() - 60) : widget->rect().center();
        QSignalSpy memorySpace(r.screen->state(), &ChatScreenState::memorySpaceRequested);
        for (const QPoint step : {QPoint(-40, 0), QPoint(-200, 5)}) {
            QTest::mousePress(widget, Qt::LeftButton, {}, start);
            QTest::mouseMove(widget, start + step);
            // Also as the viewport gets it when the button lets a move pass.
            QMouseEvent move(QEvent::MouseMove, QPointF(start + step), rows->mapToGlobal(QPointF(start + step)),
                             Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(rows, &move);
            QTest::mouseRelease(widget, Qt::LeftButton, {}, start + step);
        }
        QVERIFY(r.window.isVisible());
        QVERIFY(r.screen->isVisible());
        QCOMPARE(memorySpace.count(), swipes);
    }

    // A press runs the jump to the latest message, and the button rests while it runs.
    void pressRunsTheJump()
    {
        ScreenRig r;
        r.open();
        QVERIFY(QTest::qWaitForWindowExposed(&r.window));
        QStringList notices;
        connect(r.screen->state(), &ChatScreenState::noticeRequested, this,
                [&notices](const ChatNotice &notice) { notices << notice.text; });
        QTest::mouseClick(r.button(), Qt::LeftButton);
        QVERIFY(r.screen->state()->isRefreshing);
        QVERIFY(!r.button()->isEnabled());
        QTRY_VERIFY(!r.screen->state()->isRefreshing);
        QVERIFY(r.button()->isEnabled());
        QCOMPARE(notices, QStringList{AppLocalizations::of().jumpedToLatestMessage()});
    }
};

QTEST_MAIN(TestFloatingButton)
#include "test_floating_button.moc"
