#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QtTest>
#include <cmath>

#include "chat/chat_message_list_model.h"
#include "chat/message_filter.h"
#include "chat_rig.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_list_view.h"
#include "chat_screen_rig.h"
#include "l10n/app_localizations.h"
#include "utils/console.h"
#include "widgets/flat_scroll_bar.h"

namespace {

// Far apart for every part of the shape and for the width.
int estimate(const MessageShape &shape, int width)
{
    return 40 + shape.textLength + 300 * shape.lineBreaks + (shape.hasFile() ? 1000 : 0) + width / 10;
}

// An item as tall as the estimate of the message it shows, so that every row,
// built or not, must be as tall as its own message's estimate.
class Item : public QWidget
{
public:
    using QWidget::QWidget;
    QJsonObject message;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return estimate(MessageShape::of(message), width); }
};

QJsonObject row(int i, int breaks, bool file)
{
    QJsonObject m{{"id", QString("r%1").arg(i)}, {"text", QString("row %1").arg(i) + QString("\n").repeated(breaks)}};
    if (file)
        m.insert("fileType", "document");
    return m;
}

std::vector<MessageShape> shapesOf(const QList<QJsonObject> &rows)
{
    std::vector<MessageShape> shapes;
    for (const QJsonObject &m : rows)
        shapes.push_back(MessageShape::of(m));
    return shapes;
}

// A 400 x 300 window with a list of Items over a model.
struct ListRig {
    ChatMessageListModel model;
    QWidget window;
    MessageListView *view;
    int binds = 0;
    ListRig()
    {
        MessageListView::Items items;
        items.create = [](QWidget *parent) -> QWidget * { return new Item(parent); };
        items.bind = [this](QWidget *item, const QJsonObject &m) {
            ++binds;
            static_cast<Item *>(item)->message = m;
        };
        items.estimate = &estimate;
        window.resize(400, 300);
        view = new MessageListView(items, &window);
        view->resize(400, 300);
        view->setModel(&model);
    }
    // Shows the rows in the window; false when it never got on screen.
    bool open(const QList<QJsonObject> *rows)
    {
        model.beginReplace(rows, shapesOf(*rows));
        model.endReplace();
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

} // namespace

class TestMessageListView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    // The row heights are kept apart from the records; each change of the list
    // must keep every row with its own message's.
    void rowHeightsFollowTheirMessages()
    {
        QList<QJsonObject> rows;
        for (int i = 0; i < 300; ++i)
            rows.append(row(i, i % 4, i % 5 == 0));
        ListRig rig;
        ChatMessageListModel &model = rig.model;
        QWidget &window = rig.window;
        MessageListView *view = rig.view;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The first row out of step, or nothing.
        const auto mismatch = [&] {
            const int width = view->viewport()->width();
            for (int r = 0; r < rows.size(); ++r) {
                const int height = view->rowTop(r + 1) - view->rowTop(r);
                if (height != estimate(MessageShape::of(rows.at(r)), width))
                    return QString("row %1 is %2 px").arg(r).arg(height);
            }
            return QString();
        };
#define CHECK_ROWS(step) QVERIFY2(mismatch().isEmpty(), qPrintable(QString(step ": ") + mismatch()))

        model.beginReplace(&rows, shapesOf(rows));
        model.endReplace();
        CHECK_ROWS("reset with shapes");
        QVERIFY(view->builtRows().first > 0);

        model.beginInsert(0, 4);
        for (int i = 0; i < 5; ++i)
            rows.insert(i, row(1000 + i, 3 - i % 4, i % 2 == 0));
        model.endInsert();
        CHECK_ROWS("insert at the top");

        model.beginInsert(150, 151);
        rows.insert(150, row(2000, 5, true));
        rows.insert(151, row(2001, 0, false));
        model.endInsert();
        CHECK_ROWS("insert in the middle");

        model.beginRemove(10, 19);
        rows.remove(10, 10);
        model.endRemove();
        CHECK_ROWS("removal");

        // A row not built keeps its height until it is built or the width
        // changes; then it is the changed message's.
        const int last = int(rows.size()) - 1;
        for (const int r : {3, last}) {
            rows[r].insert("text", QString("changed\n\n\n"));
            rows[r].remove("fileType");
            model.rowChanged(r, false);
        }
        QCOMPARE(view->rowTop(last + 1) - view->rowTop(last),
                 estimate(MessageShape::of(rows.at(last)), view->viewport()->width()));
        const int narrow = view->viewport()->width();
        window.resize(700, 300);
        view->resize(700, 300);
        QTRY_VERIFY(view->viewport()->width() > narrow);
        CHECK_ROWS("another width");

        model.beginReplace(&rows);
        model.endReplace();
        CHECK_ROWS("reset without shapes");

        model.beginReplace(&rows, shapesOf(rows.mid(0, 7)));
        model.endReplace();
        CHECK_ROWS("reset with shapes of another list");
#undef CHECK_ROWS
    }

    // Opening shows the visible rows first; the rows near them are built once
    // the list has been painted, after every reset too.
    void buildsVisibleRowsBeforeNearOnes()
    {
        QList<QJsonObject> rows;
        for (int i = 0; i < 300; ++i)
            rows.append(row(i, 0, false));
        ListRig rig;
        ChatMessageListModel &model = rig.model;
        QWidget &window = rig.window;
        MessageListView *view = rig.view;
        model.beginReplace(&rows, shapesOf(rows));
        model.endReplace();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto firstTop = [&] { return view->rowTop(view->builtRows().first); };
        QTRY_VERIFY(firstTop() <= view->pixels() - MessageListView::kBuildMargin);

        model.beginReplace(&rows, shapesOf(rows));
        model.endReplace();
        QVERIFY(view->builtRows().first >= 0);
        QVERIFY(firstTop() > view->pixels() - 200);
        QTRY_VERIFY(firstTop() <= view->pixels() - MessageListView::kBuildMargin);
        QCOMPARE(view->builtRows().second, 299);
    }

    // Steps that move every row alike scroll the viewport's pixels; all the
    // way up, what is in sight is exactly the built rows at their places.
    void scrolledStepsShowOnlyTheirRows()
    {
        QList<QJsonObject> rows;
        for (int i = 0; i < 300; ++i)
            rows.append(row(i, i % 3, false));
        ListRig rig;
        QVERIFY(rig.open(&rows));
        MessageListView *view = rig.view;
        QTRY_VERIFY(view->rowTop(view->builtRows().first) <= view->pixels() - MessageListView::kBuildMargin);
        while (view->pixels() > 0) {
            view->jumpTo(view->pixels() - 37);
            const QRect sight = view->viewport()->rect();
            for (QWidget *child : view->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (!child->isVisible() || !child->geometry().intersects(sight))
                    continue;
                const auto [first, last] = view->builtRows();
                int r = first;
                while (r <= last && view->itemForRow(r) != child)
                    ++r;
                QVERIFY2(r <= last, "a kept widget is in sight");
                QCOMPARE(child->y(), view->rowTop(r) - int(std::lround(view->pixels())));
            }
        }
    }

    // Rows without an id are keyed by position and are bound again when rows
    // move; rows whose id merely looks like such a key keep their items.
    void insertRebindsOnlyPositionKeyedRows_data()
    {
        QTest::addColumn<QString>("idForm");
        QTest::addColumn<bool>("atTop");
        QTest::addColumn<int>("maxBinds");
        QTest::newRow("server ids, appended") << QStringLiteral("msg_%1") << false << 1;
        QTest::newRow("server ids, prepended") << QStringLiteral("msg_%1") << true << 1;
        QTest::newRow("no ids, prepended") << QString() << true << -1;
    }

    void insertRebindsOnlyPositionKeyedRows()
    {
        QFETCH(QString, idForm);
        QFETCH(bool, atTop);
        QFETCH(int, maxBinds);
        const auto make = [&](int i) {
            QJsonObject m{{"text", QString("row %1").arg(i)}};
            if (!idForm.isEmpty())
                m.insert("id", idForm.arg(i, 0, 16));
            return m;
        };
        QList<QJsonObject> rows;
        for (int i = 0; i < 20; ++i) // all within the build margin
            rows.append(make(i));
        ListRig rig;
        QVERIFY(rig.open(&rows));
        MessageListView *view = rig.view;
        QTRY_COMPARE(view->builtRows().first, 0);

        rig.binds = 0;
        const int at = atTop ? 0 : int(rows.size());
        rig.model.beginInsert(at, at);
        rows.insert(at, make(1000));
        rig.model.endInsert();
        if (maxBinds >= 0)
            QVERIFY2(rig.binds <= maxBinds, qPrintable(QString("%1 rows bound").arg(rig.binds)));
        const auto [first, last] = view->builtRows();
        for (int r = first; r <= last; ++r) {
            const auto *item = static_cast<const Item *>(view->itemForRow(r));
            QVERIFY(item);
            QCOMPARE(item->message, rows.at(r));
        }
    }

    // A sent message's reply gives its row the server's id: the row keeps
    // its item, bound once to the new record.
    void rowThatGetsItsIdKeepsItsItem()
    {
        QList<QJsonObject> rows;
        for (int i = 0; i < 20; ++i)
            rows.append(row(i, 0, false));
        rows.append(QJsonObject{{"id", "local_1"}, {"text", "sending"}, {"status", "sending"}});
        ListRig rig;
        QVERIFY(rig.open(&rows));
        MessageListView *view = rig.view;
        const int last = int(rows.size()) - 1;
        QTRY_COMPARE(view->builtRows().first, 0);
        const QWidget *item = view->itemForRow(last);

        rig.binds = 0;
        rows[last].insert("id", "msg_9f");
        rows[last].insert("status", "sent");
        rig.model.rowChanged(last, true);
        QCOMPARE(view->itemForRow(last), item);
        QCOMPARE(rig.binds, 1);
        QCOMPARE(static_cast<const Item *>(item)->message, rows.at(last));
        QCOMPARE(view->itemWidgetCount(), int(rows.size()));
    }

    // The list's bar has no arrows, and a click or a drag acts where its
    // handle is drawn.
    void scrollBarActsWhereItsHandleIs()
    {
        QList<QJsonObject> rows;
        for (int i = 0; i < 300; ++i)
            rows.append(row(i, 0, false));
        ListRig rig;
        QVERIFY(rig.open(&rows));
        QScrollBar *bar = rig.view->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->width(), FlatScrollBarStyle::kExtent);

        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        const auto rectOf = [&](QStyle::SubControl sub) {
            return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, sub, bar);
        };
        QVERIFY(rectOf(QStyle::SC_ScrollBarAddLine).isEmpty());
        QVERIFY(rectOf(QStyle::SC_ScrollBarSubLine).isEmpty());
        const QRect handle = rectOf(QStyle::SC_ScrollBarSlider);
        QCOMPARE(handle.bottom(), bar->rect().bottom());
        QVERIFY(handle.height() >= FlatScrollBarStyle::kSliderMin);

        // Above the handle: one page up.
        const int before = bar->value();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, handle.top() / 2));
        QTRY_COMPARE(bar->value(), before - bar->pageStep());

        // The handle dragged to the top: the first row.
        option.sliderPosition = option.sliderValue = bar->value();
        const QPoint grip = rectOf(QStyle::SC_ScrollBarSlider).center();
        QTest::mousePress(bar, Qt::LeftButton, {}, grip);
        QMouseEvent move(QEvent::MouseMove, QPointF(grip.x(), -50), bar->mapToGlobal(QPointF(grip.x(), -50)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grip.x(), -50));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(rig.view->pixels(), 0.0);
    }

    void openedListEstimatesItsOwnRows_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("oddFileKeys");
        QTest::newRow("whole list") << QString() << false;
        QTest::newRow("filtered") << QStringLiteral("keep") << false;
        // A file type that is null, not text or of another kind, and a file
        // without a type: the type read once at the load must serve as the
        // estimate's own read of it does.
        QTest::newRow("odd file keys") << QString() << true;
    }

    // The heights of the rows not built come from the shapes read while the
    // conversation was loaded; each must be its own message's.
    void openedListEstimatesItsOwnRows()
    {
        QFETCH(QString, keyword);
        QFETCH(bool, oddFileKeys);
        ChatRig rig;
        QList<QJsonObject> stored;
        const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 600; ++i) {
            QString text = QString(i % 3 == 0 ? "keep %1" : "drop %1").arg(i).repeated(1 + i % 9)
                           + QString("\n").repeated(i % 4);
            QJsonObject m = textMessage(QString("m%1").arg(i), start.addSecs(i * 60).toString(Qt::ISODateWithMs),
                                        i % 7 == 0 ? QString() : text);
            if (i % 5 == 0) {
                m.insert("fileType", "document");
                m.insert("fileName", QString("keep%1.pdf").arg(i));
                m.insert("fileUrl", QString("/api/files/%1").arg(i));
                m.insert("filePath", QString("/nowhere/keep%1.pdf").arg(i));
                if (oddFileKeys) {
                    const QJsonValue types[] = {QJsonValue(QJsonValue::Null), QJsonValue(7), QJsonValue("video"),
                                                QJsonValue("audio")};
                    m.insert("fileType", types[i % 4]);
                }
            } else if (oddFileKeys && i % 11 == 0) {
                m.insert("fileUrl", QString("/api/files/%1").arg(i));
            }
            stored.append(m);
        }
        rig.writeFile(stored);
        std::optional<MessageFilterParams> filter;
        if (!keyword.isEmpty())
            filter = MessageFilter(MessageFilterType::all, keyword).toParams();
        QWidget window;
        window.resize(1024, 700);
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, filter, {}, {}, &window);
        screen->resize(1024, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The rows far above get their shapes once the load has visited them.
        QTRY_VERIFY(screen->state()->loadSettled());
        QCoreApplication::processEvents();

        MessageListView *list = screen->messageList();
        const ChatMessageListModel *model = list->model();
        QCOMPARE(model->rowCount(), int(screen->state()->displayMessages().size()));
        QVERIFY(keyword.isEmpty() ? model->rowCount() == 600 : model->rowCount() < 600);
        const auto [first, last] = list->builtRows();
        QVERIFY(first > 0);
        const int width = list->viewport()->width();
        // Rows near the built ones may have been built while the list settled
        // at the bottom and keep their measured height; rows far above never were.
        int checked = 0;
        for (int r = 0; r < first && list->rowTop(first) - list->rowTop(r + 1) > 2 * MessageListView::kBuildMargin;
             ++r, ++checked) {
            const int height = list->rowTop(r + 1) - list->rowTop(r);
            const int expected = ChatScreen::estimateHeight(MessageShape::of(model->messageAt(r)), width);
            QVERIFY2(height == expected, qPrintable(QString("row %1 is %2 px, not %3").arg(r).arg(height).arg(expected)));
        }
        QVERIFY(checked > 100);
    }

    void longConversationIsWholeToEveryReader_data()
    {
        QTest::addColumn<QString>("reader");
        // Nothing reads: the visit follows the first paint.
        QTest::newRow("first paint") << QString();
        QTest::newRow("the list") << QStringLiteral("messages");
        QTest::newRow("a row above") << QStringLiteral("row");
        QTest::newRow("a known id") << QStringLiteral("insert");
    }

    // Opening shows the newest rows before the older records are visited;
    // whoever reaches an older one first finds it repaired, indexed and saved.
    void longConversationIsWholeToEveryReader()
    {
        QFETCH(QString, reader);
        ChatRig rig;
        rig.touch(rig.cacheDir() + "/photo_1a2b3c4d.jpg");
        const QString repaired = rig.cacheDir() + "/photo_1a2b3c4d.jpg";
        QList<QJsonObject> stored;
        const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 600; ++i)
            stored.append(textMessage(QString("m%1").arg(i), start.addSecs(i * 60).toString(Qt::ISODateWithMs)));
        stored[0].insert("fileType", "image");
        stored[0].insert("fileName", "photo.jpg");
        stored[0].insert("filePath", rig.home.path() + "/moved/photo.jpg");
        // An id repeated near the end keeps its first row.
        stored[590].insert("id", "m1");
        rig.writeFile(stored);

        QWidget window;
        window.resize(1024, 700);
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {},
                                      &window);
        screen->resize(1024, 700);
        ChatScreenState *state = screen->state();
        QVERIFY(!state->loadSettled());
        if (reader.isEmpty()) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTRY_VERIFY(state->loadSettled());
        } else if (reader == QLatin1String("messages")) {
            QCOMPARE(state->messages().at(0).value("filePath").toString(), repaired);
        } else if (reader == QLatin1String("row")) {
            QCOMPARE(state->model()->messageAt(0).value("filePath").toString(), repaired);
        } else {
            QVERIFY(state->insertMessages({textMessage("m2", "2024-06-01T00:00:00.000Z")}).isEmpty());
        }
        QVERIFY(state->loadSettled());
        QCOMPARE(state->messages().size(), 600);
        QCOMPARE(state->messages().at(0).value("filePath").toString(), repaired);
        QVERIFY(state->knownMessageIds().contains("m0") && state->knownMessageIds().contains("m599"));
        QCOMPARE(state->indexOfMessage("m1"), 1);
        QTRY_COMPARE(rig.stored().at(0).value("filePath").toString(), repaired);
    }
};

QTEST_MAIN(TestMessageListView)
#include "test_message_list_view.moc"
