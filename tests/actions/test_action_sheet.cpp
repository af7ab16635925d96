// The action menu as a sheet over the chat: its rows by kind, a chosen row
// closing it with the action, a dismissal giving none.
#include <QtTest>

#include <QAbstractButton>

#include "chat/multi_select_controller.h"
#include "chat_screen/message_action_sheet.h"
#include "chat_screen/multi_select_toolbar.h"
#include "l10n/app_localizations.h"
#include "rest/rest_fixture.h"
#include "widgets/navigator.h"

using namespace Qt::StringLiterals;

// QtTest runs initTestCase() once, but init() and cleanup() around each test, so every test starts
// with a fresh navigator holding one page and no dialog left from the test before.
class TestActionSheet : public QObject
{
    Q_OBJECT
    std::unique_ptr<Navigator> navigator;
    QWidget *page = nullptr;

    using Choice = std::optional<std::optional<MessageAction>>;
    // Runs the menu and keeps its result. The outer optional stays empty until the menu has
    // finished; the inner one holds the action, or nothing after a dismissal. The coroutine writes
    // through a reference, so the caller's variable must outlive the task, which is why the tests
    // declare it first.
    static QCoro::Task<> pick(QWidget *context, Choice &chosen)
    {
        const QJsonObject message{{"text", "x"}};
        chosen = co_await MessageActionSheet::showMessageActionMenu(context, message);
    }

    // Texts in the order of entries(), so comparing them checks the order of the rows as well. The
    // cast is unchecked: each row has to be a QAbstractButton.
    static QStringList labels(MessageActionSheet *sheet)
    {
        QStringList out;
        for (MessageAction a : sheet->entries())
            out << static_cast<QAbstractButton *>(sheet->row(a))->text();
        return out;
    }

private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s)); }
    void init()
    {
        navigator = std::make_unique<Navigator>();
        navigator->resize(600, 700);
        page = new QWidget;
        navigator->push(page);
        navigator->show();
        // The tests send real mouse clicks, so the window has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
    }
    void cleanup() { navigator.reset(); }

    // A text message can be copied; a file offers its location instead. The user's own sent
    // message gains Recall, placed just before Delete.
    void rowsByKind()
    {
        MessageActionSheet text(QJsonObject{{"id", "1"}, {"text", "hi"}}, {});
        QCOMPARE(labels(&text), (QStringList{u"Copy"_s, u"Forward"_s, u"Share"_s, u"Select"_s, u"Delete"_s}));
        MessageActionSheet file(QJsonObject{{"id", "1"}, {"fileType", "image"}, {"fileName", "a.png"}}, {});
        QCOMPARE(labels(&file),
                 (QStringList{u"Forward"_s, u"Share"_s, u"Open File Location"_s, u"Select"_s, u"Delete"_s}));
        MessageActionSheet own(QJsonObject{{"id", "1"}, {"text", "hi"}, {"isMe", true}, {"status", "sent"}}, {});
        QCOMPARE(labels(&own),
                 (QStringList{u"Copy"_s, u"Forward"_s, u"Share"_s, u"Select"_s, u"Recall"_s, u"Delete"_s}));
    }

    void chosenRowClosesWithItsAction()
    {
        std::optional<std::optional<MessageAction>> chosen;
        // The coroutine runs at once up to its first wait, so the dialog can be checked on the
        // next line without turning the event loop. The task is kept in a variable while the menu
        // is open.
        auto task = pick(page, chosen);
        QCOMPARE(navigator->dialogs().size(), 1);
        auto *sheet = qobject_cast<MessageActionSheet *>(navigator->dialogs().first()->content());
        QVERIFY(sheet);
        QTest::mouseClick(sheet->row(MessageAction::shareToSystem), Qt::LeftButton);
        // The result may arrive only after the click has returned, so this turns the event loop
        // until it does or the time runs out.
        QTRY_VERIFY(chosen.has_value());
        QCOMPARE(*chosen, std::optional<MessageAction>(MessageAction::shareToSystem));
        QVERIFY(navigator->dialogs().isEmpty());
    }

    void dismissedGivesNone()
    {
        std::optional<std::optional<MessageAction>> chosen;
        auto task = pick(page, chosen);
        QCOMPARE(navigator->dialogs().size(), 1);
        navigator->dialogs().first()->close();
        QTRY_VERIFY(chosen.has_value());
        // The menu did finish, as the outer optional is set, but without an action.
        QVERIFY(!chosen->has_value());
    }

    void multiSelectToolbar()
    {
        MultiSelectController controller;
        // Declared before the bar, whose callbacks hold references to both counters.
        int shares = 0;
        int deletes = 0;
        MultiSelectToolbar bar(controller, [&] { ++shares; }, [&] { ++deletes; });
        controller.enterMultiSelectMode();
        controller.selectMessage(u"a"_s);
        controller.selectMessage(u"b"_s);
        QCOMPARE(bar.countText(), u"2 selected"_s);
        QCOMPARE(bar.shareButton()->toolTip(), u"Share"_s);
        QCOMPARE(bar.deleteButton()->toolTip(), u"Delete"_s);
        QTest::mouseClick(bar.shareButton(), Qt::LeftButton);
        QTest::mouseClick(bar.deleteButton(), Qt::LeftButton);
        QCOMPARE(shares, 1);
        QCOMPARE(deletes, 1);
        // Closing goes through the controller: it leaves the mode, and the count shown by the bar
        // drops from 2 to 0.
        QTest::mouseClick(bar.closeControl(), Qt::LeftButton);
        QVERIFY(!controller.isMultiSelectMode());
        QCOMPARE(bar.countText(), u"0 selected"_s);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestActionSheet)
#include "test_action_sheet.moc"
