/*
 * Drives the update dialog through a real window and navigator, with a fake URL opener in place of
 * the browser. Shown opens the dialog and records whether its task has ended and how often a retry
 * was asked for; the tests then click or press keys and watch those records, the open routes and
 * the opened addresses. The recurring contrast is between an optional update, which the user can
 * dismiss, and a forced one, which Escape and the update button leave open and retry closes.
 */
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "front_fixture.h"
#include "l10n/app_localizations.h"
#include "net/api_client.h"
#include "support/fake_platform_profile.h"
#include "support/fake_url_opener.h"
#include "utils/time_scale.h"
#include "widgets/force_update_dialog.h"

namespace {

VersionCheckResult result(bool forced, const QString &message = QStringLiteral("Fixes"),
                          const QString &url = QStringLiteral("https://parvela.app/download/2.0"))
{
    VersionCheckResult r;
    r.needsUpdate = true;
    r.isForceUpdate = forced;
    r.currentVersion = QStringLiteral("1.1.0");
    r.latestVersion = QStringLiteral("2.0.0");
    r.updateMessage = message;
    r.downloadUrl = url;
    return r;
}

// Holds one open dialog with its window. The members are initialised in declaration order, so
// window exists before page is pushed onto it. The coroutine and the retry callback keep a pointer
// to this object, so it must stay where it was built while the dialog is open.
struct Shown
{
    FrontWindow window;
    QWidget *page = window.pushPage(QStringLiteral("home"));
    int retries = 0;
    bool closed = false;
    QPointer<DialogRoute> route;
    ForceUpdateDialog *dialog = nullptr;

    Shown(VersionCheckResult r, AppVersionService &versions)
    {
        // The lambda captures nothing and takes all it needs as parameters, because parameters are
        // copied into the coroutine's frame while captures would die with the temporary lambda at
        // the end of this statement.
        [](Shown *s, VersionCheckResult v, AppVersionService *service) -> QCoro::Task<> {
            QCoro::Task<> shown =
                ForceUpdateDialogHelper::show(s->page, std::move(v), [s] { ++s->retries; }, *service);
            co_await shown;
            s->closed = true;
        }(this, std::move(r), &versions);
        // The dialog is already on the navigator here, since the task runs up to its first
        // suspension during the call. value(0) gives null instead of failing when there is no
        // dialog.
        route = window.navigator->dialogs().value(0);
        dialog = route ? qobject_cast<ForceUpdateDialog *>(route->content()) : nullptr;
    }
    int dialogCount() const { return int(window.navigator->dialogs().size()); }
};

} // namespace

class TestUpdateDialog : public QObject
{
    Q_OBJECT
private:
    // The opener, the HTTP client and the platform come before m_versions because it is built from
    // them; members are constructed in declaration order.
    FakeUrlOpener m_opener;
    ApiClient m_http;
    FakePlatformProfile m_platform;
    // Opens the update pages through the fake opener; nothing asks the server.
    AppVersionService m_versions{{QStringLiteral("http://127.0.0.1:9/api"), QStringLiteral("1.1.0"), QStringLiteral("1"),
                                  QStringLiteral("https://parvela.app/download")},
                                 m_http, m_platform, m_opener};

private Q_SLOTS:
    void initTestCase()
    {
        TimeScale::setScaleForTesting(0.01);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }
    void init()
    {
        m_opener.opened.clear();
        m_opener.systemRefuses = false;
    }

    void optionalAndForcedLooks()
    {
        const AppLocalizations t = AppLocalizations::of();
        Shown optional(result(false), m_versions);
        QVERIFY(optional.dialog);
        QCOMPARE(optional.dialog->findChild<QLabel *>("updateTitle")->text(), t.updateAvailable());
        QVERIFY(optional.dialog->laterButton());
        QVERIFY(!optional.dialog->findChild<QWidget *>("forceUpdateWarning"));
        QCOMPARE(optional.dialog->findChild<QLabel *>("latestVersionValue")->text(), QStringLiteral("2.0.0"));

        Shown forced(result(true, QString()), m_versions);
        QCOMPARE(forced.dialog->findChild<QLabel *>("updateTitle")->text(), t.forceUpdateRequired());
        QVERIFY(!forced.dialog->laterButton());
        QVERIFY(forced.dialog->findChild<QWidget *>("forceUpdateWarning"));
        // An empty message shows no description block.
        QVERIFY(!forced.dialog->findChild<QWidget *>("updateDescription"));
        QVERIFY(optional.dialog->findChild<QWidget *>("updateDescription"));
    }

    void escapeAndOutsideClick_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::newRow("optional") << false;
        QTest::newRow("forced") << true;
    }
    void escapeAndOutsideClick()
    {
        QFETCH(bool, forced);
        Shown s(result(forced), m_versions);
        // A click outside closes neither kind. Escape does tell them apart: the optional dialog
        // closes and its task ends, the forced one stays open with closed still false.
        clickBarrier(s.route);
        QVERIFY(s.route && s.route->isOpen());
        QTest::keyClick(s.dialog->updateButton(), Qt::Key_Escape);
        QCOMPARE(bool(s.route && s.route->isOpen()), forced);
        QTRY_COMPARE(s.closed, !forced);
        QCOMPARE(s.retries, 0);
    }

    void laterAndRetry()
    {
        Shown later(result(false), m_versions);
        QTest::mouseClick(later.dialog->laterButton(), Qt::LeftButton);
        QTRY_VERIFY(later.closed);
        QCOMPARE(later.retries, 0);

        // Retry closes even a forced dialog, then runs the check again.
        Shown retry(result(true), m_versions);
        QTest::mouseClick(retry.dialog->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(retry.closed);
        QCOMPARE(retry.retries, 1);
    }

    void updateNowOpensThePage_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::newRow("optional closes") << false;
        QTest::newRow("forced stays") << true;
    }
    void updateNowOpensThePage()
    {
        QFETCH(bool, forced);
        Shown s(result(forced), m_versions);
        QTest::mouseClick(s.dialog->updateButton(), Qt::LeftButton);
        QCOMPARE(m_opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://parvela.app/download/2.0"))});
        QTRY_COMPARE(bool(s.route && s.route->isOpen()), forced);
        // The progress dialog is gone either way.
        QCOMPARE(s.dialogCount(), forced ? 1 : 0);
    }

    void pageThatCannotOpenShowsTheErrorDialog()
    {
        m_opener.systemRefuses = true;
        Shown s(result(true), m_versions);
        QTest::mouseClick(s.dialog->updateButton(), Qt::LeftButton);
        // The forced dialog stays underneath, so the error dialog makes two, and it is the last in
        // the list because it was opened last.
        QTRY_COMPARE(s.dialogCount(), 2);
        DialogRoute *error = s.window.navigator->dialogs().last();
        QCOMPARE(error->content()->objectName(), QStringLiteral("updateErrorDialog"));
        QVERIFY(s.route && s.route->isOpen());

        // Retry closes the error dialog and tries again; it fails again.
        QTest::mouseClick(error->content()->findChild<QPushButton *>("updateErrorRetry"), Qt::LeftButton);
        QTRY_COMPARE(s.dialogCount(), 2);
        QCOMPARE(s.window.navigator->dialogs().last()->content()->objectName(), QStringLiteral("updateErrorDialog"));

        // Now the page opens: the forced dialog stays, alone.
        m_opener.systemRefuses = false;
        QTest::mouseClick(s.window.navigator->dialogs().last()->content()->findChild<QPushButton *>("updateErrorRetry"),
                          Qt::LeftButton);
        QTRY_COMPARE(s.dialogCount(), 1);
        QVERIFY(s.route && s.route->isOpen());
        // Two attempts were refused and one succeeded, so the opener's list holds one address:
        // refused ones are not recorded.
        QCOMPARE(m_opener.opened.size(), 1);

        // Cancel, or a click outside, closes the error dialog alone.
        m_opener.systemRefuses = true;
        QTest::mouseClick(s.dialog->updateButton(), Qt::LeftButton);
        QTRY_COMPARE(s.dialogCount(), 2);
        clickBarrier(s.window.navigator->dialogs().last());
        QTRY_COMPARE(s.dialogCount(), 1);
    }

    void noNavigatorCompletesAtOnce()
    {
        QWidget loose;
        bool done = false;
        // No event loop runs between this call and the check, so show must complete within the
        // call when the widget has no navigator. The empty retry callback is not needed on that
        // path.
        [](QWidget *w, bool *d, AppVersionService *service) -> QCoro::Task<> {
            QCoro::Task<> shown = ForceUpdateDialogHelper::show(w, result(true), {}, *service);
            co_await shown;
            *d = true;
        }(&loose, &done, &m_versions);
        QVERIFY(done);
    }
};

QTEST_MAIN(TestUpdateDialog)
#include "test_update_dialog.moc"
