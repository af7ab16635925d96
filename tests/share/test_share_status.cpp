// The share status screen: which reports settle it, when it asks the channel
// to finish, and that a redirect leaves it in place.
#include <QtTest>

#include <QCoro/QCoroSignal>
#include <QLabel>

#include "app/background_init.h"
#include "fake_share_channel.h"
#include "l10n/app_localizations.h"
#include "router/app_router.h"
#include "screens/share/share_status_screen_simple.h"
#include "screens/start/login_screen.h"
#include "share/share_status_screen_simple_state.h"
#include "support/temp_home.h"
#include "utils/console.h"
#include "widgets/navigator.h"

namespace {

// A sender the test finishes by hand.
class ManualRun : public QObject
{
    Q_OBJECT
public:
    // Empty until run() has stored the screen's callback, so tests wait for started before they
    // report through it.
    ShareProgressCallback progress;
    std::optional<bool> result;
    bool started = false;

    // The lambda keeps a bare pointer to this object, so tests declare the run before the screen
    // and it is destroyed after it.
    ShareStatusServices::Runner runner()
    {
        return [this](ShareProgressCallback p) { return run(std::move(p)); };
    }
    void finish(bool value)
    {
        // The result is stored before the signal, because the emit may resume run() right there
        // and run() reads it on waking.
        result = value;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    QCoro::Task<bool> run(ShareProgressCallback p)
    {
        progress = std::move(p);
        started = true;
        // If finish() came first, its signal is already past and waiting for it would never end;
        // the stored result is returned directly.
        if (!result)
            co_await qCoro(this, &ManualRun::finished);
        co_return *result;
    }
};

} // namespace

// Each test drives a real screen or router with a hand-operated sender and a fake channel, then
// reads the screen's state and the recorded channel calls.
class TestShareStatus : public QObject
{
    Q_OBJECT
    TempHome home;

private Q_SLOTS:
    void initTestCase()
    {
        TimeScale::setScaleForTesting(0.01);
        // The reports are matched by their wording and the result rows read localized texts, so
        // the language is fixed before any data function runs.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    void finalTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("final");
        QTest::addColumn<bool>("success");
        QTest::newRow("text sent") << "✅ Text sent successfully!" << true << true;
        QTest::newRow("all files") << "✅ All files sent successfully!" << true << true;
        // A report that isn't final leaves the outcome to the run's own result; success isn't
        // checked for such rows.
        QTest::newRow("some files") << "⚠️ Some files sent successfully" << false << false;
        QTest::newRow("one file") << "✅ File sent successfully!" << false << false;
        QTest::newRow("waiting") << "Waiting for server processing..." << false << false;
        // "All files sent" alone would point to an end, but the word about waiting takes
        // precedence.
        QTest::newRow("waiting beats final") << "All files sent - Waiting for server" << false << false;
        QTest::newRow("failed") << "❌ Share failed" << true << false;
        // Final and successful are separate questions: this title ends the share but isn't counted
        // as a success.
        QTest::newRow("files sent to") << "3 files sent to group" << true << false;
        QTest::newRow("zh all") << "✅ 所有文件发送完成" << true << true;
        QTest::newRow("zh partial") << "⚠️ 部分文件发送完成" << true << false;
        QTest::newRow("zh one file") << "✅ 文件发送成功！" << true << true;
        // A numbered file is one step of a list, so it doesn't settle the share, while the same
        // wording without a number in the row above does.
        QTest::newRow("zh nth file") << "✅ 第2个文件发送成功！" << false << false;
        QTest::newRow("zh waiting") << "等待服务器处理" << false << false;
        QTest::newRow("final without check") << "Text sent successfully" << true << false;
    }
    void finalTitles()
    {
        QFETCH(QString, title);
        QFETCH(bool, final);
        QFETCH(bool, success);
        QCOMPARE(ShareStatusScreenSimpleState::isFinalTitle(title), final);
        if (final)
            QCOMPARE(ShareStatusScreenSimpleState::isSuccessTitle(title), success);
    }

    void aTextShareFinishesOnceFiveSecondsLater()
    {
        ManualRun run;
        FakeShareChannel channel;
        ShareStatusScreenSimple screen(ShareStatusServices{run.runner(), &channel});
        QCOMPARE(screen.state()->statusTitle(), QStringLiteral("正在处理分享..."));
        QVERIFY(screen.state()->isRotating());
        QTRY_VERIFY(run.started);
        // The fixed first title gives way to a localized one by the time the sender runs.
        QCOMPARE(screen.state()->statusTitle(), AppLocalizations::of().preparingToSendFiles());

        run.progress(QStringLiteral("Sending message..."), QStringLiteral("Uploading text content"));
        QVERIFY(!screen.state()->isCompleted());
        run.progress(QStringLiteral("✅ Text sent successfully!"), QStringLiteral("Content sent to group"));
        // A final report settles the screen within the call itself, so no waiting is needed here.
        QVERIFY(screen.state()->isCompleted());
        QVERIFY(screen.state()->isSuccess());
        QVERIFY(!screen.state()->isRotating());
        QVERIFY(channel.calls.isEmpty());
        QElapsedTimer clock;
        clock.start();
        // The run's own result changes nothing once a report settled it.
        run.finish(true);
        // Had the result been applied as well, these labels would show the general success texts
        // that theResultSettlesWhatReportsDidNot expects.
        QCOMPARE(screen.titleLabel()->text(), QStringLiteral("✅ Text sent successfully!"));
        QCOMPARE(screen.detailLabel()->text(), QStringLiteral("Content sent to group"));
        QTRY_COMPARE(channel.calls, QStringList{"finishShare"});
        // 5000 ms scale to about 50, and nine tenths of that is 45. The margin allows for the
        // clock starting after the report and for coarse Qt timers firing slightly early.
        QVERIFY(clock.elapsed() >= TimeScale::scaledMs(5000) * 9 / 10);
        // Waiting past the five-second delay once more would reveal a second finishShare.
        QTest::qWait(TimeScale::scaledMs(6000));
        QCOMPARE(channel.calls, QStringList{"finishShare"});
    }

    void theResultSettlesWhatReportsDidNot_data()
    {
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("one file sent") << true << AppLocalizations::of().shareSuccess()
                                       << AppLocalizations::of().contentSentToGroup();
        QTest::newRow("a list with a failure") << false << AppLocalizations::of().shareFailed()
                                               << AppLocalizations::of().pleaseTryAgainLater();
    }
    void theResultSettlesWhatReportsDidNot()
    {
        QFETCH(bool, result);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        ManualRun run;
        FakeShareChannel channel;
        ShareStatusScreenSimple screen(ShareStatusServices{run.runner(), &channel});
        QTRY_VERIFY(run.started);
        // Neither title is final in finalTitles, so the screen must stay open until the run
        // returns its result, which then replaces title and detail.
        run.progress(result ? QStringLiteral("✅ File sent successfully!") : QStringLiteral("⚠️ Some files sent successfully"),
                     QStringLiteral("x"));
        QVERIFY(!screen.state()->isCompleted());
        run.finish(result);
        QTRY_VERIFY(screen.state()->isCompleted());
        QCOMPARE(screen.state()->isSuccess(), result);
        QCOMPARE(screen.titleLabel()->text(), title);
        QCOMPARE(screen.detailLabel()->text(), detail);
        QTRY_COMPARE(channel.calls, QStringList{"finishShare"});
    }

    void closedBeforeTheOutcomeFinishesNothing()
    {
        ManualRun run;
        FakeShareChannel channel;
        Navigator navigator;
        auto *screen = new ShareStatusScreenSimple(ShareStatusServices{run.runner(), &channel});
        navigator.push(screen);
        // The QPointer turns null if the state is deleted along with its page, so the check below
        // accepts a deleted state or one that is no longer shown.
        QPointer<ShareStatusScreenSimpleState> state = screen->state();
        QTRY_VERIFY(run.started);
        navigator.removePage(screen);
        QVERIFY(!state || !state->isShown());
        // The sender can't know that the page is gone, so a late report and a late result must
        // both pass without effect.
        run.progress(QStringLiteral("✅ Text sent successfully!"), QStringLiteral("late"));
        run.finish(true);
        // 8000 ms scaled is longer than the five-second delay, so a wrongly started timer would
        // have fired by now.
        QTest::qWait(TimeScale::scaledMs(8000));
        QVERIFY(channel.calls.isEmpty());
    }

    void aShareStartKeepsTheStatusScreenOverRedirects()
    {
        Navigator navigator;
        AppRouter router(&navigator, nullptr, {});
        router.start(QStringLiteral("/"));
        FakeShareChannel channel;
        channel.answers[QStringLiteral("isShareIntent")] = true;
        QPointer<QWidget> status;
        QCoro::waitFor(checkShareIntentImmediately(ShareIntentCheck{&channel, [&status] {
                                                                        status = new QWidget();
                                                                        return status.data();
                                                                    }}));
        QVERIFY(status);
        QCOMPARE(navigator.topPage(), status.data());
        // The status screen is the single page at this point; the start route hasn't left one
        // beneath it.
        QCOMPARE(navigator.pages().size(), 1);
        // A redirect builds its page beneath the status screen.
        router.go(QStringLiteral("/login"));
        QCOMPARE(navigator.pages().size(), 2);
        QCOMPARE(navigator.topPage(), status.data());
        QVERIFY(qobject_cast<LoginScreen *>(navigator.pages().first()));
        // A second redirect swaps the page below instead of stacking another, so the count stays
        // at 2.
        router.go(QStringLiteral("/"));
        QCOMPARE(navigator.topPage(), status.data());
        QCOMPARE(navigator.pages().size(), 2);

        // No share: nothing changes.
        channel.answers[QStringLiteral("isShareIntent")] = QJsonValue();
        // The null answer counts as no share. If the builder's widget were pushed all the same,
        // there would be 3 pages.
        QCoro::waitFor(checkShareIntentImmediately(ShareIntentCheck{&channel, [] { return new QWidget(); }}));
        QCOMPARE(navigator.pages().size(), 2);
    }
};

// Real widgets are built here, so these tests need a full GUI application, unlike the other two
// suites.
QTEST_MAIN(TestShareStatus)
#include "test_share_status.moc"
