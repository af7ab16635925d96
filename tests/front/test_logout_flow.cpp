/*
 * Follows a logout from the confirmation dialog through the loading dialog and snack bar to the
 * registration page, checking the order and timing of these steps. Most tests swap in a login
 * state set by hand and a replacement logout operation, so that the router's redirect can be held
 * back and the flow's own steps seen. The last one runs the real logout against the test server. A
 * separate test keeps the secret store locked to show that the login state stays undecided until
 * the token can be read.
 */
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QCoro/QCoroSignal>
#include <QtTest>

#include "home_rig.h"
#include "l10n/app_localizations.h"
#include "platform/secret_store.h"
#include "router/app_router.h"
#include "router/logout_dialog.h"
#include "screens/home/home_screen.h"
#include "screens/settings/settings_screen.h"
#include "screens/start/login_screen.h"
#include "support/test_server.h"
#include "utils/time_scale.h"
#include "widgets/modern_dialog.h"
#include "widgets/snack_bar_host.h"

namespace {

// A scaled delay less the 5 % by which coarse timers may fire early.
qint64 atLeast(qint64 realMs)
{
    // At the scale of 0.4 used here, 500 ms becomes 200 and the bound 188; 2000 ms becomes 800 and
    // the bound 752. The division drops any fraction, which only loosens the bound.
    return TimeScale::scaledMs(realMs) * 94 / 100;
}

// A login state the test sets by hand.
class DrivenAuth : public AuthProvider
{
public:
    using AuthProvider::AuthProvider;
    // Into loading first, out of it last, so the router redirects only once
    // loading ends.
    void set(bool loading, bool loggedIn)
    {
        // A call with (true, false) logs out but stays loading, which holds the router where it
        // is. A call with (false, true) logs in first and then ends loading, so the router sees a
        // finished login.
        if (loading)
            setLoading(true);
        setLoggedIn(loggedIn);
        if (!loading)
            setLoading(false);
    }
};

// The router's window at "/home".
struct RoutedHome
{
    HomeRig rig;
    // Not owned: the rig holds the provider. Null when the test uses the real one.
    DrivenAuth *driven = nullptr;
    // Declared after the rig and so destroyed before it, since the router is given the rig's
    // navigator and provider as plain pointers.
    std::unique_ptr<AppRouter> router;
    // When bars came and went and the window reached "/login", in ms.
    QElapsedTimer clock;
    // Keyed by the bar's text, so a bar shown again with the same text overwrites the earlier
    // time. Read the times before a test repeats a message.
    QHash<QString, qint64> shownAt, hiddenAt;
    // Stays -1 until the first visit to "/login"; a later visit replaces the time.
    qint64 loginAt = -1;

    RoutedHome(const QString &serverUrl, bool drivenAuth)
        : rig(serverUrl)
    {
        rig.prefs.setBool("terms_accepted", true);
        if (drivenAuth) {
            auto own = std::make_unique<DrivenAuth>(rig.authServices());
            // Taken before the move, after which the unique pointer is empty.
            driven = own.get();
            rig.makeProviders(std::move(own));
        }
    }

    bool start()
    {
        FrontWindow &w = rig.openWindow();
        router = std::make_unique<AppRouter>(w.navigator, rig.auth.get(), [this] { return rig.homeServices(); });
        // Runs before the handlers below are connected, as they read it. All recorded times share
        // this zero point, so they can be subtracted from each other.
        clock.start();
        QObject::connect(w.snacks, &SnackBarHost::shown, w.snacks,
                         [this](const QString &t) { shownAt.insert(t, clock.elapsed()); });
        QObject::connect(w.snacks, &SnackBarHost::hidden, w.snacks,
                         [this](const QString &t) { hiddenAt.insert(t, clock.elapsed()); });
        QObject::connect(router.get(), &AppRouter::locationChanged, router.get(), [this](const QString &l) {
            if (l == QLatin1String("/login"))
                loginAt = clock.elapsed();
        });
        // The provider's own startup load has to end first, or its result could overwrite the
        // state set by hand below.
        if (!QTest::qWaitFor([this] { return !rig.auth->isLoading(); }))
            return false;
        if (driven)
            driven->set(false, true);
        // The login state is settled by now, so the router can choose its first page at once. A
        // result other than the home page makes start() return false.
        router->start();
        return home() != nullptr;
    }

    Navigator *navigator() const { return rig.window->navigator; }
    HomeScreen *home() const { return qobject_cast<HomeScreen *>(navigator()->topPage()); }
    QList<DialogRoute *> dialogs() const { return navigator()->dialogs(); }
    ModernDialogWidget *topConfirm() const
    {
        // Also null when the top dialog holds something else, such as the loading dialog, so tests
        // can poll this until a question appears.
        return dialogs().isEmpty() ? nullptr : qobject_cast<ModernDialogWidget *>(dialogs().last()->content());
    }
    QString snackStyle() const { return rig.window->snacks->barWidget()->styleSheet(); }

    void pressLogout() { QTest::mouseClick(home()->findChild<QPushButton *>("logoutButton"), Qt::LeftButton); }
    // The settings page opened from the home window, and its logout button.
    void pressSettingsLogout()
    {
        // The settings page goes on top of the home page, so home() returns null from here on and
        // the button is looked up on the new top page.
        home()->showSettings();
        auto *settings = qobject_cast<SettingsScreen *>(navigator()->topPage());
        QTest::mouseClick(settings->findChild<QPushButton *>("settingsLogoutButton"), Qt::LeftButton);
    }
};

// A secret store whose read answers only when the test opens it, as a
// keyring does while its unlock prompt is open.
class GatedSecretStore : public QObject, public SecretStore
{
    Q_OBJECT
public:
    QHash<QString, QString> data;
    bool open = false;

    QCoro::Task<ReadResult> read(QString key) override
    {
        // A read started after the gate has opened answers at once; an earlier one stays suspended
        // until the signal.
        if (!open)
            co_await qCoro(this, &GatedSecretStore::opened);
        // A key that is not stored still gets an answer, with an empty optional in place of the
        // value.
        co_return ReadResult{true, data.contains(key) ? std::optional<QString>(data.value(key)) : std::nullopt};
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        data.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override
    {
        data.remove(key);
        co_return true;
    }
    void openGate()
    {
        // Set before the signal, because a resumed reader may ask for another key straight away
        // and would otherwise wait for a signal that is not sent again.
        open = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

} // namespace

class TestLogoutFlow : public QObject
{
    Q_OBJECT
private:
    TestServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        // Large enough to tell 500 ms from 2 s apart, also on a loaded machine.
        TimeScale::setScaleForTesting(0.4);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    }
    void init() { m_server.reset(); }
    // The replacement operations capture locals of their test by reference, so none may stay
    // installed for the next test. QtTest calls this after a failed check too.
    void cleanup() { LogoutDialog::setLogoutOperationForTesting({}); }

    void loginStateWaitsForTheSecretStore()
    {
        HomeRig rig(m_server.baseUrl());
        rig.registerOnServer(m_server);
        // Dereferencing relies on the registration just above having stored a token in the
        // preferences.
        const QString token = *rig.prefs.getString(QStringLiteral("auth_token"));
        // The same preferences, with the token in a keyring that is still locked.
        auto gated = std::make_unique<GatedSecretStore>();
        // Stays valid after the move below, which hands over ownership but leaves the object in
        // place.
        GatedSecretStore *keyring = gated.get();
        keyring->data.insert(QStringLiteral("auth_token"), token);
        // With the plain copy gone, the login found at the end can only come from the keyring.
        rig.prefs.remove(QStringLiteral("auth_token"));
        PreferencesStore prefs(rig.prefs.filePath(), std::move(gated));
        // Kept as a pending task and not waited for: it cannot finish until the gate opens further
        // down, so waiting here would hang the test.
        QCoro::Task<> reading = prefs.initialize();
        AuthProvider auth({&prefs, nullptr, rig.socket.get(), rig.refresh.get(), &rig.authLifecycle, rig.apiBase(),
                           &rig.platform, &rig.http});
        // Still loading (the splash) while the keyring is locked, however long.
        QVERIFY(!QTest::qWaitFor([&] { return !auth.isLoading(); }, 300));
        keyring->openGate();
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isLoading(), 10000);
        QVERIFY(auth.isLoggedIn());
        auth.dispose();
    }

    void cancelOrOutsideDoesNothing()
    {
        RoutedHome h(m_server.baseUrl(), true);
        QVERIFY(h.start());
        int calls = 0;
        LogoutDialog::setLogoutOperationForTesting([&](AuthProvider *) -> QCoro::Task<bool> {
            ++calls;
            co_return true;
        });
        h.pressLogout();
        ModernDialogWidget *confirm = h.topConfirm();
        QVERIFY(confirm);
        QCOMPARE(confirm->findChild<QLabel *>("dialogTitle")->text(), AppLocalizations::of().logout());
        QVERIFY(!confirm->confirmButton()->isDestructive());
        QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
        QVERIFY(h.dialogs().isEmpty());
        h.pressLogout();
        // A click outside the dialog has to count as cancel, so the operation's counter stays at
        // zero for both ways out.
        clickBarrier(h.dialogs().last());
        QTest::qWait(50);
        QVERIFY(h.dialogs().isEmpty());
        QCOMPARE(calls, 0);
        QVERIFY(h.home());
    }

    void successShowsGreenThenGoesToLogin()
    {
        RoutedHome h(m_server.baseUrl(), true);
        QVERIFY(h.start());
        // A logout that clears the state while loading holds the redirect, so
        // that the flow's own steps show.
        QPointer<DialogRoute> busy;
        LogoutDialog::setLogoutOperationForTesting([&](AuthProvider *) -> QCoro::Task<bool> {
            // The loading dialog is the only one open while the operation runs. value(0) gives
            // null instead of failing if there is none, and the wait for busy then reports it.
            busy = h.dialogs().value(0);
            h.driven->set(true, false);
            co_await TimeScale::sleep(std::chrono::milliseconds(100));
            co_return true;
        });
        h.pressLogout();
        QTest::mouseClick(h.topConfirm()->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(busy);
        QCOMPARE(qobject_cast<LoadingDialogWidget *>(busy->content())->message(), AppLocalizations::of().loggingOut());
        // The dialog may be closed but not yet deleted, or already deleted, which empties the
        // pointer; either one counts as gone.
        QTRY_VERIFY(!busy || !busy->isOpen());
        const QString success = AppLocalizations::of().logoutSuccess();
        QCOMPARE(h.rig.window->snacks->currentText(), success);
        QVERIFY(h.snackStyle().contains(QStringLiteral("rgba(16, 185, 129")));
        // The bar is up while the home page is still there, so the message comes before the change
        // of page.
        QVERIFY(h.home());
        // 500 ms after the bar, the registration page, with no dialog left.
        QTRY_COMPARE(h.router->location(), QStringLiteral("/login"));
        const qint64 shown = h.shownAt.value(success);
        // At this scale the redirect must come between 188 ms and 800 ms after the bar. The upper
        // bound tells the 500 ms pause from one of 2 s.
        QVERIFY(h.loginAt - shown >= atLeast(500));
        QVERIFY(h.loginAt - shown < TimeScale::scaledMs(2000));
        QVERIFY(qobject_cast<LoginScreen *>(h.navigator()->topPage()));
        QVERIFY(h.dialogs().isEmpty());
        // The green bar lasts 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(h.hiddenAt.contains(success), 2000);
        QVERIFY(h.hiddenAt.value(success) - shown >= atLeast(2000));
    }

    void failureAsksAgainAndForcedLogoutRemovesEverything()
    {
        RoutedHome h(m_server.baseUrl(), true);
        QVERIFY(h.start());
        int calls = 0;
        LogoutDialog::setLogoutOperationForTesting([&](AuthProvider *) -> QCoro::Task<bool> {
            ++calls;
            // Loading is left on, so the router does not redirect and the failure steps play out
            // over the home page.
            h.driven->set(true, false);
            co_return false;
        });
        h.pressLogout();
        QTest::mouseClick(h.topConfirm()->confirmButton(), Qt::LeftButton);
        const QString error = AppLocalizations::of().logoutError();
        QTRY_COMPARE(h.rig.window->snacks->currentText(), error);
        QVERIFY(h.dialogs().isEmpty());
        QVERIFY(h.snackStyle().contains(QStringLiteral("rgba(236, 68, 90")));

        // 2 s later: the failed-logout question; the bar lasts 3 s.
        QTRY_VERIFY_WITH_TIMEOUT(h.topConfirm(), 2000);
        // Read after the question was noticed, so the measured time can only be longer than the
        // real gap and the lower bound still holds.
        QVERIFY(h.clock.elapsed() - h.shownAt.value(error) >= atLeast(2000));
        QTRY_VERIFY_WITH_TIMEOUT(h.hiddenAt.contains(error), 2000);
        QVERIFY(h.hiddenAt.value(error) - h.shownAt.value(error) >= atLeast(3000));
        ModernDialogWidget *failed = h.topConfirm();
        QCOMPARE(failed->findChild<QLabel *>("dialogTitle")->text(), AppLocalizations::of().logoutFailed());
        QVERIFY(failed->confirmButton()->isDestructive());
        QCOMPARE(failed->findChild<IconBadge *>()->glyph(), AppIcon::errorOutline);

        // Retry opens the confirmation over it; a second failure stacks a
        // second question.
        QTest::mouseClick(failed->cancelButton(), Qt::LeftButton);
        QCOMPARE(h.dialogs().size(), 2);
        QTest::mouseClick(h.topConfirm()->confirmButton(), Qt::LeftButton);
        // The confirmation just clicked is also a second dialog different from the first question,
        // so only the title shows that the new failure has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(h.dialogs().size() == 2 && h.topConfirm() != failed
                                     && h.topConfirm()->findChild<QLabel *>("dialogTitle")->text()
                                            == AppLocalizations::of().logoutFailed(),
                                 3000);
        QCOMPARE(calls, 2);

        // Forced logout on the top one: the page and every dialog go.
        QTest::mouseClick(h.topConfirm()->confirmButton(), Qt::LeftButton);
        // Checked without waiting: the forced logout has to reach "/login" within the click
        // itself.
        QCOMPARE(h.router->location(), QStringLiteral("/login"));
        QVERIFY(h.dialogs().isEmpty());
        QVERIFY(qobject_cast<LoginScreen *>(h.navigator()->topPage()));
        // Still two, so the forced path does not run the logout operation again.
        QCOMPARE(calls, 2);
    }

    // From the home window's sidebar and from the settings page over it alike.
    void realLogoutEndsAtLoginWithNoDialogLeft_data()
    {
        QTest::addColumn<bool>("fromSettings");
        QTest::newRow("home window") << false;
        QTest::newRow("settings page") << true;
    }
    void realLogoutEndsAtLoginWithNoDialogLeft()
    {
        QFETCH(bool, fromSettings);
        RoutedHome h(m_server.baseUrl(), false);
        // Done before start(), because without a driven provider only a real registration lets the
        // router open the home page.
        h.rig.registerOnServer(m_server);
        QVERIFY(h.start());
        QVERIFY(h.rig.auth->isLoggedIn());
        if (fromSettings)
            h.pressSettingsLogout();
        else
            h.pressLogout();
        QTest::mouseClick(h.topConfirm()->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<LoginScreen *>(h.navigator()->topPage()));
        QCOMPARE(h.router->location(), QStringLiteral("/login"));
        QVERIFY(h.dialogs().isEmpty());
        QVERIFY(!h.rig.auth->isLoggedIn());
        // One click sends a single logout request, and the stored token is gone afterwards.
        QCOMPARE(m_server.requests(QStringLiteral("/api/device-auth/logout"), QStringLiteral("POST")).size(), 1);
        QCOMPARE(h.rig.prefs.getString(QStringLiteral("auth_token")), std::nullopt);
        // The flow's later steps found the home window gone.
        QTest::qWait(TimeScale::scaledMs(2500));
        QVERIFY(h.dialogs().isEmpty());
    }
};

// The include below brings in the moc output, needed because classes with Q_OBJECT are defined in
// this source file itself.
QTEST_MAIN(TestLogoutFlow)
#include "test_logout_flow.moc"
