/*
 * Drives the group management, code entry, QR scan and device group screens in a test window with
 * key and mouse events, and checks the requests they make, the snack bar texts they show and the
 * pages they close. Most tests push a page on a FrontWindow's navigator with the recording actions
 * of a FakeGroups, whose members, result, error and delay decide the answer, then wait with the
 * QTRY macros because answers come later on the event loop. Scanning tests first create a Camera,
 * which replaces the source of frames. Time scale, locale and console sink are shared by the whole
 * process, so tests that change them put them back.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QtTest>

#include "front/front_fixture.h"
#include "front/home_rig.h"
#include "l10n/app_localizations.h"
#include "platform/qr_scanner_controller.h"
#include "qr_images.h"
#include "screens/groups/device_group_screen.h"
#include "screens/groups/group_management_screen.h"
#include "screens/groups/join_group_screen.h"
#include "screens/groups/qr_scan_screen.h"
#include "screens/groups/qr_scanner_view.h"
#include "screens_fixture.h"
#include "support/fake_frame_source.h"
#include "theme/app_theme.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/app_icons.h"
#include "widgets/busy_button.h"
#include "widgets/modern_dialog.h"
#include "widgets/page_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/tap_area.h"

using namespace std::chrono_literals;
using Action = GroupManagementScreen::MemberAction;
// Data table columns store their values by metatype, so these two types are declared here, outside
// any namespace and ahead of the first addColumn that names them.
Q_DECLARE_METATYPE(QList<GroupManagementScreen::MemberAction>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Looked up anew on each call, so an expected text follows the latest setCurrent.
// scanScreenWithoutCamera relies on this when it changes the language in mid-test.
AppLocalizations texts()
{
    return AppLocalizations::of();
}

// Gives null both when no dialog is open and when the newest dialog's body is not a T. A QVERIFY
// on the result therefore checks the kind of dialog as well as its presence.
template <class T> T *dialogBody(Navigator *navigator)
{
    const QList<DialogRoute *> dialogs = navigator->dialogs();
    return dialogs.isEmpty() ? nullptr : qobject_cast<T *>(dialogs.last()->content());
}

// Clicks five pixels in from the top left corner; without a point mouseClick would hit the centre.
void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
}

// Camera frames come from a hand-fed source the test keeps; or, with an
// error, the camera cannot be set up.
struct Camera
{
    // The source belongs to the parent given to the factory, so this pointer turns null when that
    // parent is deleted. It names the latest source made.
    QPointer<FakeFrameSource> source;
    explicit Camera(const QString &startError = QString())
    {
        // The lambda keeps a pointer to this object, so a Camera must stay where it is for as long
        // as pages can ask for a frame source. Tests declare it before the window, which makes the
        // window go first.
        QrFrameSource::setFactoryForTesting([this, startError](QObject *parent) {
            auto *s = new FakeFrameSource(parent);
            // Set before the source is handed over, so the error is in place by the time the
            // caller tries to start it.
            s->setStartError(startError);
            source = s;
            return s;
        });
    }
    // Drops the lambda, which would otherwise write through a dangling pointer when a later test
    // opens a scanner.
    ~Camera() { QrFrameSource::setFactoryForTesting({}); }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test it
// is named after, which then runs once per row with its own local window and fakes.
class TestGroupScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Shrinks the delays of the pages and fakes to a hundredth, so a page that stays 1.5 s is
        // gone after 15 ms. The timeouts of the QTRY macros and of qWait remain real time.
        TimeScale::setScaleForTesting(0.01);
        // English is the language each test starts from. The setting outlives a test, so one that
        // switches has to restore it.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    // --- group management --------------------------------------------------------

    void memberActions_data()
    {
        // The count is the size of the group and matters for this device alone: with 1 member it
        // is offered dissolveGroup, with 3 leaveGroup.
        QTest::addColumn<QJsonObject>("member");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<Action>>("actions");
        QTest::newRow("this device, only member")
            << member("d1", "Mine", true) << 1 << QList<Action>{Action::renameDevice, Action::dissolveGroup};
        QTest::newRow("this device among others")
            << member("d1", "Mine", true) << 3 << QList<Action>{Action::renameDevice, Action::leaveGroup};
        QTest::newRow("another device") << member("d2", "Other", false) << 2 << QList<Action>{Action::removeDevice};
        // A missing isMe counts as false. The count of 1 shows that this is decided first: a lone
        // member that is not this device is still removed, not dissolved.
        QTest::newRow("no isMe is another device") << member("d2", "Other") << 1 << QList<Action>{Action::removeDevice};
    }
    void memberActions()
    {
        QFETCH(QJsonObject, member);
        QFETCH(int, count);
        QFETCH(QList<Action>, actions);
        // Lists compare element by element, so the order in which the sheet offers its actions is
        // checked too.
        QCOMPARE(GroupManagementScreen::memberActions(member, count), actions);
    }

    // Letter case is ignored, as "Desktop" and "TABLET" show. A type without an emoji of its own
    // and a null both fall back to the phone, so "Mac电脑", which DeviceGroupScreen::getDeviceIcon
    // knows as a laptop, gets the phone here.
    void deviceEmoji()
    {
        QCOMPARE(GroupManagementScreen::getDeviceEmoji(QJsonValue("Desktop")), QStringLiteral("💻"));
        QCOMPARE(GroupManagementScreen::getDeviceEmoji(QJsonValue("TABLET")), QStringLiteral("📟"));
        QCOMPARE(GroupManagementScreen::getDeviceEmoji(QJsonValue("web")), QStringLiteral("🌐"));
        QCOMPARE(GroupManagementScreen::getDeviceEmoji(QJsonValue("mobile")), QStringLiteral("📱"));
        QCOMPARE(GroupManagementScreen::getDeviceEmoji(QJsonValue("Mac电脑")), QStringLiteral("📱"));
        QCOMPARE(GroupManagementScreen::getDeviceEmoji(QJsonValue()), QStringLiteral("📱"));
    }

    // The sheet of each kind of member offers its actions, and each action
    // runs its dialog and its request.
    void memberSheetRunsItsActions()
    {
        const QJsonObject group{{"id", "g1"}, {"name", "Home"}, {"createdAt", "2024-03-01T08:00:00Z"}};
        {
            // This device among others: rename and leave; leaving closes the page.
            FrontWindow w;
            SnackLog snacks(w.snacks);
            FakeGroups fake;
            // Members must be set before the page loads. Left unset, they make the load fail,
            // which renameGroupAndLoadFailure uses.
            fake.members = QJsonArray{member("d1", "Mine", true, "online"), member("d2", "Other", false)};
            // Leaving can delete the page, so it is held weakly and the later wait accepts both a
            // null pointer and a page the navigator no longer holds.
            QPointer<GroupManagementScreen> page = new GroupManagementScreen(group, fake.actions());
            w.navigator->push(page);
            QTRY_VERIFY(!page->isLoading());
            // Opening a page makes exactly these two requests, in this order.
            QCOMPARE(fake.calls, (QStringList{"details:g1", "members:g1"}));
            QVERIFY(page->findChild<QWidget *>("statusOnline"));
            QVERIFY(page->findChild<QWidget *>("statusOffline"));
            QVERIFY(page->findChild<QLabel *>("myselfBadge"));

            // The sheet is opened directly with the member's record, not by a click in the list.
            // It is held weakly because choosing an action closes it.
            QPointer<DialogRoute> sheet = page->showMemberOptions(fake.members->at(0).toObject());
            QWidget *content = sheet->content();
            QVERIFY(content->findChild<TapArea *>("memberActionRename"));
            QVERIFY(!content->findChild<TapArea *>("memberActionDissolve"));
            tap(content->findChild<TapArea *>("memberActionLeave"));
            // The sheet has to be closed as soon as the action is chosen. It may still await
            // deletion, so either state passes.
            QVERIFY(!sheet || !sheet->isOpen());
            auto *confirm = dialogBody<ModernDialogWidget>(w.navigator);
            QVERIFY(confirm);
            // Leaving is not styled as destructive; removing a device and dissolving the group
            // are.
            QVERIFY(!confirm->confirmButton()->isDestructive());
            tap(confirm->confirmButton());
            // The request and the snack are checked right after this wait without one of their
            // own, so both must have happened by the time the page closes.
            QTRY_VERIFY(!page || !w.navigator->contains(page));
            QCOMPARE(fake.calls.last(), QStringLiteral("leave:g1"));
            QCOMPARE(snacks.texts, QStringList{texts().groupLeaveSuccess()});
        }
        {
            // Another member: remove only; a removal reloads.
            FrontWindow w;
            SnackLog snacks(w.snacks);
            FakeGroups fake;
            fake.members = QJsonArray{member("d1", "Mine", true), member("d2", "Other", false)};
            QPointer<GroupManagementScreen> page = new GroupManagementScreen(group, fake.actions());
            w.navigator->push(page);
            QTRY_VERIFY(!page->isLoading());
            QPointer<DialogRoute> sheet = page->showMemberOptions(fake.members->at(1).toObject());
            QVERIFY(!sheet->content()->findChild<TapArea *>("memberActionRename"));
            tap(sheet->content()->findChild<TapArea *>("memberActionRemove"));
            auto *confirm = dialogBody<ModernDialogWidget>(w.navigator);
            QVERIFY(confirm->confirmButton()->isDestructive());
            // The message is rich text. Its markup is stripped first, so the comparison covers the
            // wording and the device name but not the styling.
            QCOMPARE(QTextDocumentFragment::fromHtml(confirm->findChild<QLabel *>("dialogMessage")->text()).toPlainText(),
                     QStringLiteral("确定要移除设备「Other」吗？"));
            tap(confirm->confirmButton());
            // One members request comes from opening the page, the second from the reload after
            // the removal.
            QTRY_COMPARE(fake.calls.count(QStringLiteral("members:g1")), 2);
            // The removal names the device by "local-d2", not by the plain "d2" that was passed to
            // member().
            QVERIFY(fake.calls.contains(QStringLiteral("remove:g1:local-d2")));
            QCOMPARE(snacks.texts, QStringList{texts().deviceRemoved()});
            // A refused removal shows the holder's text.
            fake.result = false;
            fake.error = QStringLiteral("只有群主才能移除设备");
            // The count above only shows that the reload was asked for. Its end is awaited before
            // the next sheet is opened on the page.
            QTRY_VERIFY(!page->isLoading());
            page->showMemberOptions(fake.members->at(1).toObject());
            // The earlier sheet is gone, so the new one is found as the newest dialog on the
            // navigator.
            tap(w.navigator->dialogs().last()->content()->findChild<TapArea *>("memberActionRemove"));
            tap(dialogBody<ModernDialogWidget>(w.navigator)->confirmButton());
            // The log keeps the text of the successful removal, so the refusal is entry two.
            QTRY_COMPARE(snacks.texts.size(), 2);
            QCOMPARE(snacks.texts.last(), QStringLiteral("只有群主才能移除设备"));
            QVERIFY(w.navigator->contains(page));
        }
        {
            // The only member: rename and dissolve; dissolving is leaving.
            FrontWindow w;
            SnackLog snacks(w.snacks);
            FakeGroups fake;
            fake.members = QJsonArray{member("d1", "Mine", true)};
            QPointer<GroupManagementScreen> page = new GroupManagementScreen(group, fake.actions());
            w.navigator->push(page);
            QTRY_VERIFY(!page->isLoading());
            QPointer<DialogRoute> sheet = page->showMemberOptions(fake.members->at(0).toObject());
            QVERIFY(!sheet->content()->findChild<TapArea *>("memberActionLeave"));
            tap(sheet->content()->findChild<TapArea *>("memberActionDissolve"));
            auto *confirm = dialogBody<ModernDialogWidget>(w.navigator);
            QVERIFY(confirm->confirmButton()->isDestructive());
            // Cancel does nothing.
            tap(confirm->cancelButton());
            QVERIFY(!fake.calls.contains(QStringLiteral("leave:g1")));
            // The action closed the first sheet and Cancel closed the confirmation, so the path is
            // walked again from a new sheet.
            page->showMemberOptions(fake.members->at(0).toObject());
            tap(w.navigator->dialogs().last()->content()->findChild<TapArea *>("memberActionDissolve"));
            tap(dialogBody<ModernDialogWidget>(w.navigator)->confirmButton());
            QTRY_VERIFY(!page || !w.navigator->contains(page));
            QCOMPARE(snacks.texts, QStringList{texts().groupDissolveSuccess()});

            // Renaming this device from a fresh page: blanks are refused under the field.
            fake.calls.clear();
            // Dissolving closed the first page. The window, the fake and the snack log carry on
            // with this one.
            auto *again = new GroupManagementScreen(group, fake.actions());
            w.navigator->push(again);
            QTRY_VERIFY(!again->isLoading());
            again->showMemberOptions(fake.members->at(0).toObject());
            tap(w.navigator->dialogs().last()->content()->findChild<TapArea *>("memberActionRename"));
            auto *input = dialogBody<InputDialogWidget>(w.navigator);
            QVERIFY(input);
            // Renaming a device starts from an empty field, whereas renaming the group starts from
            // its present name.
            QCOMPARE(input->field()->text(), QString());
            QTest::keyClicks(input->field(), QStringLiteral("   "));
            // A refused confirm leaves the dialog open with its error, so the same input takes the
            // next attempt.
            input->handleConfirm();
            QCOMPARE(input->errorText(), std::optional<QString>(QStringLiteral("请输入设备名称")));
            input->field()->setText(QStringLiteral("  Laptop  "));
            input->handleConfirm();
            // The dissolve text is already in this log, so the rename makes the second entry.
            QTRY_COMPARE(snacks.texts.size(), 2);
            QCOMPARE(snacks.texts.last(), texts().deviceRenameSuccess());
            // The blanks around the typed name are trimmed before the request: "  Laptop  " is
            // sent as "Laptop".
            QVERIFY(fake.calls.contains(QStringLiteral("renameDevice:Laptop")));
            QVERIFY(w.navigator->dialogs().isEmpty());
        }
    }

    // A page whose load failed still works on the record it was given: it shows the name, can
    // rename the group and can load again.
    void renameGroupAndLoadFailure()
    {
        FrontWindow w;
        SnackLog snacks(w.snacks);
        FakeGroups fake;
        // A failed load: no members, the card shows the record it was given.
        const QJsonObject group{{"id", "g1"}, {"name", "Home"}};
        QPointer<GroupManagementScreen> page = new GroupManagementScreen(group, fake.actions());
        w.navigator->push(page);
        QTRY_VERIFY(!page->isLoading());
        QVERIFY(page->findChild<QLabel *>("noDevicesText"));
        QCOMPARE(page->findChild<QLabel *>("groupInfoName")->text(), QStringLiteral("Home"));
        // The record has no createdAt, so the card falls back to the text for an unknown date.
        QCOMPARE(page->findChild<QLabel *>("groupCreatedOn")->text(), texts().unknownDate());
        QCOMPARE(page->pageBar()->title(), QStringLiteral("Home"));

        tap(page->findChild<QPushButton *>("renameGroupButton"));
        auto *input = dialogBody<InputDialogWidget>(w.navigator);
        QTRY_VERIFY(input);
        QCOMPARE(input->field()->text(), QStringLiteral("Home"));
        input->field()->setText(QStringLiteral("  "));
        input->handleConfirm();
        // A blank group name is refused with the field's own hint text; a blank device name gets a
        // message of its own.
        QCOMPARE(input->errorText(), std::optional<QString>(texts().groupNameHint()));
        input->field()->setText(QStringLiteral(" Family "));
        input->handleConfirm();
        QTRY_COMPARE(snacks.texts, QStringList{texts().groupRenameSuccess()});
        QCOMPARE(fake.calls.last(), QStringLiteral("renameGroup:g1:Family"));
        // A successful rename changes the title and the page's own record, the latter so that
        // currentGroupData agrees with what is shown.
        QCOMPARE(page->pageBar()->title(), QStringLiteral("Family"));
        QCOMPARE(page->currentGroupData().value("name").toString(), QStringLiteral("Family"));
        QVERIFY(w.navigator->dialogs().isEmpty());

        // Refused: the fixed failure text, the holder's text not shown.
        fake.result = false;
        fake.error = QStringLiteral("server text");
        tap(page->findChild<QPushButton *>("renameGroupButton"));
        // The first dialog closed with its success, so the pointer has to be taken again from the
        // newest one.
        input = dialogBody<InputDialogWidget>(w.navigator);
        input->field()->setText(QStringLiteral("Other"));
        input->handleConfirm();
        QTRY_COMPARE(snacks.texts.size(), 2);
        QCOMPARE(snacks.texts.last(), texts().groupRenameFailed());
        // The title changes only on success: after the refusal it still shows the name from the
        // last rename, not "Other".
        QCOMPARE(page->pageBar()->title(), QStringLiteral("Family"));

        // F5 loads again.
        fake.calls.clear();
        page->setFocus();
        QTest::keyClick(page, Qt::Key_F5);
        // The calls were cleared just before, so these two can only come from the key press.
        QTRY_COMPARE(fake.calls, (QStringList{"details:g1", "members:g1"}));
        QTRY_VERIFY(!page->isLoading());
    }

    // --- joining by code ------------------------------------------------------------

    void codeEntry_data()
    {
        // The rows stand on both sides of the limits, counted after trimming: 3 characters are too
        // short, 4 pass, 20 pass, and anything longer is shortened.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("joined"); // empty: no join
        // Holds the name of the expected text, not the text itself; codeEntry turns it into the
        // localized one.
        QTest::addColumn<QString>("snack");
        QTest::newRow("trimmed and upper-cased") << "  ab3d9x  " << "AB3D9X" << "";
        QTest::newRow("one") << "a" << "" << "inviteCodeLengthError";
        // Five characters are typed, but the blanks do not count, so the remaining three fail.
        QTest::newRow("three") << " abc " << "" << "inviteCodeLengthError";
        QTest::newRow("four") << "wxyz" << "WXYZ" << "";
        QTest::newRow("twenty") << QString(20, QLatin1Char('k')) << QString(20, QLatin1Char('K')) << "";
        // 25 typed characters are no error: the join goes out with 20 of them, in upper case.
        QTest::newRow("longer is cut at twenty") << QString(25, QLatin1Char('q')) << QString(20, QLatin1Char('Q')) << "";
        // Five blanks would satisfy the minimum of four, so this row shows that trimming comes
        // first and that an empty result has its own message.
        QTest::newRow("blanks") << "     " << "" << "pleaseEnterInviteCode";
    }
    void codeEntry()
    {
        QFETCH(QString, typed);
        QFETCH(QString, joined);
        QFETCH(QString, snack);
        FrontWindow w;
        SnackLog snacks(w.snacks);
        FakeGroups fake;
        // The answer is a refusal because only the request matters here; a success would go on to
        // close the page.
        fake.result = false;
        auto *page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        QVERIFY(!page->isScanMode());
        QTest::keyClicks(page->codeField(), typed);
        QTest::keyClick(page->codeField(), Qt::Key_Return);
        if (joined.isEmpty()) {
            // A code that fails the check is turned down at once, without a request.
            QVERIFY(fake.calls.isEmpty());
            const QString expected = snack == QLatin1String("inviteCodeLengthError") ? texts().inviteCodeLengthError()
                                                                                     : texts().pleaseEnterInviteCode();
            QCOMPARE(snacks.texts, QStringList{expected});
        } else {
            // The whole list is compared, so one Return must give exactly one join.
            QTRY_COMPARE(fake.calls, QStringList{QStringLiteral("join:") + joined});
        }
    }

    // The mode toggle and the code card stand under the centred title, in a
    // narrow window and in a wide one, where the body keeps its readable width.
    void joinBodyIsCentred_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("600") << 600;
        QTest::newRow("900") << 900;
        QTest::newRow("1400") << 1400;
    }
    void joinBodyIsCentred()
    {
        QFETCH(int, width);
        FrontWindow w(QSize(width, 760));
        FakeGroups fake;
        auto *page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        // The layout gives the widgets their final places once the window is shown; positions read
        // earlier would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QWidget *body = page->modeToggle()->parentWidget();
        QWidget *card = page->findChild<QWidget *>(QStringLiteral("joinInputPanel"));
        QVERIFY(card && card->isVisible());
        // At most 560 px are used however wide the window is. In a 1400 px window a body of full
        // width spans x 420 to 980, around the centre at 700.
        QVERIFY(body->width() <= 560);
        const qreal centre = w.window.width() / 2.0;
        // The cast gives the braced list a single element type, which the loop needs to deduce it.
        for (QWidget *part : {body, static_cast<QWidget *>(page->modeToggle()), card}) {
            const QRect inWindow(part->mapTo(&w.window, QPoint(0, 0)), part->size());
            // Two pixels allow for widths and margins that do not halve evenly. QRectF is used
            // because the centre of a QRect is rounded to whole pixels.
            QVERIFY2(std::abs(QRectF(inWindow).center().x() - centre) <= 2,
                     qPrintable(QStringLiteral("%1 spans x %2..%3 in a window %4 px wide")
                                    .arg(part->objectName(), QString::number(inWindow.left()),
                                         QString::number(inWindow.right()), QString::number(width))));
        }
    }

    // The mode toggle's labels in the narrowest window, in the tables' own
    // words: each is drawn whole, or broken at its words and cut with "…",
    // and keeps clear of its half's edges, where the window cut it before.
    void modeToggleLabelsFitANarrowWindow_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char *locale : {"en", "de", "zh"})
            QTest::newRow(locale) << QString::fromLatin1(locale);
    }
    void modeToggleLabelsFitANarrowWindow()
    {
        QFETCH(QString, locale);
        AppLocalizations::setCurrent(AppLocalizations::load(locale));
        // Restores English even when a failed check returns early. It is declared before the
        // window, so the window is gone by the time it runs.
        const auto english = qScopeGuard([] { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); });
        const AppLook look;
        FrontWindow w(QSize(600, 760));
        FakeGroups fake;
        auto *page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        QVERIFY(QTest::qWaitForWindowExposed(page));
        ModeToggle *toggle = page->modeToggle();
        // The colours checked further down hold only while code entry is the chosen half.
        QVERIFY(!toggle->scanMode());

        // Breaking a label at a space drops that space, so both sides are compared without any:
        // the lines "Scan" and "code" match the label "Scan code".
        const auto bare = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
        for (const bool scan : {true, false}) {
            const QString label = scan ? texts().scanQRCode() : texts().enterGroupCode();
            const QStringList lines = toggle->halfLayout(scan).lines;
            // A half has room for two lines; no lines at all would mean the label is not drawn.
            QVERIFY2(!lines.isEmpty() && lines.size() <= 2, qPrintable(lines.join('|')));
            const QString shown = bare(lines.join(QString()));
            if (shown != bare(label)) {
                // A shortened label has to say so with the ellipsis, U+2026. Without that
                // character it must equal the start of the full label.
                QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(lines.join('|')));
                QVERIFY2(bare(label).startsWith(shown.chopped(1)), qPrintable(lines.join('|')));
            }
        }

        // Beside each side of a half, in the band the text's middle crosses,
        // nothing but the half's own ground: the white of the toggle beside
        // the scan label, the accent fill beside the code label.
        const QImage image = toggle->grab().toImage();
        // The halves meet here. The layout coordinates serve directly as image coordinates, which
        // agree at a device pixel ratio of 1.
        const int half = toggle->width() / 2;
        const int right = toggle->width();
        // Covers from up to but not including to.
        struct Band { int from, to; QRgb ground; };
        // In a toggle 500 px wide the bands are x 1 to 11 and 238 to 248 on the scan half, 252 to
        // 261 and 488 to 494 on the code half. The gaps leave out the outer edges and the seam
        // between the halves.
        const Band bands[] = {{1, 12, 0xFFFFFFFF}, {half - 12, half - 1, 0xFFFFFFFF},
                              {half + 2, half + 12, AppTheme::accent}, {right - 12, right - 5, AppTheme::accent}};
        for (const Band &band : bands) {
            for (int x = band.from; x < band.to; ++x) {
                for (int y = 16; y <= 36; ++y) {
                    // The comparison is exact, so even a faint antialiased pixel at the rim of a
                    // letter counts as text.
                    QVERIFY2(image.pixel(x, y) == band.ground,
                             qPrintable(QStringLiteral("text at x %1, y %2 of a toggle %3 px wide: %4")
                                            .arg(x).arg(y).arg(right).arg(image.pixel(x, y), 8, 16)));
                }
            }
        }
    }

    // Three attempts are made while one request is open, two by Return and one by the button, and
    // only the first may reach the server.
    void joinRunsOnceAndClosesAfterSuccess()
    {
        FrontWindow w;
        SnackLog snacks(w.snacks);
        FakeGroups fake;
        // The answer must stay out long enough for the repeated attempts to meet a join in
        // progress.
        fake.delay = 3s; // 30 ms
        QPointer<JoinGroupScreen> page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        bool pageShownWithSnack = false;
        // The page's state is noted at the moment the snack appears. It closes 15 ms later at this
        // scale, so a look after the wait below could come too late.
        connect(w.snacks, &SnackBarHost::shown, this, [&] { pageShownWithSnack = page && w.navigator->contains(page); });
        QTest::keyClicks(page->codeField(), QStringLiteral("abcd2345"));
        QTest::keyClick(page->codeField(), Qt::Key_Return);
        QTest::keyClick(page->codeField(), Qt::Key_Return);
        QVERIFY(page->isProcessing());
        QVERIFY(!page->joinButton()->isEnabled());
        QTest::mouseClick(page->joinButton(), Qt::LeftButton);
        QTRY_COMPARE(snacks.texts.size(), 1);
        // The snack carries something ahead of the message, so only its ending is compared.
        QVERIFY(snacks.texts.first().endsWith(texts().joinGroupSuccessExclamation()));
        QCOMPARE(fake.calls, QStringList{"join:ABCD2345"});
        // The page stays 1.5 s, then closes.
        QVERIFY(pageShownWithSnack);
        // Closing may delete the page, and either outcome passes.
        QTRY_VERIFY(!page || !w.navigator->contains(page));
    }

    void refusedJoinKeepsThePage()
    {
        FrontWindow w;
        SnackLog snacks(w.snacks);
        FakeGroups fake;
        fake.result = false;
        fake.error = QStringLiteral("邀请码无效或已过期");
        auto *page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        QTest::keyClicks(page->codeField(), QStringLiteral("wrong123"));
        QTest::mouseClick(page->joinButton(), Qt::LeftButton);
        QTRY_COMPARE(snacks.texts.size(), 1);
        QVERIFY(snacks.texts.first().endsWith(QStringLiteral("邀请码无效或已过期")));
        // Processing has ended by the time the text is shown, so the button can be used for
        // another try.
        QVERIFY(!page->isProcessing());
        // The field keeps the letters as typed; the upper-casing seen in codeEntry applies to what
        // is sent. The text also stays for the retry below, which types nothing.
        QCOMPARE(page->codeField()->text(), QStringLiteral("wrong123"));
        QVERIFY(w.navigator->contains(page));
        // Without a text of its own, the generic one.
        fake.error.reset();
        QTest::mouseClick(page->joinButton(), Qt::LeftButton);
        QTRY_COMPARE(snacks.texts.size(), 2);
        QVERIFY(snacks.texts.last().endsWith(texts().joinGroupFailedGeneric()));
    }

    void scanModeWithoutCameraFallsBack()
    {
        Camera camera(QStringLiteral("No camera found"));
        FrontWindow w;
        SnackLog snacks(w.snacks);
        QStringList lines;
        // Set before the page is built so that nothing it logs is missed. It is removed right
        // after the click, ahead of checks that can return early and leave it writing to a list
        // that no longer exists.
        Console::setSinkForTesting([&](const QString &l) { lines << l; });
        FakeGroups fake;
        auto *page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        // The place of the click picks the mode, so it goes to the centre of the scan half.
        QTest::mouseClick(page->modeToggle(), Qt::LeftButton, {}, page->modeToggle()->scanHalf().center());
        Console::setSinkForTesting({});
        QVERIFY(!page->isScanMode());
        // A failed start releases the controller as well as going back to code entry.
        QVERIFY(!page->scannerController());
        QCOMPARE(lines, (QStringList{"检测到桌面端，默认使用输入模式", "正在初始化摄像头扫描器...",
                                     "摄像头扫描器初始化失败: No camera found"}));
        // The warning about desktop cameras comes first, before the outcome is known; the notice
        // of the switch follows later and needs a wait.
        QCOMPARE(snacks.texts.first(), texts().desktopCameraUnstableTip());
        QTRY_COMPARE(snacks.texts.size(), 2);
        QCOMPARE(snacks.texts.last(), texts().cameraUnavailableSwitchedToInput());
    }

    void scanModeJoinsWithTheTextAsRead()
    {
        Camera camera;
        FrontWindow w;
        FakeGroups fake;
        fake.delay = 300s; // 3 s at this scale: a read ends well within it
        fake.result = false; // the page stays
        auto *page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        page->switchMode();
        QVERIFY(page->isScanMode());
        QVERIFY(page->scannerController());
        QVERIFY(page->scannerController()->options().qrOnly);
        QVERIFY(page->scannerController()->options().noDuplicates);
        // This page sends what it read, whole and in its own case, and leaves the reading of it to
        // the receiver. QrScanScreen instead takes the joinCode out of the same kind of text.
        const QString invitation = QStringLiteral(R"({"type":"parvela_group_join","joinCode":"AB12CD34","groupId":"g7"})");
        camera.source->push(qrImage(invitation));
        QTRY_COMPARE(fake.calls, QStringList{QStringLiteral("join:") + invitation});
        // Reports during the join are ignored.
        QSignalSpy read(page->scannerController(), &QrScannerController::frameRead);
        QTest::qWait(300); // past the scanner's detection timeout
        camera.source->push(qrImage(QStringLiteral("other")));
        QTRY_VERIFY_WITH_TIMEOUT(!read.isEmpty(), 10000);
        // The join has to be open still at this point, or the second read would not have met one
        // in progress.
        QVERIFY(page->isProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isProcessing(), 15000);
        QCOMPARE(fake.calls.size(), 1);
        // Back to code entry releases the camera.
        page->switchMode();
        // No controller is kept in code entry.
        QVERIFY(!page->scannerController());
    }

    // --- the QR scan screen ------------------------------------------------------------

    void scanScreenReports_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("joined");
        // A table cell must have exactly its column's type, so the empty optional is spelled out;
        // std::nullopt would be a different type.
        const std::optional<QString> none;
        QTest::newRow("invitation, group id dropped")
            << R"({"type":"parvela_group_join","joinCode":"AB12CD34","groupId":"g1"})" << std::optional<QString>("AB12CD34");
        // The code must have eight characters; six are refused even inside a proper invitation.
        QTest::newRow("six-character code skipped") << R"({"type":"parvela_group_join","joinCode":"AB12CD"})" << none;
        QTest::newRow("another type skipped") << R"({"type":"wifi","joinCode":"AB12CD34"})" << none;
        // A text that is no invitation can be the code itself. It is trimmed to eight characters
        // and keeps its case, unlike a code typed in JoinGroupScreen.
        QTest::newRow("bare code, case kept") << "  ab12Cd34  " << std::optional<QString>("ab12Cd34");
        // Eight digits are also valid JSON on their own, yet they count as a bare code.
        QTest::newRow("json number") << "87654321" << std::optional<QString>("87654321");
        QTest::newRow("too long") << "ABCDEFGHIJ" << none;
    }
    void scanScreenReports()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, joined);
        Camera camera;
        FrontWindow w;
        SnackLog snacks(w.snacks);
        FakeGroups fake;
        // Puts a page underneath, so there is one to return to when a join closes the scan screen.
        w.pushPage(QStringLiteral("home"));
        QPointer<QrScanScreen> screen = new QrScanScreen(fake.actions());
        w.navigator->push(screen);
        // Pushing the screen is enough to start the camera, so a frame can be fed right away.
        QVERIFY(camera.source && camera.source->isRunning());
        // The spy is in place before the frame is fed, so the read cannot slip by.
        QSignalSpy read(screen->scannerController(), &QrScannerController::frameRead);
        camera.source->push(qrImage(text));
        if (!joined) {
            // The frame was read, and gave nothing to join.
            QTRY_VERIFY_WITH_TIMEOUT(!read.isEmpty(), 10000);
            QVERIFY(fake.calls.isEmpty());
            QVERIFY(w.navigator->contains(screen));
            return;
        }
        QTRY_COMPARE(fake.calls, QStringList{QStringLiteral("join:") + *joined});
        // The screen must be deleted here, not merely off the navigator.
        QTRY_VERIFY(!screen);
        QCOMPARE(snacks.texts, QStringList{texts().joinGroupSuccess()});
    }

    void scanScreenTakesTheFirstUsableCode()
    {
        Camera camera;
        FrontWindow w;
        FakeGroups fake;
        auto *screen = new QrScanScreen(fake.actions());
        w.navigator->push(screen);
        // The empty text and the five-character one are passed over, GOOD0001 has the required
        // eight, and GOOD0002 comes after the join has started.
        screen->onDetect({QString(), QStringLiteral("short"), QStringLiteral("GOOD0001"), QStringLiteral("GOOD0002")});
        QTRY_COMPARE(fake.calls, QStringList{"join:GOOD0001"});
    }

    void refusedScanJoinClosesFirst()
    {
        Camera camera;
        FrontWindow w;
        FakeGroups fake;
        fake.result = false;
        fake.error = QStringLiteral("您已在该群组中");
        w.pushPage(QStringLiteral("home"));
        QPointer<QrScanScreen> screen = new QrScanScreen(fake.actions());
        w.navigator->push(screen);
        bool screenGoneWhenShown = false;
        // Noted inside the signal, because after the wait the screen would be gone whichever of
        // the two came first.
        connect(w.snacks, &SnackBarHost::shown, this,
                [&] { screenGoneWhenShown = !screen || !w.navigator->contains(screen); });
        QStringList lines;
        Console::setSinkForTesting([&](const QString &l) { lines << l; });
        screen->onDetect({QStringLiteral("AB12CD34")});
        QTRY_VERIFY(w.snacks->isShowing());
        Console::setSinkForTesting({});
        QVERIFY(screenGoneWhenShown);
        QCOMPARE(w.snacks->currentText(), QStringLiteral("您已在该群组中"));
        // Other lines may be logged along the way, so the list is searched instead of compared.
        QVERIFY(lines.contains(QStringLiteral("加入群组失败: 您已在该群组中")));
    }

    void scanScreenWithoutCamera()
    {
        Camera camera(QStringLiteral("No camera found"));
        FrontWindow w;
        SnackLog snacks(w.snacks);
        FakeGroups fake;
        auto *screen = new QrScanScreen(fake.actions());
        w.navigator->push(screen);
        // The view's own error display; typing the code still works.
        QVERIFY(screen->scannerView()->showsError());
        // The detail is the user's language, not the camera layer's text.
        QCOMPARE(screen->scannerView()->statusText(), texts().switchToInputModeOrCheckPermissions());
        // Changing the language while the screen is open must change the text already on display,
        // so the same view is asked again.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("de")));
        QCOMPARE(screen->scannerView()->statusText(), texts().switchToInputModeOrCheckPermissions());
        QVERIFY(texts().switchToInputModeOrCheckPermissions() != QLatin1String("No camera found"));
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        tap(screen->manualInputButton());
        auto *input = dialogBody<InputDialogWidget>(w.navigator);
        QTRY_VERIFY(input);
        // Seven and nine characters, one to each side of the required eight.
        for (const QString &wrong : {QStringLiteral("abcdefg"), QStringLiteral("abcdefghi")}) {
            input->field()->setText(wrong);
            input->handleConfirm();
            QCOMPARE(input->errorText(), std::optional<QString>(QStringLiteral("加入码必须是8位字符")));
        }
        input->field()->setText(QStringLiteral("   "));
        input->handleConfirm();
        QCOMPARE(input->errorText(), std::optional<QString>(QStringLiteral("请输入加入码")));
        // Trimmed but not upper-cased: the join goes out as "abcd2345", the same rule that scanned
        // bare codes follow.
        input->field()->setText(QStringLiteral(" abcd2345 "));
        input->handleConfirm();
        QTRY_COMPARE(fake.calls, QStringList{"join:abcd2345"});
    }

    void torchFollowsItsState()
    {
        Camera camera;
        FrontWindow w;
        FakeGroups fake;
        auto *screen = new QrScanScreen(fake.actions());
        w.navigator->push(screen);
        // Until the source reports a torch, the state is unavailable.
        QCOMPARE(screen->scannerController()->torchState(), TorchState::unavailable);
        camera.source->setTorchAvailable(true);
        // Taken after the torch became available, so a later difference comes from switching it
        // on. Icons have no comparison of their own, so they are drawn and compared as images.
        const QImage before = screen->torchButton()->icon().pixmap(22).toImage();
        tap(screen->torchButton());
        QCOMPARE(screen->scannerController()->torchState(), TorchState::on);
        QVERIFY(screen->torchButton()->icon().pixmap(22).toImage() != before);
    }

    // --- the device group screen ---------------------------------------------------------

    void formatDate_data()
    {
        // The day shown is the local one: 20:00 UTC plus 8 hours is 04:00 on the next day, so the
        // first row gives the 16th.
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        // The zone is Asia/Shanghai (UTC+8).
        QTest::newRow("no zone is UTC") << QJsonValue("2024-01-15T20:00:00") << "2024-01-16";
        // 15:59 UTC is 23:59 local time, the last minute before the day turns.
        QTest::newRow("Z") << QJsonValue("2024-01-15T15:59:00.000Z") << "2024-01-15";
        // 20:00 at -05:00 is 01:00 UTC on the 16th, 09:00 local time. Dropping the offset's colon,
        // as in the next row, must not change this.
        QTest::newRow("negative offset") << QJsonValue("2024-01-15T20:00:00-05:00") << "2024-01-16";
        QTest::newRow("negative offset without colon") << QJsonValue("2024-01-15T20:00:00-0500") << "2024-01-16";
        // The offset is the local one already, so the day stays the 15th; read as UTC it would be
        // the 16th.
        QTest::newRow("positive offset") << QJsonValue("2024-01-15T23:00:00+08:00") << "2024-01-15";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "Unknown";
        QTest::newRow("null") << QJsonValue() << "Unknown";
        QTest::newRow("unreadable") << QJsonValue("yesterday") << "Unknown";
        // A number is not taken for a time; its digits are shown as they are.
        QTest::newRow("a number, as text") << QJsonValue(1700000000) << "1700000000";
    }
    void formatDate()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QStringList lines;
        Console::setSinkForTesting([&](const QString &l) { lines << l; });
        QCOMPARE(DeviceGroupScreen::formatDate(value), text);
        Console::setSinkForTesting({});
        // Only a text that cannot be read as a date is logged. A missing or null value also shows
        // "Unknown", but silently.
        if (value.isString() && text == QLatin1String("Unknown"))
            QCOMPARE(lines, QStringList{QStringLiteral("解析日期失败: Invalid date format, 原始日期: ") + value.toString()});
        else
            QVERIFY(lines.isEmpty());
    }

    void removeButtonRule_data()
    {
        // Both conditions are needed: canRemove must be true and the device must not be this one.
        // A mark that is absent counts as false.
        QTest::addColumn<QJsonObject>("device");
        QTest::addColumn<bool>("shown");
        QTest::newRow("this device that may be removed") << QJsonObject{{"isCurrentDevice", true}, {"canRemove", true}}
                                                         << false;
        QTest::newRow("another that may be removed") << QJsonObject{{"isCurrentDevice", false}, {"canRemove", true}}
                                                     << true;
        QTest::newRow("another that may not") << QJsonObject{{"canRemove", false}} << false;
        QTest::newRow("no marks") << QJsonObject{} << false;
    }
    void removeButtonRule()
    {
        QFETCH(QJsonObject, device);
        QFETCH(bool, shown);
        QCOMPARE(DeviceGroupScreen::showsRemoveButton(device), shown);
    }

    // Letter case is ignored here as well, as "IPHONE" shows. An unknown type and a null share the
    // generic icon.
    void deviceIcons()
    {
        QCOMPARE(DeviceGroupScreen::getDeviceIcon(QJsonValue("Mac电脑")), AppIcon::laptopMac);
        QCOMPARE(DeviceGroupScreen::getDeviceIcon(QJsonValue("IPHONE")), AppIcon::phoneIphone);
        QCOMPARE(DeviceGroupScreen::getDeviceIcon(QJsonValue("Linux电脑")), AppIcon::desktop);
        QCOMPARE(DeviceGroupScreen::getDeviceIcon(QJsonValue("toaster")), AppIcon::devicesOther);
        QCOMPARE(DeviceGroupScreen::getDeviceIcon(QJsonValue()), AppIcon::devicesOther);
    }

    void unknownGroupShowsNoCard()
    {
        TestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        HomeRig rig(server.baseUrl());
        rig.registerOnServer(server);
        rig.makeProviders();
        // The screen makes its request through this login, so it is opened only once the login is
        // complete.
        QTRY_VERIFY(rig.auth->isLoggedIn() && !rig.auth->isLoading());
        FrontWindow w;
        auto *screen = new DeviceGroupScreen(QStringLiteral("nope"), rig.auth.get());
        w.navigator->push(screen);
        // The list has a value once the load has ended, even when there are no devices. Checking
        // earlier could mistake a page still loading for an empty one.
        QTRY_VERIFY_WITH_TIMEOUT(screen->devices().has_value(), 15000);
        // The list was asked of the server for that group.
        QCOMPARE(server.requests(QStringLiteral("/api/device-auth/group-devices/nope"), QStringLiteral("GET")).size(), 1);
        QCOMPARE(screen->pageBar()->title(), texts().deviceGroup());
        QVERIFY(!screen->findChild<QWidget *>("deviceGroupCard"));
        QVERIFY(screen->findChild<QWidget *>("noDevicesView"));
        QCOMPARE(screen->findChild<QLabel *>("deviceListCount")->text(), texts().deviceCount(0));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output is included below; without it
// the meta-object would be missing when linking.
QTEST_MAIN(TestGroupScreens)
#include "test_group_screens.moc"
