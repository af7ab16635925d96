/*
 * Tests AppRouter in two ways: its redirect and match functions are fed tables of locations, and a
 * live router is run against a Navigator. In the live tests, login state goes in through
 * DrivenAuth or a stored token, and the outcome is read from the router's location, the
 * navigator's pages and its open dialogs. Started bundles the service rig, navigator, login state
 * and router; its start() has to succeed before a test sets a login state of its own, or the
 * initial load would still be under way.
 */
#include <QLabel>
#include <QtTest>

#include "front/home_rig.h"
#include "l10n/app_localizations.h"
#include "providers/auth_provider.h"
#include "router/app_router.h"
#include "router/path_error_page.h"
#include "screens/groups/device_group_screen.h"
#include "screens/groups/qr_scan_screen.h"
#include "screens/home/home_screen.h"
#include "screens/start/login_screen.h"
#include "screens/start/splash_screen.h"
#include "utils/console.h"
#include "widgets/navigator.h"

namespace {

// Nothing answers at the server's address.
const QString kNoServer = QStringLiteral("http://127.0.0.1:9");

// The login state holder, driven by the test.
class DrivenAuth : public AuthProvider
{
public:
    using AuthProvider::AuthProvider;
    void set(bool loading, bool loggedIn)
    {
        // The login flag goes in before the loading flag, so whoever reacts to the end of loading
        // already finds the new login value. In the other order, set(false, true) could be seen as
        // loaded but logged out, which the redirect table answers with /login.
        setLoggedIn(loggedIn);
        setLoading(loading);
    }
    using AuthProvider::notifyListeners;
};

// A router on its own navigator with the rig's services, started and past
// its loading.
struct Started
{
    // Member order matters: auth is initialised from rig, and router takes the addresses of
    // navigator and auth. Destruction runs in reverse, so the router goes first, while everything
    // it points to still exists.
    HomeRig rig{kNoServer};
    Navigator navigator;
    DrivenAuth &auth = drivenBy(rig);
    AppRouter router{&navigator, &auth, [this] { return rig.homeServices(); }};

    static DrivenAuth &drivenBy(HomeRig &rig)
    {
        auto driven = std::make_unique<DrivenAuth>(rig.authServices());
        // The reference is taken before the move, which leaves driven empty. The object keeps its
        // address, so auth is good for as long as the rig keeps the object.
        DrivenAuth &auth = *driven;
        rig.makeProviders(std::move(driven));
        return auth;
    }
    bool start()
    {
        router.start();
        // Runs the event loop until loading ends or the default timeout passes, which is why
        // callers verify the result.
        return QTest::qWaitFor([this] { return !auth.isLoading(); });
    }
};

template <class T> bool topIs(Navigator &n)
{
    // An empty stack whose top page is null counts as no match too, since qobject_cast passes null
    // through.
    return qobject_cast<T *>(n.topPage()) != nullptr;
}

} // namespace

class TestRouter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }
    // The rows follow three rules. While loading, nothing moves, not even /login for a user
    // already logged in. Logged in, / and /login lead to /home and an unknown path stays, so that
    // the error page can show. Logged out, everything but /login leads to /login, unknown paths
    // included.
    void redirectTable_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("target"); // "" stays

        QTest::newRow("loading, splash") << "/" << true << false << "";
        QTest::newRow("loading, home") << "/home" << true << false << "";
        QTest::newRow("loading, logged in, login") << "/login" << true << true << "";
        QTest::newRow("in, splash") << "/" << false << true << "/home";
        QTest::newRow("in, login") << "/login" << false << true << "/home";
        QTest::newRow("in, home") << "/home" << false << true << "";
        QTest::newRow("in, scan") << "/home/scan" << false << true << "";
        QTest::newRow("in, unknown") << "/nowhere" << false << true << "";
        QTest::newRow("out, splash") << "/" << false << false << "/login";
        QTest::newRow("out, login") << "/login" << false << false << "";
        QTest::newRow("out, home") << "/home" << false << false << "/login";
        QTest::newRow("out, scan") << "/home/scan" << false << false << "/login";
        QTest::newRow("out, group") << "/home/device-group/g1" << false << false << "/login";
        QTest::newRow("out, unknown") << "/nowhere" << false << false << "/login";
    }
    void redirectTable()
    {
        QFETCH(QString, location);
        QFETCH(bool, loading);
        QFETCH(bool, loggedIn);
        QFETCH(QString, target);
        const std::optional<QString> r = AppRouter::redirect(location, loading, loggedIn);
        // No redirect comes back as an empty optional; the null string put in its place compares
        // equal to the row's "".
        QCOMPARE(r.value_or(QString()), target);
    }

    // A match is the chain from parent to page, so /home/scan lists /home first. The query and a
    // trailing slash do not count. A path that fits only in part, such as /home/scan/more, gives
    // an empty chain and not its parent's.
    void matchTable_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("groupId");
        QTest::newRow("root") << "/" << QStringList{"/"} << "";
        QTest::newRow("login with query") << "/login?from=x" << QStringList{"/login"} << "";
        QTest::newRow("home") << "/home" << QStringList{"/home"} << "";
        QTest::newRow("home slash") << "/home/" << QStringList{"/home"} << "";
        QTest::newRow("scan") << "/home/scan" << QStringList{"/home", "/home/scan"} << "";
        QTest::newRow("group") << "/home/device-group/g-1" << QStringList{"/home", "/home/device-group/:groupId"}
                               << "g-1";
        // For a/b c to come out as one id, the path has to be cut at its slashes before the
        // segments are decoded.
        QTest::newRow("group encoded") << "/home/device-group/a%2Fb%20c"
                                       << QStringList{"/home", "/home/device-group/:groupId"} << "a/b c";
        QTest::newRow("scan below") << "/home/scan/more" << QStringList{} << "";
        QTest::newRow("group without id") << "/home/device-group" << QStringList{} << "";
        QTest::newRow("unknown") << "/settings" << QStringList{} << "";
        QTest::newRow("no slash") << "home" << QStringList{} << "";
    }
    void matchTable()
    {
        QFETCH(QString, location);
        QFETCH(QStringList, patterns);
        QFETCH(QString, groupId);
        const QList<RouteMatch> m = AppRouter::match(location);
        QStringList got;
        for (const RouteMatch &r : m)
            got << r.pattern;
        QCOMPARE(got, patterns);
        // last() must not be called on an empty list, which is what the rows without a route give.
        if (!m.isEmpty())
            QCOMPARE(m.last().params.value(QStringLiteral("groupId")), groupId);
    }

    // The whole start: splash while loading, then the redirect.
    void startFollowsTheStoredToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("landing");
        QTest::newRow("no token") << "" << "/login";
        QTest::newRow("token") << "t0k3n" << "/home";
    }
    void startFollowsTheStoredToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, landing);
        HomeRig rig(kNoServer);
        // The token has to be stored before the providers are made, so that it is there whenever
        // the login state gets loaded.
        if (!token.isEmpty())
            rig.prefs.setString(QStringLiteral("auth_token"), token);
        rig.makeProviders();
        Navigator navigator;
        AppRouter router(&navigator, rig.auth.get(), [&rig] { return rig.homeServices(); });
        router.start();
        QCOMPARE(router.location(), QStringLiteral("/"));
        QVERIFY(topIs<SplashScreen>(navigator));
        QTRY_COMPARE(router.location(), landing);
        // The splash screen is replaced, not covered: one page is left.
        QCOMPARE(navigator.pages().size(), 1);
        if (token.isEmpty())
            QVERIFY(topIs<LoginScreen>(navigator));
        else
            QVERIFY(topIs<HomeScreen>(navigator));
    }

    void notificationsKeepThePagesThatStay()
    {
        Started s;
        QVERIFY(s.start());
        QCOMPARE(s.router.location(), QStringLiteral("/login"));

        s.auth.set(false, true);
        QCOMPARE(s.router.location(), QStringLiteral("/home"));
        // A QPointer, because logging out at the end must delete this screen and the pointer then
        // turns null by itself.
        QPointer<QWidget> homeScreen = s.navigator.topPage();
        QVERIFY(qobject_cast<HomeScreen *>(homeScreen));

        // A page and a dialog the home screen opened survive later notifications.
        auto *settings = new QLabel(QStringLiteral("settings"));
        s.navigator.push(settings);
        QPointer<DialogRoute> dialog = s.navigator.showDialog(new QLabel(QStringLiteral("dialog")));
        s.auth.notifyListeners();
        s.auth.set(true, true);
        s.auth.set(false, true);
        QCOMPARE(s.navigator.topPage(), settings);
        QVERIFY(dialog && dialog->isOpen());
        QCOMPARE(s.navigator.pages().first(), homeScreen.data());

        // Opening the scan route keeps the home screen beneath it.
        QStringList lines;
        Console::setSinkForTesting([&](const QString &l) { lines << l; });
        s.router.go(QStringLiteral("/home/scan"));
        Console::setSinkForTesting({});
        QCOMPARE(lines, QStringList{QStringLiteral("Build scanning page")});
        QVERIFY(topIs<QrScanScreen>(s.navigator));
        QCOMPARE(s.navigator.pages().first(), homeScreen.data());
        // One router page for each pattern in the chain of /home/scan, as in matchTable.
        QCOMPARE(s.router.pages().size(), 2);

        // Logging out replaces everything, dialogs included.
        QVariant closedWith = QStringLiteral("open");
        // closedWith begins as a valid string, so finding it invalid later proves both that the
        // handler ran and that the dialog closed without a result.
        dialog->onClosed(this, [&](const QVariant &r) { closedWith = r; });
        s.auth.set(false, false);
        QCOMPARE(s.router.location(), QStringLiteral("/login"));
        QVERIFY(!closedWith.isValid());
        QVERIFY(s.navigator.dialogs().isEmpty());
        QCOMPARE(s.navigator.pages().size(), 1);
        QVERIFY(topIs<LoginScreen>(s.navigator));
        QTRY_VERIFY(!homeScreen);
    }

    void loggedOutDeepLinksGoToLogin()
    {
        Started s;
        QVERIFY(s.start());
        s.router.go(QStringLiteral("/home/scan"));
        QCOMPARE(s.router.location(), QStringLiteral("/login"));
        QVERIFY(topIs<LoginScreen>(s.navigator));
    }

    void unknownPathShowsTheErrorPage()
    {
        Started s;
        QVERIFY(s.start());
        // Logging in comes first, since a logged-out user would be sent to /login instead of
        // seeing the error page.
        s.auth.set(false, true);
        s.router.go(QStringLiteral("/no/such/page"));
        QCOMPARE(s.router.location(), QStringLiteral("/no/such/page"));
        QVERIFY(topIs<PathErrorPage>(s.navigator));
        auto *text = s.navigator.topPage()->findChild<QLabel *>(QStringLiteral("pathErrorText"));
        QCOMPARE(text->text(), QStringLiteral("Path error: /no/such/page"));
        QCOMPARE(text->alignment(), Qt::AlignCenter);

        s.router.go(QStringLiteral("/home/device-group/g%207"));
        auto *group = qobject_cast<DeviceGroupScreen *>(s.navigator.topPage());
        QVERIFY(group);
        QCOMPARE(group->groupId(), QStringLiteral("g 7"));
        QCOMPARE(s.navigator.pages().size(), 2);

        // Closing the group page takes the s.router back to its parent.
        s.navigator.removePage(group);
        // The page was removed through the navigator and not by go(), so the router has to follow
        // the navigator here.
        QCOMPARE(s.router.location(), QStringLiteral("/home"));
    }
};

QTEST_MAIN(TestRouter)
#include "test_router.moc"
