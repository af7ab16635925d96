/*
 * Exercises the confirm, input and busy dialogs through real clicks and key presses. The confirm
 * and input dialogs return a coroutine task; collect stores its result in a shared Outcome,
 * topDialog finds the route that was just opened, and the test then acts on its content and waits
 * for done. An empty optional means the dialog ended without an answer, which is kept apart from
 * false and from an empty string. Busy dialogs have no result: they are closed through dismiss
 * with the same widget that opened them.
 */
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "front_fixture.h"
#include "l10n/app_localizations.h"
#include "utils/time_scale.h"
#include "widgets/modern_dialog.h"

namespace {

// Runs a dialog's coroutine to its end, recording its result.
template <class T> struct Outcome
{
    // Needed next to value because an empty optional is itself a valid result; value alone could
    // not tell "still open" from "closed without an answer".
    bool done = false;
    std::optional<T> value;
};

// Returns while the dialog is still open, so the caller can go on to click in it. The outcome is
// shared, so it outlives a test function that returns early on a failed check.
template <class T> void collect(QCoro::Task<std::optional<T>> task, std::shared_ptr<Outcome<T>> out)
{
    // Task and outcome are passed as parameters, not captured: parameters are moved into the
    // coroutine's frame, whereas captures would die with this temporary lambda at the first
    // suspension. The returned QCoro task is dropped, and the coroutine still runs to its end.
    [](QCoro::Task<std::optional<T>> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<> {
        o->value = co_await std::move(t);
        // Set last, so whoever sees done can already read value.
        o->done = true;
    }(std::move(task), std::move(out));
}

// The navigator lists its dialogs with the most recent last. Gives null when none is open, so
// callers check the result or rely on having just opened one.
DialogRoute *topDialog(Navigator *n)
{
    const auto all = n->dialogs();
    return all.isEmpty() ? nullptr : all.last();
}

} // namespace

class TestModernDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    // Each row names a way to end the dialog and the result it must give. Only the two buttons
    // answer; a click outside, Escape and the removal of the page all count as no answer, not as a
    // refusal.
    void confirmResults_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected"); // -1 none, 0 false, 1 true
        QTest::newRow("confirm button") << "confirm" << 1;
        QTest::newRow("cancel button") << "cancel" << 0;
        QTest::newRow("click outside") << "barrier" << -1;
        QTest::newRow("escape") << "escape" << -1;
        QTest::newRow("page removed") << "navigation" << -1;
    }
    void confirmResults()
    {
        QFETCH(QString, how);
        QFETCH(int, expected);
        FrontWindow w;
        QWidget *page = w.pushPage(QStringLiteral("home"));
        auto out = std::make_shared<Outcome<bool>>();
        collect(ModernDialog::showConfirmDialog(page, QStringLiteral("Title"), QStringLiteral("Message"),
                                                QStringLiteral("Yes"), QStringLiteral("No"),
                                                {.icon = AppIcon::warning, .isDestructive = true}),
                out);
        // Read straight after the call, without running the event loop, so the dialog has to be on
        // the navigator by the time showConfirmDialog returns its task.
        QPointer<DialogRoute> d = topDialog(w.navigator);
        QVERIFY(d);
        auto *body = qobject_cast<ModernDialogWidget *>(d->content());
        // A failed check returns from the test function, which keeps the lines below from using a
        // null body.
        QVERIFY(body);
        QVERIFY(body->confirmButton()->isPrimary() && body->confirmButton()->isDestructive());
        // The values are in ARGB order with a leading FF for full opacity. The destructive option
        // colours the button's label, while the badge below takes its colour from the icon.
        QCOMPARE(body->confirmButton()->labelColour().rgba(), 0xFFEF4444u);
        QVERIFY(!body->cancelButton()->isPrimary() && !body->cancelButton()->isDestructive());
        QCOMPARE(body->findChild<IconBadge *>()->colour().rgba(), 0xFFF59E0Bu);
        // Guards against a task that finishes by itself, which would let the wait after the click
        // pass for the wrong reason.
        QVERIFY(!out->done);

        // The last branch takes any name not listed, so a new row with an unknown name would
        // remove the page instead of failing.
        if (how == QLatin1String("confirm"))
            QTest::mouseClick(body->confirmButton(), Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(body->cancelButton(), Qt::LeftButton);
        else if (how == QLatin1String("barrier"))
            clickBarrier(d);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(body->cancelButton(), Qt::Key_Escape);
        else
            w.navigator->removePage(page);
        QTRY_VERIFY(out->done);
        // Folds three outcomes into one number: for -1 the optional must be empty, for 0 it holds
        // false and for 1 it holds true. The value is read only when one is expected, as
        // dereferencing an empty optional is undefined.
        QCOMPARE(out->value.has_value(), expected >= 0);
        if (expected >= 0)
            QCOMPARE(*out->value, expected == 1);
        QVERIFY(w.navigator->dialogs().isEmpty());
    }

    // A caller's own action takes over the button completely: it runs on each click and the dialog
    // stays open, so closing becomes the caller's job.
    void callerActionsReplaceTheClosing()
    {
        FrontWindow w;
        QWidget *page = w.pushPage(QStringLiteral("home"));
        int confirms = 0;
        auto out = std::make_shared<Outcome<bool>>();
        collect(ModernDialog::showConfirmDialog(page, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Yes"),
                                                QStringLiteral("No"), {.onConfirm = [&] { ++confirms; }}),
                out);
        QPointer<DialogRoute> d = topDialog(w.navigator);
        auto *body = qobject_cast<ModernDialogWidget *>(d->content());
        QTest::mouseClick(body->confirmButton(), Qt::LeftButton);
        QTest::mouseClick(body->confirmButton(), Qt::LeftButton);
        // Two clicks must give two calls, which also shows that the first one neither closed the
        // dialog nor disabled the button.
        QCOMPARE(confirms, 2);
        QVERIFY(d && d->isOpen());
        // Without its own cancel action the cancel button still closes with false.
        QTest::mouseClick(body->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(out->done);
        QCOMPARE(out->value, std::optional<bool>(false));

        int cancels = 0;
        // Here the route is returned directly instead of a task, so there is no result to collect
        // and the open state is read from the route itself.
        QPointer<DialogRoute> e = ModernDialog::openConfirmDialog(page, QStringLiteral("T"), QStringLiteral("M"),
                                                                  QStringLiteral("Y"), QStringLiteral("N"),
                                                                  {.onCancel = [&] { ++cancels; }});
        QTest::mouseClick(qobject_cast<ModernDialogWidget *>(e->content())->cancelButton(), Qt::LeftButton);
        QCOMPARE(cancels, 1);
        QVERIFY(e && e->isOpen());
    }

    // The mapping from icon to colour is static and needs no window. The warning value is the one
    // confirmResults finds on the badge of a shown dialog.
    void iconColours()
    {
        QCOMPARE(ModernDialogWidget::iconColour(AppIcon::errorOutline).rgba(), 0xFFEF4444u);
        QCOMPARE(ModernDialogWidget::iconColour(AppIcon::warning).rgba(), 0xFFF59E0Bu);
        QCOMPARE(ModernDialogWidget::iconColour(AppIcon::logout).rgba(), 0xFFEC445Au);
    }

    void inputTrimsValidatesAndClearsErrors()
    {
        FrontWindow w;
        QWidget *page = w.pushPage(QStringLiteral("home"));
        // Records what the validator receives, to show both the trimming and how often it is
        // called.
        QStringList validated;
        auto out = std::make_shared<Outcome<QString>>();
        collect(ModernDialog::showInputDialog(page, QStringLiteral("Rename"), QStringLiteral("Name"),
                                              QStringLiteral("hint"), AppIcon::groups, QStringLiteral("OK"),
                                              QStringLiteral("Cancel"),
                                              [&](const QString &t) -> std::optional<QString> {
                                                  validated << t;
                                                  // A returned text is the error to show, and an empty
                                                  // optional accepts the input. "ab" has 2 characters
                                                  // and is refused; "abc" has 3 and passes.
                                                  if (t.size() < 3)
                                                      return QStringLiteral("too short");
                                                  return std::nullopt;
                                              }),
                out);
        QPointer<DialogRoute> d = topDialog(w.navigator);
        auto *body = qobject_cast<InputDialogWidget *>(d->content());
        QVERIFY(body);
        QLineEdit *field = body->field();
        QCOMPARE(field->text(), QString());
        // Focus arrives only once the window system has activated the window, hence the polling.
        QTRY_VERIFY(field->hasFocus());

        QTest::keyClicks(field, QStringLiteral("  ab "));
        QTest::mouseClick(body->confirmButton(), Qt::LeftButton);
        // Exactly one entry: the validator ran on the confirm click and not on each key press, and
        // it saw the text without its blanks.
        QCOMPARE(validated, QStringList{QStringLiteral("ab")});
        QCOMPARE(body->errorText(), std::optional<QString>(QStringLiteral("too short")));
        QVERIFY(body->findChild<QLabel *>(QStringLiteral("fieldError"))->isVisible());
        // What was typed stays, blanks and all.
        QCOMPARE(field->text(), QStringLiteral("  ab "));
        QVERIFY(d->isOpen());

        // One more character removes the error; Enter confirms the trimmed text.
        field->setCursorPosition(4);
        // The field holds five characters, "  ab ", and position 4 lies just after the b. Typing c
        // there gives "  abc ", which trims to "abc"; at the end of the field it would give "ab c"
        // instead.
        QTest::keyClicks(field, QStringLiteral("c"));
        // The edit alone removes the error, before the text is confirmed again.
        QCOMPARE(body->errorText(), std::nullopt);
        QVERIFY(!body->findChild<QLabel *>(QStringLiteral("fieldError"))->isVisible());
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(out->done);
        QCOMPARE(out->value, std::optional<QString>(QStringLiteral("abc")));
    }

    // The expected column is a plain string and cannot hold "no value", so a marker text stands
    // for it. That keeps the first row, where confirmed blanks trim to an empty string, distinct
    // from a cancelled dialog.
    void inputResults_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("hasInitial");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected"); // "<none>" for none
        QTest::newRow("blanks accepted give empty") << "   " << true << "confirm" << "";
        QTest::newRow("initial value confirmed") << " Kitchen " << true << "confirm" << "Kitchen";
        // With hasInitial false the initial column is ignored and no value is passed at all; the
        // field must still start empty and confirm as an empty string.
        QTest::newRow("no initial value") << "" << false << "confirm" << "";
        // Cancel gives no value here, unlike the confirm dialog, where the cancel button answers
        // false.
        QTest::newRow("cancel") << "x" << true << "cancel" << "<none>";
        QTest::newRow("click outside") << "x" << true << "barrier" << "<none>";
    }
    void inputResults()
    {
        QFETCH(QString, initial);
        QFETCH(bool, hasInitial);
        QFETCH(QString, how);
        QFETCH(QString, expected);
        FrontWindow w;
        QWidget *page = w.pushPage(QStringLiteral("home"));
        auto out = std::make_shared<Outcome<QString>>();
        collect(ModernDialog::showInputDialog(
                    page, QStringLiteral("T"), QStringLiteral("L"), QStringLiteral("H"), AppIcon::groups,
                    QStringLiteral("OK"), QStringLiteral("Cancel"),
                    [](const QString &) { return std::optional<QString>(); },
                    hasInitial ? std::optional<QString>(initial) : std::nullopt),
                out);
        QPointer<DialogRoute> d = topDialog(w.navigator);
        auto *body = qobject_cast<InputDialogWidget *>(d->content());
        // The initial text is shown as given: " Kitchen " keeps its blanks in the field and loses
        // them only in the result.
        QCOMPARE(body->field()->text(), hasInitial ? initial : QString());
        if (how == QLatin1String("confirm"))
            QTest::mouseClick(body->confirmButton(), Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(body->cancelButton(), Qt::LeftButton);
        else
            clickBarrier(d);
        QTRY_VERIFY(out->done);
        if (expected == QLatin1String("<none>"))
            QCOMPARE(out->value, std::nullopt);
        else
            QCOMPARE(out->value, std::optional<QString>(expected));
    }

    // A busy dialog must not be closed by the user: neither a click outside nor Escape may end it,
    // only the dismiss call from code.
    void busyDialogStaysUntilDismissed()
    {
        FrontWindow w;
        QWidget *page = w.pushPage(QStringLiteral("home"));
        QPointer<DialogRoute> busy = ModernDialog::showLoadingDialog(page, QStringLiteral("Working"));
        QCOMPARE(qobject_cast<LoadingDialogWidget *>(busy->content())->message(), QStringLiteral("Working"));
        clickBarrier(busy);
        QTest::keyClick(busy->content(), Qt::Key_Escape);
        QVERIFY(busy && busy->isOpen());
        ModernDialog::dismiss(page);
        // After closing, the route may be deleted already or still await deletion. Both count as
        // closed, so the null pointer is tested before isOpen is called.
        QVERIFY(!busy || !busy->isOpen());
    }

    // Dismiss must find the busy dialog that its context opened. Simply closing the topmost dialog
    // would take away whatever has been shown above it since.
    void dismissClosesTheBusyDialogByHandle()
    {
        FrontWindow w;
        QWidget *page = w.pushPage(QStringLiteral("home"));
        QPointer<DialogRoute> busy = ModernDialog::showLoadingDialog(page, QStringLiteral("Working"));
        // Another dialog lands above the busy one (a forced update, say).
        DialogOptions locked;
        // With both ways out switched off, this dialog can go only through code, so its
        // disappearance would point to dismiss.
        locked.barrierDismissible = false;
        locked.escapeDismissible = false;
        QPointer<DialogRoute> above = w.navigator->showDialog(new QLabel(QStringLiteral("update")), locked);

        ModernDialog::dismiss(page);
        QVERIFY(!busy || !busy->isOpen());
        QVERIFY(above && above->isOpen());

        // A second dismiss, or one for a busy dialog that navigation removed,
        // touches nothing else.
        ModernDialog::dismiss(page);
        QVERIFY(above && above->isOpen());
        QWidget *settings = w.pushPage(QStringLiteral("settings"));
        QPointer<DialogRoute> gone = ModernDialog::showLoadingDialog(settings, QStringLiteral("Saving"));
        QPointer<DialogRoute> overSettings = w.navigator->showDialog(new QLabel(QStringLiteral("other")));
        // Closes the busy dialog directly, so the context's handle refers to a dialog that has
        // ended. The dismiss that follows must do nothing, although another dialog is now on top.
        gone->close();
        ModernDialog::dismiss(settings);
        QVERIFY(overSettings && overSettings->isOpen());
        QVERIFY(above && above->isOpen());
    }

    // Busy dialogs belong to the exact widget that opened them. The inner widget is a child of the
    // page, yet each of the two closes only its own dialog, here in the order opened rather than
    // from the top down.
    void twoBusyDialogsCloseTheirOwn()
    {
        FrontWindow w;
        QWidget *page = w.pushPage(QStringLiteral("home"));
        auto *inner = new QWidget(page);
        QPointer<DialogRoute> first = ModernDialog::showLoadingDialog(page, QStringLiteral("one"));
        QPointer<DialogRoute> second = ModernDialog::showLoadingDialog(inner, QStringLiteral("two"));
        // A context that opened none closes none, not even the latest.
        auto *bystander = new QWidget(page);
        // The bystander's parent has a busy dialog open, so this also shows that dismiss does not
        // climb to the parent to find one.
        ModernDialog::dismiss(bystander);
        QVERIFY(first && first->isOpen());
        QVERIFY(second && second->isOpen());
        ModernDialog::dismiss(page);
        QVERIFY(!first || !first->isOpen());
        QVERIFY(second && second->isOpen());
        ModernDialog::dismiss(inner);
        QVERIFY(!second || !second->isOpen());
    }

    // A widget outside any navigator has nowhere to show a dialog. The task must then finish with
    // no value instead of waiting forever, showLoadingDialog gives null, and dismiss has to cope
    // with there being nothing to close.
    void noNavigatorGivesNone()
    {
        QWidget loose;
        auto out = std::make_shared<Outcome<bool>>();
        collect(ModernDialog::showConfirmDialog(&loose, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Y"),
                                                QStringLiteral("N")),
                out);
        QTRY_VERIFY(out->done);
        QCOMPARE(out->value, std::nullopt);
        QCOMPARE(ModernDialog::showLoadingDialog(&loose, QStringLiteral("x")), nullptr);
        ModernDialog::dismiss(&loose);
    }

    void cardIsAtMost400Wide()
    {
        // The window is far wider than the card and the message is 300 characters without a break,
        // so the width is held by the 400 limit and not by the window. The height check catches a
        // message that makes the dialog grow too tall.
        FrontWindow w(QSize(1600, 1000));
        QWidget *page = w.pushPage(QStringLiteral("home"));
        QPointer<DialogRoute> d = ModernDialog::openConfirmDialog(
            page, QStringLiteral("A title"), QString(300, QLatin1Char('m')), QStringLiteral("Y"), QStringLiteral("N"));
        auto *body = qobject_cast<ModernDialogWidget *>(d->content());
        QCOMPARE(body->body()->width(), 400);
        QVERIFY(body->height() < 700);
        FrontWindow narrow(QSize(360, 640));
        QWidget *p2 = narrow.pushPage(QStringLiteral("home"));
        QPointer<DialogRoute> d2 = ModernDialog::openConfirmDialog(p2, QStringLiteral("A title"),
                                                                   QStringLiteral("Message"), QStringLiteral("Y"),
                                                                   QStringLiteral("N"));
        // QRect::right() is left + width - 1, so content filling a 360 wide window from 0 ends at
        // 359 and still passes; one pixel more would fail.
        QVERIFY(d2->content()->geometry().right() < 360);
    }
};

// As the Q_OBJECT class lives in a .cpp, the generated .moc has to follow it here for the test
// slots to be found.
QTEST_MAIN(TestModernDialog)
#include "test_modern_dialog.moc"
