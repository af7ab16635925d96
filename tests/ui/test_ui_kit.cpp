/*
 * Tests the widget kit in real, exposed windows: the page and dialog stack of Navigator, the queue
 * of SnackBarHost, and some colours, sizes and labels. Window supplies a navigator and a snack bar
 * host as siblings in one top-level widget; the tests push pages, open dialogs, send clicks and
 * keys, and read the outcome from route handles, signals and visibility. Dialog handles are kept
 * in QPointer because a route may be deleted once it is closed. Time is scaled down once, before
 * the first test, so bars that ask for seconds pass in milliseconds.
 */
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "l10n/app_localizations.h"

#include "theme/app_theme.h"
#include "utils/time_scale.h"
#include "widgets/bottom_sheet.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"
#include "widgets/toolbar_button.h"

namespace {

// The page is returned without a parent; pushing it hands it to the navigator, which has to delete
// it after removal, as the first test checks.
QWidget *page(const QString &name)
{
    auto *w = new QLabel(name);
    w->setObjectName(name);
    return w;
}

// A dialog body with a text field, so that keys have somewhere to go.
QWidget *dialogBody(const QString &name)
{
    auto *w = new QWidget();
    w->setObjectName(name);
    auto *edit = new QLineEdit(w);
    edit->setObjectName(name + QStringLiteral("Field"));
    // The field sits in no layout, so the body has no size hint of its own and needs this minimum
    // to take up room.
    w->setMinimumSize(200, 100);
    return w;
}

// A window holding a navigator, as the application's window does.
struct Window
{
    // The parent of the two objects below, which Qt deletes together with it; the raw pointers
    // hold for as long as this Window does.
    QWidget window;
    Navigator *navigator;
    SnackBarHost *snacks;
    Window()
    {
        window.resize(800, 600);
        navigator = new Navigator(&window);
        // There is no layout, so the navigator is sized by hand to fill the window. The positions
        // used in the tests build on this 800 by 600 area.
        navigator->setGeometry(0, 0, 800, 600);
        // Created after the navigator and so stacked above it: bars are drawn over the pages.
        snacks = new SnackBarHost(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

QPoint barrierPoint(DialogRoute *d)
{
    // A corner of the barrier, well outside the centred content.
    Q_UNUSED(d);
    // In the overlay's coordinates. A body of 200 by 100 centred in 800 by 600 begins at about
    // (300, 250), far from this point.
    return QPoint(5, 5);
}

// The overlay is reached as the parent of the content, so the route and its content must still
// exist when this is called.
QWidget *overlayOf(DialogRoute *d)
{
    return d->content()->parentWidget();
}

} // namespace

class TestUiKit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // At 0.01 a bar of 3000 ms lasts 30 ms. It is set before any widget exists, so no timer
        // starts at the full length.
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    void onlyTheTopPageIsShown()
    {
        Window w;
        QWidget *a = page(QStringLiteral("a"));
        QWidget *b = page(QStringLiteral("b"));
        w.navigator->push(a);
        w.navigator->push(b);
        QVERIFY(!a->isVisible());
        QVERIFY(b->isVisible());
        QCOMPARE(b->geometry(), w.navigator->rect());
        // Removing b uncovers a at once, while the deletion of b may wait for the event loop;
        // hence the plain check for a and the polled one for b.
        QPointer<QWidget> gone(b);
        w.navigator->removePage(b);
        QVERIFY(a->isVisible());
        QTRY_VERIFY(!gone);
    }

    void dialogClosedByHandleClosesOnlyItself()
    {
        Window w;
        w.navigator->push(page(QStringLiteral("home")));
        QPointer<DialogRoute> lower = w.navigator->showDialog(dialogBody(QStringLiteral("lower")));
        QPointer<DialogRoute> upper = w.navigator->showDialog(dialogBody(QStringLiteral("upper")));
        // Begins as a string, so that a handler that never ran can be told from one that delivered
        // a result.
        QVariant lowerResult = QStringLiteral("unset");
        lower->onClosed(&w.window, [&](const QVariant &r) { lowerResult = r; });
        QSignalSpy upperClosed(upper.data(), &DialogRoute::closed);

        // The lower dialog is closed while another lies over it. Its result must reach its own
        // listener, and the upper dialog must neither close nor emit anything.
        lower->close(42);
        QCOMPARE(lowerResult, QVariant(42));
        QVERIFY(upper && upper->isOpen());
        QCOMPARE(upperClosed.count(), 0);
        QCOMPARE(w.navigator->dialogs(), QList<DialogRoute *>{upper.data()});
        QVERIFY(overlayOf(upper)->isVisible());

        // A second close of a closed handle changes nothing.
        if (lower)
            lower->close(7);
        // This would read 7 if the second close had reached the listener.
        QCOMPARE(lowerResult, QVariant(42));
    }

    void awaitedResultAndNoneWhenRemoved()
    {
        Window w;
        QWidget *home = page(QStringLiteral("home"));
        w.navigator->push(home);
        QPointer<DialogRoute> confirm = w.navigator->showDialog(dialogBody(QStringLiteral("confirm")));
        // Scheduled before waitFor(), which holds this function in an event loop until the dialog
        // closes. With the route as context, the timer is dropped if the route goes first.
        QTimer::singleShot(10, confirm.data(), [confirm] { confirm->close(true); });
        const QVariant r = QCoro::waitFor(DialogRoute::waitClosed(confirm));
        QCOMPARE(r, QVariant(true));

        QPointer<DialogRoute> second = w.navigator->showDialog(dialogBody(QStringLiteral("second")));
        QTimer::singleShot(10, w.navigator, [&] { w.navigator->removePage(home); });
        const QVariant removed = QCoro::waitFor(DialogRoute::waitClosed(second));
        // An invalid QVariant tells a removed dialog from one that was closed with a value. The
        // waiter has to be woken all the same, or waitFor() above would not return.
        QVERIFY(!removed.isValid());
        QVERIFY(w.navigator->pages().isEmpty());
    }

    void removingPagesRemovesTheDialogsOverThem()
    {
        Window w;
        QWidget *home = page(QStringLiteral("home"));
        w.navigator->push(home);
        QPointer<DialogRoute> overHome = w.navigator->showDialog(dialogBody(QStringLiteral("overHome")));
        QWidget *settings = page(QStringLiteral("settings"));
        w.navigator->push(settings);
        // The page pushed over a dialog covers it.
        QVERIFY(!overlayOf(overHome)->isVisible());
        QPointer<DialogRoute> overSettings = w.navigator->showDialog(dialogBody(QStringLiteral("overSettings")));

        // Both handlers append here, so the list shows which dialogs were closed and in what
        // order.
        QList<QString> closedOrder;
        overHome->onClosed(&w.window, [&](const QVariant &r) {
            // A failing QVERIFY leaves only the lambda, before the name is appended, so the order
            // checks further down fail as well.
            QVERIFY(!r.isValid());
            closedOrder << QStringLiteral("overHome");
        });
        overSettings->onClosed(&w.window, [&](const QVariant &r) {
            QVERIFY(!r.isValid());
            closedOrder << QStringLiteral("overSettings");
        });

        // Removing the settings page takes its own dialog only.
        w.navigator->removePage(settings);
        QCOMPARE(closedOrder, QList<QString>{QStringLiteral("overSettings")});
        QVERIFY(overHome && overHome->isOpen());
        // With the settings page gone, home is on top again and the dialog that had been covered,
        // though open all along, comes back into view.
        QVERIFY(overlayOf(overHome)->isVisible());

        // Replacing the stack from the bottom removes everything over it.
        w.navigator->push(page(QStringLiteral("scan")));
        QPointer<DialogRoute> overScan = w.navigator->showDialog(dialogBody(QStringLiteral("overScan")));
        // Takes home and everything above it: the scan page and the dialogs over both.
        w.navigator->removeFrom(home);
        QVERIFY(w.navigator->pages().isEmpty());
        QVERIFY(w.navigator->dialogs().isEmpty());
        QCOMPARE(closedOrder.last(), QStringLiteral("overHome"));
        QTRY_VERIFY(!overScan);
    }

    void dialogAboveAllPagesOutlivesARedirect()
    {
        Window w;
        QWidget *splash = page(QStringLiteral("splash"));
        w.navigator->push(splash);
        DialogOptions options;
        // Ties the dialog to no page. Without it, removing the splash would take the dialog along,
        // as the test before shows for ordinary ones.
        options.aboveAllPages = true;
        QPointer<DialogRoute> update = w.navigator->showDialog(dialogBody(QStringLiteral("update")), options);
        QPointer<DialogRoute> plain = w.navigator->showDialog(dialogBody(QStringLiteral("plain")));
        // An ordinary dialog opened over it and closed again must leave the first one as it was.
        plain->close();

        // The redirect replaces the splash with the login page.
        w.navigator->removeFrom(splash);
        QWidget *login = page(QStringLiteral("login"));
        w.navigator->push(login);
        // The dialog has also come through the moment between removeFrom() and push() when there
        // was no page at all.
        QVERIFY(update && update->isOpen());
        QVERIFY(login->isVisible());
        QVERIFY(overlayOf(update)->isVisible());
        // A dialog above all pages is still no page: topPage() gives the login page beneath it.
        QCOMPARE(w.navigator->topPage(), login);
        QCOMPARE(w.navigator->dialogs(), QList<DialogRoute *>{update.data()});
    }

    // All four combinations, since each option has to govern its own way of closing without
    // implying the other.
    void barrierAndEscape_data()
    {
        QTest::addColumn<bool>("barrierDismissible");
        QTest::addColumn<bool>("escapeDismissible");
        QTest::newRow("both") << true << true;
        QTest::newRow("barrier only") << true << false;
        QTest::newRow("escape only") << false << true;
        QTest::newRow("neither") << false << false;
    }
    void barrierAndEscape()
    {
        QFETCH(bool, barrierDismissible);
        QFETCH(bool, escapeDismissible);
        Window w;
        auto *button = new QPushButton(QStringLiteral("under"));
        w.navigator->push(button);
        QSignalSpy clicked(button, &QPushButton::clicked);
        DialogOptions options;
        options.barrierDismissible = barrierDismissible;
        options.escapeDismissible = escapeDismissible;
        QPointer<DialogRoute> d = w.navigator->showDialog(dialogBody(QStringLiteral("d")), options);
        QWidget *overlay = overlayOf(d);

        // A click on the content never closes it.
        QTest::mouseClick(d->content(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(d && d->isOpen());

        // The page below takes no click and no key while the dialog is up.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, barrierPoint(d));
        // Holds for every row: even a click that dismisses the dialog must not go on to the button
        // beneath.
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(bool(d && d->isOpen()), !barrierDismissible);
        // In the rows "both" and "barrier only" the click has just closed the dialog, so there is
        // none left to send Escape to.
        if (!d || !d->isOpen())
            return;

        // Space would press a QPushButton that received it. Sending the key straight to the button
        // shows that the navigator stops keys even for a widget they are addressed to.
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicked.count(), 0);

        // Escape typed in the dialog's field, or anywhere else in the window.
        QLineEdit *field = d->content()->findChild<QLineEdit *>();
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(bool(d && d->isOpen()), !escapeDismissible);
        // Only the row "neither" gets here with an open dialog, and Escape sent to the page's
        // button must not close it either.
        if (d && d->isOpen()) {
            QTest::keyClick(button, Qt::Key_Escape);
            QVERIFY(d && d->isOpen());
        }
    }

    void escapeGoesToTheTopDialogOnly()
    {
        Window w;
        w.navigator->push(page(QStringLiteral("home")));
        QPointer<DialogRoute> lower = w.navigator->showDialog(dialogBody(QStringLiteral("lower")));
        DialogOptions locked;
        // The upper dialog refuses Escape. The key has to end there and not fall through to the
        // lower one, which would close on it, as the end of this test shows.
        locked.escapeDismissible = false;
        QPointer<DialogRoute> upper = w.navigator->showDialog(dialogBody(QStringLiteral("upper")), locked);
        QTest::keyClick(upper->content()->findChild<QLineEdit *>(), Qt::Key_Escape);
        QVERIFY(upper && lower);
        // Keys aimed at the lower dialog do not reach it while another is on top.
        QTest::keyClick(lower->content()->findChild<QLineEdit *>(), Qt::Key_A);
        // The field is still empty, so the key was swallowed and not kept for later.
        QCOMPARE(lower->content()->findChild<QLineEdit *>()->text(), QString());
        upper->close();
        // The same key to the same field, now that nothing lies above it, does arrive.
        QTest::keyClick(lower->content()->findChild<QLineEdit *>(), Qt::Key_A);
        QCOMPARE(lower->content()->findChild<QLineEdit *>()->text(), QStringLiteral("a"));
        // Escape typed outside any dialog still reaches the one on top.
        QTest::keyClick(w.navigator->topPage(), Qt::Key_Escape);
        // Both outcomes count as closed: the route may be deleted already, or still exist and no
        // longer be open.
        QVERIFY(!lower || !lower->isOpen());
    }

    void bottomSheetSitsAtTheBottom()
    {
        Window w;
        w.navigator->push(page(QStringLiteral("home")));
        auto *body = new QLabel(QStringLiteral("options"));
        body->setMinimumHeight(120);
        QPointer<DialogRoute> sheet = BottomSheet::show(w.navigator, body);
        QWidget *frame = sheet->content();
        // The frame's geometry is relative to its overlay, so comparing it with the navigator's
        // rect takes the overlay to fill the navigator.
        QCOMPARE(frame->geometry().bottom(), w.navigator->rect().bottom());
        // The sheet does not stretch over the full 800 pixels of the navigator.
        QCOMPARE(frame->width(), 640);
        // The top left corner of the overlay, away from the sheet at the bottom, so this is a
        // click on the barrier.
        QTest::mouseClick(overlayOf(sheet), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!sheet || !sheet->isOpen());
    }

    void snackBarsQueueInOrderAndOutliveThePage()
    {
        Window w;
        QWidget *p = page(QStringLiteral("page"));
        w.navigator->push(p);
        // The page sits inside the navigator, while the host is the navigator's sibling; of() has
        // to find it from there.
        SnackBarHost *host = SnackBarHost::of(p);
        QCOMPARE(host, w.snacks);

        QStringList shown;
        connect(host, &SnackBarHost::shown, &w.window, [&](const QString &t) { shown << t; });
        SnackBar first;
        first.text = QStringLiteral("first");
        first.kind = SnackBar::Kind::success;
        first.duration = std::chrono::milliseconds(3000);
        host->showSnackBar(first);
        host->showSnackBar(QStringLiteral("second"), SnackBar::Kind::error);
        host->showSnackBar(QStringLiteral("third"), SnackBar::Kind::warning);
        // The first bar is shown within the call itself, and the two after it wait in the order
        // they came.
        QCOMPARE(host->currentText(), QStringLiteral("first"));
        QCOMPARE(host->queuedTexts(), (QStringList{QStringLiteral("second"), QStringLiteral("third")}));
        // The same green that colours() expects for success: 0x10, 0xB9 and 0x81 are 16, 185 and
        // 129.
        QVERIFY(host->barWidget()->styleSheet().contains(QStringLiteral("rgba(16, 185, 129")));

        // The page that asked for them goes; the bars stay.
        w.navigator->removePage(p);
        // The list is polled until all three bars have had their turn. The host belongs to the
        // window, so the removed page takes none of them along.
        QTRY_COMPARE(shown, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
        QVERIFY(host->barWidget()->isVisible());
        QTRY_VERIFY(!host->isShowing());
    }

    void snackBarDurationsAndAction()
    {
        Window w;
        SnackBarHost *host = w.snacks;
        // A bar stays for its own duration, measured from when it was shown.
        QElapsedTimer clock;
        // Stays at -1 until the bar is hidden; an elapsed time is 0 or more, so the sign tells
        // whether the signal has come.
        qint64 hiddenAfter = -1;
        connect(host, &SnackBarHost::hidden, &w.window, [&](const QString &text) {
            if (text == QLatin1String("timed"))
                hiddenAfter = clock.elapsed();
        });
        SnackBar timed;
        timed.text = QStringLiteral("timed");
        timed.duration = std::chrono::milliseconds(20000); // 200 ms at this scale
        // Started just before the bar is shown, so the measured time is never shorter than the
        // bar's own.
        clock.start();
        host->showSnackBar(timed);
        // These 30 seconds are real time, not scaled. Afterwards only a lower bound is checked:
        // 20000 ms scale to 200, and 200 * 94 / 100 gives 188 ms as the least accepted.
        QTRY_VERIFY_WITH_TIMEOUT(hiddenAfter >= 0, 30000);
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(hiddenAfter >= TimeScale::scaledMs(20000) * 94 / 100, qPrintable(QString::number(hiddenAfter)));

        SnackBar slow;
        slow.text = QStringLiteral("slow");
        slow.duration = std::chrono::milliseconds(20000);
        int retried = 0;
        slow.actionLabel = QStringLiteral("Retry");
        slow.action = [&] { ++retried; };
        // At this scale the bar lasts 200 ms; the click on its action has to come before that, or
        // the next bar would follow by itself.
        host->showSnackBar(slow);
        host->showSnackBar(QStringLiteral("next"));
        QCOMPARE(host->currentText(), QStringLiteral("slow"));
        // The action hides its bar at once and the next one follows.
        QPushButton *action = host->barWidget()->findChild<QPushButton *>();
        QVERIFY(action->isVisible());
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(retried, 1);
        QCOMPARE(host->currentText(), QStringLiteral("next"));
        // The next bar has no action, so the button of the one before must not stay in view.
        QVERIFY(!action->isVisible());
        host->clear();
        QVERIFY(!host->isShowing());
    }

    // A bar of work under way spins and gives way to the next bar at once,
    // waiting or shown; other bars keep their turn.
    void busyBarGivesWayToTheOutcome()
    {
        Window w;
        SnackBarHost *host = w.snacks;
        SnackBar busy;
        busy.text = QStringLiteral("loading");
        busy.busy = true;
        // Scales to 2 seconds, far longer than the steps below need, so it is the next bar and not
        // the timer that ends this one.
        busy.duration = std::chrono::milliseconds(200000);
        host->showSnackBar(busy);
        auto *spinner = host->barWidget()->findChild<Spinner *>();
        QVERIFY(spinner && spinner->isVisible());
        host->showSnackBar(QStringLiteral("nothing older"));
        QCOMPARE(host->currentText(), QStringLiteral("nothing older"));
        QVERIFY(!spinner->isVisible());

        // Waiting behind another bar, it is dropped when its outcome comes.
        host->showSnackBar(busy);
        // The bar "nothing older" is still shown and the busy one waits behind it. The outcome
        // takes the place of the waiting bar, so one entry is queued and not two.
        host->showSnackBar(QStringLiteral("outcome"));
        QCOMPARE(host->queuedTexts(), QStringList{QStringLiteral("outcome")});
        host->hideCurrent();
        QCOMPARE(host->currentText(), QStringLiteral("outcome"));
        host->clear();
    }

    void colours()
    {
        // rgba() puts alpha in the top byte, so the leading FF also checks that the colours are
        // opaque.
        QCOMPARE(SnackBar::colourOf(SnackBar::Kind::success).rgba(), 0xFF10B981u);
        QCOMPARE(SnackBar::colourOf(SnackBar::Kind::error).rgba(), 0xFFEF4444u);
        QCOMPARE(SnackBar::colourOf(SnackBar::Kind::accent).rgba(), 0xFFEC445Au);
    }

    // The limit itself is no longer small: 399.9 gives a padding of 16, and 400 already gives 24.
    // The values are written as doubles because the column is qreal and the types have to agree.
    void smallScreen_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("small");
        QTest::addColumn<int>("padding");
        QTest::newRow("399.9") << 399.9 << true << 16;
        QTest::newRow("400") << 400.0 << false << 24;
        QTest::newRow("1024") << 1024.0 << false << 24;
    }
    void smallScreen()
    {
        QFETCH(qreal, width);
        QFETCH(bool, small);
        QFETCH(int, padding);
        QCOMPARE(AppTheme::isSmallScreen(width), small);
        QCOMPARE(AppTheme::getPadding(width), padding);
    }

    // Given its own width, a toolbar button shows its whole label, active or
    // not, in every language; squeezed, it cuts it.
    void toolbarLabelsFit_data()
    {
        QTest::addColumn<QString>("table");
        // The rows come from the tables themselves, so a language added later is tested without a
        // change here.
        for (const QString &table : AppLocalizations::tableNames())
            QTest::newRow(qPrintable(table)) << table;
    }
    void toolbarLabelsFit()
    {
        QFETCH(QString, table);
        const AppLocalizations t = AppLocalizations::load(table);
        for (const QString &label : {t.memorySpaceTitle(), t.messageFilter(), t.jumpedToLatestMessage()}) {
            ToolbarButton button(AppIcon::filterList, label);
            // The button is in no layout and never shown, so it takes the size it asks for only
            // when told to.
            button.resize(button.sizeHint());
            for (const bool active : {false, true}) {
                // The size was taken once, before either state was set, so the label has to fit
                // the active look in the same width.
                button.setActive(active);
                QCOMPARE(button.shownLabel(), label);
            }
            // Twenty pixels less than the button asks for must cut the label, and the cut shows as
            // an ellipsis, U+2026, at its end.
            button.resize(button.sizeHint().width() - 20, button.height());
            QVERIFY(button.shownLabel().endsWith(QChar(0x2026)));
        }
    }
};

QTEST_MAIN(TestUiKit)
#include "test_ui_kit.moc"
