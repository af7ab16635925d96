/*
 * Drives the settings page and the terms agreement dialog in real windows, with fakes in place of
 * the browser and the clipboard. The settings tests follow device data into text lines, links into
 * the opener or a snack bar, and wheel events into the scroll position. The terms tests follow a
 * click through the stored preference to the caller's action, or to the exit hook on refusal. Time
 * scale, language, platform locale, console sink and exit hook are process-wide, so a test that
 * changes one has to put it back for those that follow.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "config/app_config.h"
#include "front/front_fixture.h"
#include "l10n/app_localizations.h"
#include "models/terms_markup.h"
#include "platform/preferences_store.h"
#include "screens/settings/settings_screen.h"
#include "storage/local_storage_service.h"
#include "support/fake_clipboard.h"
#include "support/fake_url_opener.h"
#include "support/temp_home.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/busy_button.h"
#include "widgets/snack_bar_host.h"
#include "widgets/tap_area.h"
#include "widgets/terms_agreement_dialog.h"

using Line = SettingsScreen::InfoLine;
Q_DECLARE_METATYPE(std::optional<QJsonObject>)

namespace {

// Reads the current language at each call, so it gives the English texts only after initTestCase()
// has set them.
AppLocalizations texts()
{
    return AppLocalizations::of();
}

// A store of its own for the agreement.
struct Storage
{
    // The order of these members matters: prefs takes its default path from home, and storage
    // takes prefs and home. They are destroyed in reverse, so nothing outlives what it was built
    // on.
    TempHome home;
    PreferencesStore prefs;
    LocalStorageService storage;
    // A path given here moves only the preferences file; the store stays under the temporary home.
    // That lets a test make saving fail without touching the rest.
    explicit Storage(const QString &prefsPath = QString())
        : prefs(prefsPath.isEmpty() ? home.path() + QStringLiteral("/prefs.json") : prefsPath),
          storage(prefs, home.path() + QStringLiteral("/store"))
    {
    }
};

} // namespace

class TestSettingsTerms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Shortens the waits of the interface to a hundredth: a snack bar's 4 s become 40 ms.
        TimeScale::setScaleForTesting(0.01);
        // Fixes the language, so the expected texts do not depend on the machine that runs the
        // tests.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    // --- settings ------------------------------------------------------------

    void deviceLines_data()
    {
        QTest::addColumn<std::optional<QJsonObject>>("info");
        QTest::addColumn<QList<Line>>("lines");
        const AppLocalizations t = AppLocalizations::load(QStringLiteral("en"));
        QTest::newRow("none") << std::optional<QJsonObject>()
                              << QList<Line>{{t.deviceName(), t.unknownDevice()},
                                             {t.deviceType(), t.devicePlatform(t.unknown(), "")},
                                             {t.deviceId(), t.unknown()}};
        // Only the first eight characters of the id are shown: 0123abcd out of the full 36.
        QTest::newRow("full") << std::optional<QJsonObject>(QJsonObject{
            {"name", "Desk"}, {"platform", "Linux 6.1"}, {"model", "ThinkPad"},
            {"deviceId", "0123abcd-4567-89ef-0123-456789abcdef"}})
                              << QList<Line>{{t.deviceName(), "Desk"},
                                             {t.deviceType(), t.devicePlatform("Linux 6.1", "ThinkPad")},
                                             {t.deviceId(), "0123abcd"}};
        QTest::newRow("no id, no model") << std::optional<QJsonObject>(QJsonObject{{"name", "Desk"}, {"platform", "macOS"}})
                                         << QList<Line>{{t.deviceName(), "Desk"},
                                                        {t.deviceType(), t.devicePlatform("macOS", "")},
                                                        {t.deviceId(), t.unknown()}};
        // An id shorter than eight characters is shown whole. The fields fall back one by one, so
        // a missing name does not hide the id.
        QTest::newRow("short id") << std::optional<QJsonObject>(QJsonObject{{"deviceId", "abc"}})
                                  << QList<Line>{{t.deviceName(), t.unknownDevice()},
                                                 {t.deviceType(), t.devicePlatform(t.unknown(), "")},
                                                 {t.deviceId(), "abc"}};
    }
    void deviceLines()
    {
        QFETCH(std::optional<QJsonObject>, info);
        QFETCH(QList<Line>, lines);
        QCOMPARE(SettingsScreen::deviceInfoLines(info), lines);
    }

    void linksOpenOnlyWebPages()
    {
        // The fakes are declared before the window, because the pages hold pointers to them and
        // locals are destroyed in reverse order.
        FakeUrlOpener opener;
        FakeClipboard clipboard;
        FrontWindow w;
        SnackLog snacks(w.snacks);
        // A settings page over the window, without a login holder, linking to these pages.
        const auto open = [&](const QString &website, const QString &privacy, const QString &terms) {
            ScreenServices services;
            services.opener = &opener;
            services.clipboard = &clipboard;
            services.websiteUrl = website;
            services.privacyPolicyUrl = privacy;
            services.termsOfUseUrl = terms;
            auto *page = new SettingsScreen(services);
            w.navigator->push(page);
            return page;
        };
        SettingsScreen *page = open(QStringLiteral("https://example.test/"), QStringLiteral("https://example.test/privacy"),
                                    AppConfig::defaults().termsOfUseUrl);
        // The value label has the same object name in each line, so it has to be looked up inside
        // its own line, not in the page.
        QCOMPARE(page->findChild<QWidget *>("versionLine")->findChild<QLabel *>("infoValue")->text(),
                 QStringLiteral("1.0.0"));
        QCOMPARE(page->findChild<QWidget *>("deviceNameLine")->findChild<QLabel *>("infoValue")->text(),
                 texts().unknownDevice());

        QTest::mouseClick(page->findChild<TapArea *>("websiteTile"), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(page->findChild<TapArea *>("privacyPolicyTile"), Qt::LeftButton, {}, QPoint(5, 5));
        // Both clicks reach the opener in order, and opening a page successfully says nothing to
        // the user.
        QCOMPARE(opener.opened, (QList<QUrl>{QUrl("https://example.test/"), QUrl("https://example.test/privacy")}));
        QVERIFY(snacks.texts.isEmpty());

        // Not web addresses: nothing opens; privacy and terms say so with their
        // texts, the web site, which has none, with its address.
        page = open(QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"), QString());
        page->launchWebsite();
        page->launchPrivacyPolicy();
        page->launchTermsOfUse();
        // The opener is shared by all the pages of this test, so the count still stands at the two
        // addresses from the clicks above.
        QCOMPARE(opener.opened.size(), 2);
        // The list is polled because the messages need not all be up when the calls return. The
        // two Chinese texts are fixed ones: they appear although the language is English.
        QTRY_COMPARE(snacks.texts, (QStringList{"file:///etc/passwd", "无法打开隐私政策", "无法打开用户协议"}));

        // A desktop that opens nothing (no browser set) fails the same way,
        // and the bar copies the address.
        opener.systemRefuses = true;
        page = open(QStringLiteral("https://example.test/"), QStringLiteral("https://example.test/privacy"),
                    QStringLiteral("https://example.test/terms"));
        // The bars of the earlier failures must be gone first, or the checks below could meet an
        // old text and an old button.
        QTRY_VERIFY(!w.snacks->isShowing());
        // The bar stays its full 4 s while it is pressed.
        TimeScale::setScaleForTesting(1.0);
        page->launchTermsOfUse();
        // A refused address is not recorded as opened, so the count stays at two here as well.
        QCOMPARE(opener.opened.size(), 2);
        QCOMPARE(w.snacks->currentText(), QStringLiteral("无法打开用户协议"));
        auto *copy = w.snacks->barWidget()->findChild<QPushButton *>();
        QVERIFY(copy);
        QCOMPARE(copy->text(), texts().copy());
        copy->click();
        // The scale holds for the whole process; left at 1.0, it would make later tests wait in
        // real time.
        TimeScale::setScaleForTesting(0.01);
        QCOMPARE(clipboard.text, QStringLiteral("https://example.test/terms"));
    }

    // Scrolled to its end by the wheel, the page shows its last card whole
    // and the bar stands at its end: the bar knows the content's height,
    // whatever the window's width makes of the lines.
    void scrolledToTheEndShowsTheLastCard_data()
    {
        QTest::addColumn<QSize>("window");
        // Each width breaks the lines differently and so changes the height of the content, while
        // the small heights make sure there is something to scroll.
        QTest::newRow("900 x 420") << QSize(900, 420);
        QTest::newRow("600 x 380") << QSize(600, 380);
        QTest::newRow("420 x 500") << QSize(420, 500);
    }
    // Scrolled to its end by the wheel, the page shows its last card, and the
    // screen shows the bar's thumb where the bar is, at the start and at the end.
    void scrolledToTheEndShowsTheLastCard()
    {
        QFETCH(QSize, window);
        const AppLook look;
        FrontWindow w(window);
        // No services are given: the page can be built and laid out without an opener, a clipboard
        // or addresses.
        auto *page = new SettingsScreen(ScreenServices{});
        w.navigator->push(page);
        QVERIFY(QTest::qWaitForWindowExposed(page));
        auto *scroll = page->findChild<QScrollArea *>();
        QVERIFY(scroll);
        QWidget *content = scroll->widget();
        QWidget *last = page->findChild<QWidget *>(QStringLiteral("logoutCard"));
        QScrollBar *bar = scroll->verticalScrollBar();
        // The page is laid out once the content has the height its wrapped lines need.
        QTRY_COMPARE(content->height(), content->layout()->totalHeightForWidth(content->width()));
        // If everything fitted, the bar would have no range and the checks at the end would pass
        // without any scrolling.
        QVERIFY(bar->maximum() > 0);
        // Receives the helper's account of a misplaced thumb; empty means it is drawn where it
        // should be. The assignment sits inside the condition so that a failure prints the text of
        // the latest try.
        QString drawn;
        QTRY_VERIFY2((drawn = thumbShownWhereItIs(bar)).isEmpty(), qPrintable(QStringLiteral("opened: ") + drawn));
        // An angle of -120 is one notch of a common wheel, turned down. Forty are sent without
        // measuring the page first; those that arrive after the end leave the bar at its maximum.
        for (int i = 0; i < 40; ++i) {
            const QPointF at(100, 100);
            QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(scroll->viewport(), &wheel);
        }
        // The range is the part of the content that does not fit. Content 1000 px high in a
        // viewport of 400 px would give a maximum of 600, and at the end the content would stand
        // at y -600.
        QCOMPARE(bar->maximum(), content->height() - scroll->viewport()->height());
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(content->y(), -bar->value());
        // The card's place is worked out in viewport coordinates, because its own position is
        // relative to its parent and does not change with scrolling.
        const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown),
                 qPrintable(QStringLiteral("last card at y %1..%2 of a viewport %3 px high")
                                .arg(shown.top())
                                .arg(shown.bottom())
                                .arg(scroll->viewport()->height())));
        // Polled again, since the thumb may be repainted only after the wheel events have been
        // handled.
        QTRY_VERIFY2((drawn = thumbShownWhereItIs(bar)).isEmpty(), qPrintable(QStringLiteral("at the end: ") + drawn));
    }

    // --- terms ---------------------------------------------------------------------

    void documentsFollowThePlatformLocale()
    {
        // Only the language part of the locale decides: zh_TW gets the same Chinese documents as
        // any zh, and a language without documents of its own, such as German, gets the English
        // ones.
        const auto zh = TermsAgreementDialog::readAgreementTexts(QStringLiteral("zh_TW"));
        const auto en = TermsAgreementDialog::readAgreementTexts(QStringLiteral("de_DE"));
        QVERIFY(zh.privacy.startsWith(QStringLiteral("**隐私政策**")));
        QVERIFY(zh.terms.startsWith(QStringLiteral("**用户协议**")));
        QVERIFY(en.privacy.startsWith(QStringLiteral("**Privacy Policy**")));
        QVERIFY(en.terms.startsWith(QStringLiteral("**Terms of Service**")));
        // Every line of the four documents is one the markup shows.
        for (const QString &text : {zh.privacy, zh.terms, en.privacy, en.terms})
            for (const TermsMarkup::Block &b : TermsMarkup::parse(text))
                QVERIFY(b.kind != TermsMarkup::Block::Kind::nothing);
    }

    void agreeingStoresAndRunsTheAction()
    {
        Storage s;
        // Set before the dialog exists and kept until its texts have loaded, since the locale
        // decides which documents are read.
        TermsAgreementDialog::setPlatformLocaleForTesting(QStringLiteral("zh_CN"));
        FrontWindow w;
        w.pushPage(QStringLiteral("home"));
        int accepted = 0;
        auto *dialog = new TermsAgreementDialog(&s.storage, [&] { ++accepted; });
        // The guarded pointer turns null if the route is deleted, which lets the last check tell
        // an open dialog from one that is gone.
        QPointer<DialogRoute> route = w.navigator->showDialog(dialog, dialog->dialogOptions(false));
        // Connecting after the dialog is shown relies on the texts arriving later, from the event
        // loop; a signal sent during showDialog() would be missed here.
        QSignalSpy loaded(dialog, &TermsAgreementDialog::textsLoaded);
        QVERIFY(loaded.wait());
        QVERIFY(dialog->termsText().startsWith(QStringLiteral("**用户协议**")));
        TermsAgreementDialog::setPlatformLocaleForTesting(QString());

        QVERIFY(!dialog->agreeButton()->isEnabled());
        dialog->checkBox()->click();
        QVERIFY(dialog->agreed());
        QVERIFY(dialog->agreeButton()->isEnabled());
        // The tick can be taken back, and the button follows it both ways.
        dialog->checkBox()->click();
        QVERIFY(!dialog->agreeButton()->isEnabled());
        // A click on the line away from its links toggles too.
        QLabel *line = dialog->agreementLine();
        // Two pixels in from the bottom right corner, the click falls beyond the linked words,
        // which would otherwise take it.
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(line->width() - 2, line->height() - 2));
        QVERIFY(dialog->agreed());

        QTest::mouseClick(dialog->agreeButton(), Qt::LeftButton);
        // These checks run before the event loop turns again. The preference is already written
        // and the button is locked against a second click, but the action has not run yet; it
        // follows later, so it finds the agreement stored.
        QVERIFY(dialog->saving());
        QVERIFY(!dialog->agreeButton()->isEnabled());
        QCOMPARE(s.prefs.getBool(QStringLiteral("terms_accepted")), std::optional<bool>(true));
        QCOMPARE(accepted, 0);
        QTRY_COMPARE(accepted, 1);
        QVERIFY(route && route->isOpen()); // the action closes it, not the dialog
    }

    void aFailedSaveLetsTheUserTryAgain()
    {
        // The preferences cannot be written where there is no folder for them.
        Storage s(QStringLiteral("/proc/no/such/prefs.json"));
        FrontWindow w;
        SnackLog snacks(w.snacks);
        int accepted = 0;
        auto *dialog = new TermsAgreementDialog(&s.storage, [&] { ++accepted; });
        w.navigator->showDialog(dialog, dialog->dialogOptions(false));
        QStringList lines;
        // The sink writes into a local list, so it is removed right after the click: a failed
        // check leaves the function at once and would leave the sink pointing at a dead variable.
        Console::setSinkForTesting([&](const QString &l) { lines << l; });
        dialog->setAgreed(true);
        QTest::mouseClick(dialog->agreeButton(), Qt::LeftButton);
        Console::setSinkForTesting({});
        // No waiting here: a failed save is dealt with within the click. The action is not run,
        // saving ends and the tick is kept, so the button can be pressed again straight away.
        QCOMPARE(accepted, 0);
        QVERIFY(!dialog->saving());
        QVERIFY(dialog->agreeButton()->isEnabled());
        QCOMPARE(snacks.texts, QStringList{texts().errorSavingAgreement()});
        QVERIFY(lines.contains(QStringLiteral("Error saving agreement status: Exception: Failed to save agreement status")));
    }

    void disagreeingEndsTheProcess()
    {
        Storage s;
        FrontWindow w;
        QList<int> exits;
        // Replaces the real exit, which would end the test program itself. Like the sink above, it
        // refers to a local and is taken out right after the click.
        TermsAgreementDialog::setExitForTesting([&](int code) { exits << code; });
        auto *dialog = new TermsAgreementDialog(&s.storage, [] {});
        w.navigator->showDialog(dialog, dialog->dialogOptions(false));
        // The box is ticked first to show that the tick alone stores nothing and does not stand in
        // the way of refusing.
        dialog->setAgreed(true);
        QTest::mouseClick(dialog->disagreeButton(), Qt::LeftButton);
        TermsAgreementDialog::setExitForTesting({});
        QCOMPARE(exits, QList<int>{0});
        // No value at all, which is different from a stored false: refusing leaves the preference
        // unwritten.
        QCOMPARE(s.prefs.getBool(QStringLiteral("terms_accepted")), std::nullopt);
    }

    void viewerRendersTheMarkup()
    {
        Storage s;
        FrontWindow w;
        auto *dialog = new TermsAgreementDialog(&s.storage, [] {});
        w.navigator->showDialog(dialog, dialog->dialogOptions(false));
        // The title chooses the icon, and the text holds one line for each kind of block the
        // viewer draws, plus a lone pair of asterisks.
        QPointer<DialogRoute> viewer = dialog->showAgreementDocument(
            QStringLiteral("Privacy Policy"),
            QStringLiteral("**Heading**\n*   **Term**: its meaning\n*   a point\nSee [Terms] now.\n**\nplain"));
        QWidget *content = viewer->content();
        QVERIFY(content->findChild<QWidget *>("viewerPrivacyIcon"));
        QCOMPARE(content->findChild<QLabel *>("markupHeading")->text(), QStringLiteral("Heading"));
        QCOMPARE(content->findChild<QLabel *>("markupTerm")->text(), QStringLiteral("Term"));
        QVERIFY(content->findChild<QLabel *>("markupDefinition")->text().contains(QStringLiteral("its meaning")));
        // The bracketed word is looked for with the end of its span, which shows that it was
        // styled and has lost its brackets.
        QVERIFY(content->findChild<QLabel *>("markupParagraph")->text().contains(QStringLiteral(">Terms</span>")));
        // The two are the lone "**", too short to be a heading, and the last line.
        QCOMPARE(content->findChildren<QLabel *>("markupPlain").size(), 2);
        QTest::mouseClick(content->findChild<QPushButton *>("viewerClose"), Qt::LeftButton);
        // Closing may delete the route at once or later, so a null pointer and a closed route both
        // count.
        QVERIFY(!viewer || !viewer->isOpen());
        // Another title shows the document glyph.
        QPointer<DialogRoute> terms = dialog->showAgreementDocument(QStringLiteral("用户协议"), QString());
        QVERIFY(terms->content()->findChild<QWidget *>("viewerDocumentIcon"));
    }
};

QTEST_MAIN(TestSettingsTerms)
#include "test_settings_terms.moc"
