/*
 * Drives the registration page against a local test server, checking both what the user sees and
 * which requests arrive. Each test builds its own rig, so window, page and login state start
 * fresh, while one server is shared and reset before each test. The registration tests first let
 * the login provider finish its startup load, then script the server's answer, and only then
 * click. In that order, any later busy or loading state belongs to the registration itself.
 */
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "home_rig.h"
#include "l10n/app_localizations.h"
#include "screens/start/login_screen.h"
#include "screens/start/splash_screen.h"
#include "support/test_server.h"
#include "utils/time_scale.h"
#include "widgets/app_logo.h"
#include "widgets/snack_bar_host.h"

namespace {

const QString kRegister = QStringLiteral("/api/device-auth/register");

// The registration page on its own window, with a real login holder.
struct LoginRig
{
    // Holds the login provider and the window, so both outlive a page that a test removes.
    HomeRig rig;
    LoginScreen *page = nullptr;

    explicit LoginRig(const QString &serverUrl) : rig(serverUrl)
    {
        FrontWindow &w = rig.openWindow();
        page = new LoginScreen(rig.auth.get());
        w.navigator->push(page);
    }
    // False if loading has not ended within the default wait of qWaitFor, so callers wrap it in
    // QVERIFY.
    bool settled() { return QTest::qWaitFor([this] { return !rig.auth->isLoading(); }); }
    QPushButton *button() const { return page->registerButton(); }
    QString buttonText() const { return page->findChild<QLabel *>("registerButtonLabel")->text(); }
};

} // namespace

class TestLoginScreen : public QObject
{
    Q_OBJECT
private:
    TestServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        // At this scale the 30 s request limit becomes 300 ms, which leaves room for the scripted
        // 100 ms delay.
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    }
    void init() { m_server.reset(); }

    void doubleClickRegistersOnce()
    {
        LoginRig l(m_server.baseUrl());
        QVERIFY(l.settled());
        // Slow, but within the request's limit (30 s, scaled).
        m_server.script(QJsonObject{{"method", "POST"}, {"path", kRegister}, {"action", "pass"}, {"delayMs", 100}});
        QTest::mouseClick(l.button(), Qt::LeftButton);
        // Busy at once: disabled, with the spinner and the busy text.
        QVERIFY(!l.button()->isEnabled());
        QVERIFY(l.page->isBusy());
        QCOMPARE(l.buttonText(), AppLocalizations::of().registering());
        // The click meets a disabled button, which Qt ignores. The direct call after it goes
        // around the button, so the page itself has to refuse a second run.
        QTest::mouseClick(l.button(), Qt::LeftButton);
        l.page->registerDevice();
        QTRY_VERIFY_WITH_TIMEOUT(!l.page->isBusy(), 10000);
        QCOMPARE(m_server.requests(kRegister, QStringLiteral("POST")).size(), 1);
        QVERIFY(l.rig.auth->isLoggedIn());
        QVERIFY(l.button()->isEnabled());
        QCOMPARE(l.buttonText(), AppLocalizations::of().registerDevice());
        QVERIFY(!l.rig.window->snacks->isShowing());
    }

    void failureShowsTheRedSnackAndReenables()
    {
        LoginRig l(m_server.baseUrl());
        QVERIFY(l.settled());
        m_server.script(QStringLiteral("POST"), kRegister, 500, QJsonValue(QStringLiteral("boom")));
        // Listens from before the click, so that a bar which comes and goes quickly is still
        // counted.
        SnackLog snacks(l.rig.window->snacks);
        QTest::mouseClick(l.button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!l.page->isBusy(), 10000);
        QCOMPARE(snacks.texts.size(), 1);
        const QString prefix = AppLocalizations::of().deviceRegistrationFailed() + QStringLiteral(": Exception: ");
        QVERIFY2(snacks.texts.first().startsWith(prefix), qPrintable(snacks.texts.first()));
        QVERIFY(l.rig.window->snacks->barWidget()->styleSheet().contains(QStringLiteral("rgba(239, 68, 68")));
        QVERIFY(l.button()->isEnabled());
        QVERIFY(!l.rig.auth->isLoggedIn());
        // The user may try again.
        m_server.clearScripts();
        QTest::mouseClick(l.button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(l.rig.auth->isLoggedIn(), 10000);
    }

    void pageRemovedMidRegistrationIsNeverTouched_data()
    {
        QTest::addColumn<int>("status");
        // Zero stands for no scripted error: the request passes through to the server after its
        // delay.
        QTest::newRow("success") << 0;
        QTest::newRow("failure") << 500;
    }
    void pageRemovedMidRegistrationIsNeverTouched()
    {
        QFETCH(int, status);
        LoginRig l(m_server.baseUrl());
        QVERIFY(l.settled());
        if (status)
            m_server.script(QJsonObject{{"method", "POST"}, {"path", kRegister}, {"status", status},
                                        {"body", "boom"}, {"delayMs", 100}});
        else
            m_server.script(QJsonObject{{"method", "POST"}, {"path", kRegister}, {"action", "pass"}, {"delayMs", 100}});
        QTest::mouseClick(l.button(), Qt::LeftButton);
        // Turns null when the page is destroyed. The check retries because deletion may wait for
        // the event loop.
        QPointer<LoginScreen> page(l.page);
        l.rig.window->navigator->removePage(page);
        QTRY_VERIFY(!page);
        // The provider outlives the page, so its loading flag tells when the abandoned request has
        // ended.
        QTRY_VERIFY_WITH_TIMEOUT(!l.rig.auth->isLoading(), 10000);
        // Gives code that resumes after the request time to run; a use of the deleted page or a
        // stray snack bar would show up here.
        QTest::qWait(50);
        QVERIFY(!l.rig.window->snacks->isShowing());
        QCOMPARE(m_server.requests(kRegister, QStringLiteral("POST")).size(), 1);
    }

    void entryAnimationsRunOnce()
    {
        LoginRig l(m_server.baseUrl());
        // The logo grows from 80 % of its size.
        QVERIFY(l.page->logo()->scale() < 0.85);
        QTRY_VERIFY(l.page->logo()->scale() > 0.85);
        auto *splash = new SplashScreen();
        l.rig.window->navigator->push(splash);
        QCOMPARE(splash->findChild<QLabel *>("splashTitle")->text(), AppLocalizations::of().appTitle());
        QCOMPARE(splash->findChild<QLabel *>("splashSlogan")->text(), AppLocalizations::of().appSlogan());
    }
};

QTEST_MAIN(TestLoginScreen)
#include "test_login_screen.moc"
