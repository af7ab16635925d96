/*
 * Runs the application's start-up pieces inside one Qt Test process and judges them mostly by the
 * console lines they print. A local test server, a listening socket and a temporary home take the
 * place of the outside world, and initTestCase has to put them in place before a test makes a
 * process-wide service. Those services, the preferences and the time scale are shared by the tests
 * that follow, so a test that changes them puts them back. Windows are made inside a test and end
 * with it, which lets later tests begin without a root navigator.
 */
#include <QCoro/QCoroTask>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include "l10n/app_localizations.h"
#include <stdexcept>

#include "app/app_instances.h"
#include "app/app_roots.h"
#include "app/background_init.h"
#include "app/error_filters.h"
#include "app/my_app.h"
#include "app/parvela_application.h"
#include "app/root_objects.h"
#include "config/app_config.h"
#include "config/debug_config.h"
#include "memory/memory_provider.h"
#include "platform/app_lifecycle.h"
#include "platform/atomic_file.h"
#include "platform/preferences_store.h"
#include "platform/video_thumbnailer.h"
#include "providers/auth_provider.h"
#include "providers/group_provider.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/websocket_manager.h"
#include "router/app_router.h"
#include "screens/start/login_screen.h"
#include "share/system_share_service.h"
#include "share/fake_share_channel.h"
#include "storage/thumbnail_cache.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/force_update_dialog.h"
#include "widgets/navigator.h"
#include "widgets/safe_view.h"

using namespace std::chrono_literals;

namespace {

// Collects the console lines for as long as it lives.
struct ConsoleCapture
{
    QStringList lines;
    ConsoleCapture()
    {
        // The sink keeps this object's address, so a capture must stay where it was made and not
        // be copied.
        Console::setSinkForTesting([this](const QString &l) { lines << l; });
    }
    // An empty sink is set, not the one before, so captures are not meant to be nested.
    ~ConsoleCapture() { Console::setSinkForTesting({}); }
};

// A version check's result that asks for an update.
VersionCheckResult updateTo(const QString &latest, bool forced)
{
    VersionCheckResult r;
    r.needsUpdate = true;
    r.isForceUpdate = forced;
    // The same version that the first row of updateDialogRetries has the server name as latest,
    // which then counts as up to date.
    r.currentVersion = QStringLiteral("1.1.0");
    r.latestVersion = latest;
    return r;
}

// The update dialogs open on the root navigator, the lowest first.
QList<ForceUpdateDialog *> updateDialogs()
{
    QList<ForceUpdateDialog *> out;
    // Without a root navigator the list stays empty, so this can be asked before a window exists.
    // A null route, or a dialog with other content, gives a null pointer here and is left out.
    if (Navigator *navigator = AppRouter::rootNavigator())
        for (DialogRoute *route : navigator->dialogs())
            if (auto *dialog = route ? qobject_cast<ForceUpdateDialog *>(route->content()) : nullptr)
                out << dialog;
    return out;
}

// A widget whose event handlers throw.
class Throwing : public QPushButton
{
public:
    // Raised before each throw, so a test can tell a handler that ran and threw from an event that
    // never arrived.
    int events = 0;

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        ++events;
        throw std::runtime_error("press failed");
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) {
            ++events;
            throw 17; // not even an exception class
        }
        // Mouse presses take this way too: the base class hands them to mousePressEvent, so a
        // press is counted there and not here.
        return QPushButton::event(e);
    }
};

// A holder that notes its disposal.
class NotedHolder : public QObject
{
public:
    // The log is borrowed and has to outlive the holder, since even the destructor writes to it.
    explicit NotedHolder(QStringList *log, QString name) : m_log(log), m_name(std::move(name)) {}
    // Not virtual and not part of QObject, so whoever disposes a holder must know its real type.
    // The separate "delete" line shows whether disposal came before deletion.
    void dispose() { *m_log << QStringLiteral("dispose ") + m_name; }
    ~NotedHolder() override { *m_log << QStringLiteral("delete ") + m_name; }

private:
    QStringList *m_log;
    QString m_name;
};

} // namespace

// Qt Test runs the private slots in the order they stand here, with initTestCase first and
// cleanupTestCase last; a slot ending in _data fills the rows for its namesake. One object serves
// the whole run, so its members carry over from test to test.
class TestAppShell : public QObject
{
    Q_OBJECT
    TestServer m_server;
    // Its connections are never read: that it listens is enough for a TCP connection to succeed,
    // which makes it a reachable target without a network.
    QTcpServer m_reachable;
    // The process's preferences for every start here: the process-wide
    // services made in one test are made on it and live on into the next.
    // HOME too: a start looks into the user's folders.
    TempHome m_home{TempHome::Home::temporary};
    // Declared after m_home, so it is destroyed before the folder that holds its file. It owns the
    // store; PreferencesStore is given just the raw pointer.
    std::unique_ptr<PreferencesStore> m_prefs;
    // Kept beyond their tests: a late answer still comes back to its channel.
    std::vector<std::unique_ptr<FakeShareChannel>> m_channels;

private Q_SLOTS:
    void initTestCase()
    {
        // A wait of one second becomes one millisecond, and a limit of 10 s becomes 10 ms.
        TimeScale::setScaleForTesting(0.001);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        // Every address the process-wide services use is this machine's own,
        // set before any of them is made.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        // Port 0 lets the system pick a free port, so the target below can be put together only
        // once this has succeeded.
        QVERIFY(m_reachable.listen(QHostAddress::LocalHost, 0));
        const QString target = QStringLiteral("127.0.0.1:%1").arg(m_reachable.serverPort());
        AppConfig::instance().serverBaseUrl = m_server.baseUrl();
        AppConfig::instance().reachabilityTargets = {target};
        AppConfig::instance().connectionCheckTargets = {target};
        m_prefs = std::make_unique<PreferencesStore>(m_home.path() + QStringLiteral("/prefs.json"));
        PreferencesStore::setInstance(m_prefs.get());
    }
    // Cleared while m_prefs still exists, so that no process-wide pointer is left to a store that
    // goes with the test object.
    void cleanupTestCase() { PreferencesStore::setInstance(nullptr); }

    void debugFilter_data()
    {
        // The rows pin down the filter's rule: a line needs a marker written exactly so, and must
        // hold none of the layout words in whatever case. "[ERROR] 12 PIXELS too wide" has its
        // marker and is still dropped for "PIXELS", while "[error] save failed" is dropped for its
        // lower-case marker.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("printed");
        QTest::newRow("error marker") << true << "[ERROR] save failed" << true;
        QTest::newRow("copy/paste marker") << true << "x [COPY/PASTE] pasted 2 files" << true;
        QTest::newRow("no marker") << true << "plain debug line" << false;
        QTest::newRow("lower-case marker") << true << "[error] save failed" << false;
        QTest::newRow("marker and overflowed") << true << "[ERROR] A RenderBox overflowed" << false;
        QTest::newRow("marker and pixels, any case") << true << "[ERROR] 12 PIXELS too wide" << false;
        QTest::newRow("marker and renderflex") << true << "[COPY/PASTE] RenderFlex issue" << false;
        QTest::newRow("marker and Overflow") << true << "[ERROR] bottom Overflow by 3" << false;
        QTest::newRow("empty") << true << "" << false;
        QTest::newRow("missing") << false << "" << false;
    }
    void debugFilter()
    {
        QFETCH(bool, present);
        QFETCH(QString, message);
        QFETCH(bool, printed);
        ConsoleCapture console;
        // A missing message goes in as nullopt, apart from the row with an empty string; both must
        // print nothing, not even an empty line.
        DebugConfig::filteredPrint(present ? std::optional<QString>(message) : std::nullopt);
        QCOMPARE(console.lines, printed ? QStringList{message} : QStringList{});
    }

    void qtMessagesGoThroughTheFilter()
    {
        ConsoleCapture console;
        const QtMessageHandler previous = qInstallMessageHandler(&ErrorFilters::messageHandler);
        // Severity does not count, only the text: this debug line passes, the warning lacks a
        // marker, and the critical line has one but speaks of an overflow.
        qDebug("[ERROR] kept as written");
        qWarning("QWidget::paintEngine: Should no longer be called");
        qCritical("[ERROR] layout overflowed");
        // Put back before the comparison, because QCOMPARE leaves the slot on failure and the
        // filter would then stay installed for the tests after it.
        qInstallMessageHandler(previous);
        QCOMPARE(console.lines, QStringList{QStringLiteral("[ERROR] kept as written")});
    }

    // Depends on the ParvelaApplication made in main: Qt itself does not catch what a handler
    // throws, so with a plain QApplication these exceptions would end the process.
    void exceptionInAnEventHandlerIsDropped()
    {
        ConsoleCapture console;
        Throwing widget;
        widget.resize(50, 50);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTest::mouseClick(&widget, Qt::LeftButton);
        // The event queue takes ownership of the event. The next call delivers it at once, so its
        // exception passes through the posted-event path and not through the click.
        QCoreApplication::postEvent(&widget, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&widget, QEvent::User);
        // A timer callback that throws, then work after it: the loop goes on.
        bool after = false;
        // The throwing timer is due first, so the second one can only fire if the event loop
        // survived the exception.
        QTimer::singleShot(0, &widget, [] { throw std::logic_error("timer failed"); });
        QTimer::singleShot(5, &widget, [&] { after = true; });
        QTRY_VERIFY(after);
        // One for the press and one for the posted event; the click's release adds nothing.
        QCOMPARE(widget.events, 2);
        // Dropped means silent as well: no line about the four... exceptions reaches the console.
        QVERIFY(console.lines.isEmpty());
    }

    void failingScreenShowsAnEmptyView()
    {
        QWidget parent;
        QWidget *view = SafeView::build([]() -> QWidget * { throw std::runtime_error("build failed"); }, &parent);
        QVERIFY(view);
        QCOMPARE(view->parentWidget(), &parent);
        // A largest size of 0 by 0 keeps the replacement view from taking up room in a layout.
        QCOMPARE(view->maximumSize(), QSize(0, 0));
        QVERIFY(view->children().isEmpty());
        auto *label = new QLabel(QStringLiteral("fine"));
        // When the builder succeeds, its own widget comes back and no wrapper around it, as the
        // pointers are compared.
        QCOMPARE(SafeView::build([label] { return label; }, &parent), label);
    }

    void rootObjectsAreMadeLazilyInOrder()
    {
        {
            RootObjects roots;
            provideRootObjects(roots);
            // The names are known from registration alone, in that order, before a single object
            // exists.
            QCOMPARE(roots.names(), (QStringList{"AuthProvider", "GroupProvider", "MemoryProvider",
                                                 "EnhancedSyncManager", "GroupSwitchSyncService", "WebSocketManager",
                                                 "SystemShareService"}));
            for (const QString &name : roots.names())
                QVERIFY2(!roots.isMade(name), qPrintable(name));
            QCOMPARE(roots.kind(QStringLiteral("GroupProvider")), RootObjects::Kind::Holder);
            QCOMPARE(roots.kind(QStringLiteral("SystemShareService")), RootObjects::Kind::Plain);

            // The plain objects are the process-wide instances.
            QCOMPARE(roots.get<SystemShareService>(), &AppInstances::share());
            QCOMPARE(roots.get<EnhancedSyncManager>(), &AppInstances::sync());
            GroupProvider *groups = roots.get<GroupProvider>();
            QVERIFY(groups);
            // A second request returns the object made by the first. The next check shows that
            // making one holder does not make the one registered after it.
            QCOMPARE(roots.get<GroupProvider>(), groups);
            QVERIFY(!roots.isMade(QStringLiteral("MemoryProvider")));
            QCOMPARE(roots.get<WebSocketManager>(), &AppInstances::connection());
        }
    }

    // The process's thumbnailer keeps its stills in the process's cache, wired
    // once: a later page leaves the wiring as it is.
    void stillsAreWiredOnce()
    {
        const QString video = m_home.path() + QStringLiteral("/wired.mp4");
        QFile file(video);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("v");
        file.close();
        // The file is written and closed before its key is taken, so this key and the one the
        // thumbnailer looks up describe the same finished file.
        const QString key = VideoThumbnailer::stillKey(QFileInfo(video));
        // Planted straight in the shared cache: the thumbnailer can know this still only if its
        // store is wired to that cache.
        ThumbnailCache::shared().insert(key, "kept still");
        RootObjects roots;
        provideRootObjects(roots);
        VideoThumbnailer *thumbnailer = screenServicesOf(roots).thumbnailer;
        QVERIFY(thumbnailer);
        QCOMPARE(screenServicesOf(roots).thumbnails, &ThumbnailCache::shared());
        QCOMPARE(thumbnailer->known(video), std::optional<QByteArray>("kept still"));

        // A store of the test's own in its place stays there through the next page.
        const auto rewire = qScopeGuard([thumbnailer] { ThumbnailCache::shared().keepStillsOf(*thumbnailer); });
        // Answers for every path, so the second lookup shows which store is in use: "kept still"
        // would mean that the next call of screenServicesOf had wired the cache again.
        thumbnailer->setStillStore({[](const QString &) { return std::optional<QByteArray>("the test's"); }, {}});
        QCOMPARE(screenServicesOf(roots).thumbnailer, thumbnailer);
        QCOMPARE(thumbnailer->known(video), std::optional<QByteArray>("the test's"));
        // The cache is the process's own and outlives this test, so the planted still is taken out
        // again.
        ThumbnailCache::shared().remove(key);
    }

    void rootDisposesOnlyItsHolders()
    {
        QStringList log;
        // Made and owned by the test; the root gets the pointer but must neither dispose nor
        // delete it.
        NotedHolder *plain = new NotedHolder(&log, QStringLiteral("plain"));
        {
            RootObjects roots;
            roots.provideHolder<NotedHolder>([&log] { return new NotedHolder(&log, QStringLiteral("outer")); });
            // Registered by name with a disposer of its own, which has to do both steps; the
            // holder above leaves them to provideHolder.
            roots.provide(QStringLiteral("Inner"), RootObjects::Kind::Holder,
                          [&log] { return new NotedHolder(&log, QStringLiteral("inner")); },
                          [](QObject *o) {
                              static_cast<NotedHolder *>(o)->dispose();
                              delete o;
                          });
            roots.provide(QStringLiteral("Plain"), RootObjects::Kind::Plain, [plain] { return plain; });
            // Made in the order plain, inner, outer, though registered outer, inner, plain. The
            // log below wants inner gone before outer, which is the reverse of registration and
            // not the reverse of making.
            roots.get(QStringLiteral("Plain"));
            roots.get(QStringLiteral("Inner"));
            roots.get<NotedHolder>();
        }
        QCOMPARE(log, (QStringList{"dispose inner", "delete inner", "dispose outer", "delete outer"}));
        // Deleted after the comparison, since its destructor adds a line to the log as well.
        delete plain;
    }

    // A start without credentials: the window, its holder and the start-up lines.
    void startWithoutCredentials()
    {
        ConsoleCapture console;
        {
            // Declared before the window, so the window is destroyed first and never outlives the
            // objects it uses.
            RootObjects roots;
            provideRootObjects(roots);
            MyApp app(&roots);
            QCOMPARE(app.windowTitle(), QStringLiteral("Parvela"));
            QCOMPARE(app.size(), QSize(1024, 700));
            // Opening the window needs the sign-in state and so makes this holder; the group
            // holder is still unmade at this point.
            QVERIFY(roots.isMade(QStringLiteral("AuthProvider")));
            QVERIFY(!roots.isMade(QStringLiteral("GroupProvider")));
            QCOMPARE(AppRouter::rootNavigator(), app.navigator());
            QCOMPARE(RootObjects::of(app.navigator()), &roots);

            // Runs the event loop until the task is done, so the two steps run one after the other
            // and their lines cannot mix.
            QCoro::waitFor(performBackgroundInitialization());
            QCoro::waitFor(checkShareIntentImmediately());
            // The login page may come a few turns of the event loop later, hence the repeated
            // check.
            QTRY_VERIFY(qobject_cast<LoginScreen *>(app.navigator()->topPage()));
        }
        // The start-up lines in their order (the services add lines of their own between them).
        const QStringList expected{
            "🚀 开始后台初始化服务...",
            "📱 获取设备信息...",
            "📝 未检测到登录状态，等待用户手动注册...",
            "📤 初始化系统分享服务...",
            "✅ 系统分享服务初始化完成",
            "🔍 [VERSION] 开始检查应用版本...",
            "⚠️ 缺少认证信息，跳过WebSocket初始化和消息同步",
            "🧹 开始执行应用启动维护...",
            "🎉 后台初始化完成",
            "🔍 立即检查分享Intent...",
            "🔍 立即分享Intent检查结果: false",
            "❌ 未检测到分享Intent，继续正常流程",
        };
        qsizetype at = 0;
        for (const QString &line : expected) {
            // Searching on from the last match is what proves the order: a line found at 4 makes
            // the next search begin at 4. A miss gives -1, and the check below stops the test
            // before that is used as a start.
            at = console.lines.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(line));
        }
        QVERIFY(!m_prefs->contains(QStringLiteral("last_app_version")));
    }

    // The share check's lines: a share with no screen to show it on, a
    // channel that does not answer in time, and one that fails, whose error
    // comes with the stack that caught it.
    void shareCheckLines_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QStringList>("lines"); // "…" at the end: the line goes on
        // Built with the same text function as the application's errors, so a change in their
        // wording does not break the row.
        const QString failed = QStringLiteral("❌ 立即检查分享Intent失败: ")
                               + AppError::textOf(AppError(QStringLiteral("channel failed: isShareIntent")));
        QTest::newRow("a share, no navigator")
            << "share" << QStringList{"🔍 立即检查分享Intent...", "🔍 立即分享Intent检查结果: true",
                                      "✅ 检测到分享Intent，立即导航到分享处理界面",
                                      "❌ 无法获取导航上下文，分享Intent处理失败"};
        QTest::newRow("no answer within 5 s")
            << "late" << QStringList{"🔍 立即检查分享Intent...", "❌ 检查分享Intent超时",
                                     "🔍 立即分享Intent检查结果: false", "❌ 未检测到分享Intent，继续正常流程"};
        QTest::newRow("the channel fails")
            << "failing" << QStringList{"🔍 立即检查分享Intent...", failed, "❌ 错误堆栈: #0 …"};
    }
    void shareCheckLines()
    {
        QFETCH(QString, channel);
        QFETCH(QStringList, lines);
        // The expected lines of the first row include the missing navigator, so a window left over
        // from an earlier test would change the outcome.
        QVERIFY(!AppRouter::rootNavigator());
        // The vector may move its pointers as it grows, but the channels themselves stay put, so
        // this raw pointer remains good.
        FakeShareChannel *share = m_channels.emplace_back(std::make_unique<FakeShareChannel>()).get();
        // The answer is true in every row, so the "false" line of the late row can only come from
        // the time limit and not from the channel.
        share->answers[QStringLiteral("isShareIntent")] = true;
        if (channel == QLatin1String("late"))
            share->delays[QStringLiteral("isShareIntent")] = 60s;
        if (channel == QLatin1String("failing"))
            share->failing << QStringLiteral("isShareIntent");
        ConsoleCapture console;
        QCoro::waitFor(checkShareIntentImmediately(ShareIntentCheck{share, [] { return new QWidget(); }}));
        // Earlier tests' services may still print lines of their own.
        QStringList shown;
        for (const QString &line : std::as_const(console.lines))
            if (line.contains(QStringLiteral("分享Intent")) || line.contains(QStringLiteral("错误堆栈")))
                shown << line;
        // Compared first, so that the loop below can index both lists with the same number.
        QCOMPARE(shown.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).endsWith(u'…')) {
                // "❌ 错误堆栈: #0 …" loses its last character, and the printed line must begin with
                // the rest and go on beyond it: a stack without a first frame's text fails.
                const QString start = lines.at(i).chopped(1);
                QVERIFY2(shown.at(i).startsWith(start) && shown.at(i).size() > start.size(), qPrintable(shown.at(i)));
            } else {
                QCOMPARE(shown.at(i), lines.at(i));
            }
        }
    }

    // The update dialog waits for a navigator, one second at a time; its retry
    // checks again and shows a new dialog only while an update is still needed.
    void updateDialogRetries_data()
    {
        QTest::addColumn<int>("secondsWithoutNavigator");
        QTest::addColumn<QJsonObject>("recheck"); // the version check's reply to the retry
        QTest::addColumn<QString>("newLatest");   // the new dialog's version; empty: no new dialog
        QTest::addColumn<bool>("newForced");
        // Zero means that the window exists before the dialog is asked for. The reply names the
        // running version, so the retry must end without a new dialog.
        QTest::newRow("navigator there, now current")
            << 0 << QJsonObject{{"body", QJsonObject{{"latest_version", "1.1.0"}}}} << QString() << false;
        QTest::newRow("navigator after one second, still forced")
            << 1 << QJsonObject{{"body", QJsonObject{{"latest_version", "2.1.0"}, {"force_update", true}}}}
            << QStringLiteral("2.1.0") << true;
        // The reply has no force_update, and the new dialog must therefore be optional.
        QTest::newRow("navigator after three seconds, now optional")
            << 3 << QJsonObject{{"body", QJsonObject{{"latest_version", "2.1.0"}}}} << QStringLiteral("2.1.0")
            << false;
        // A refused check counts as no update: this row expects the same "up to date" line as the
        // first one.
        QTest::newRow("check refused on retry") << 1 << QJsonObject{{"status", 503}} << QString() << false;
    }
    void updateDialogRetries()
    {
        QFETCH(int, secondsWithoutNavigator);
        QFETCH(QJsonObject, recheck);
        QFETCH(QString, newLatest);
        QFETCH(bool, newForced);
        const QString waiting = QStringLiteral("❌ [VERSION] 无法获取导航上下文，延迟显示对话框...");
        const QString showing = QStringLiteral("🚀 [VERSION] 准备显示强制升级对话框...");
        // Forgets requests from earlier rows, so that the count of version checks at the end
        // covers this row alone.
        m_server.reset();
        ConsoleCapture console;
        RootObjects roots;
        provideRootObjects(roots);
        std::unique_ptr<MyApp> app;
        if (secondsWithoutNavigator == 0)
            app = std::make_unique<MyApp>(&roots);
        QVERIFY(updateDialogs().isEmpty());

        showForceUpdateDialog(updateTo(QStringLiteral("2.0.0"), true));
        if (!app) {
            // One turn of the loop at a time, so that the window comes right
            // after the retry that is meant, with no event handled in between.
            QDeadlineTimer deadline(10000);
            // Fires in real time, unscaled: without it WaitForMoreEvents could sleep on and the
            // deadline would never be looked at.
            QTimer wake; // so that a turn ends even when no retry comes
            wake.start(100);
            while (console.lines.count(waiting) < secondsWithoutNavigator && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // For a row of 3 the loop stops right after the third waiting line, and the window
            // made next is there for the following attempt. A fourth line would mean that an
            // attempt had slipped in between.
            QCOMPARE(console.lines.count(waiting), secondsWithoutNavigator);
            app = std::make_unique<MyApp>(&roots);
        }
        QTRY_COMPARE(updateDialogs().size(), 1);
        QCOMPARE(console.lines.count(waiting), secondsWithoutNavigator);
        QCOMPARE(console.lines.count(showing), 1);
        ForceUpdateDialog *first = updateDialogs().at(0);
        QCOMPARE(first->result().latestVersion, QStringLiteral("2.0.0"));
        // A guarded pointer, since closing may delete the route; it then reads as null, which the
        // check after the click takes as closed.
        QPointer<DialogRoute> firstRoute = AppRouter::rootNavigator()->dialogs().at(0);

        // The rows give just the reply; the request it answers is the same for all and is added to
        // this row's own copy. It has to be with the server before the click sends the check.
        recheck.insert("method", "GET");
        recheck.insert("path", "/api/app/version-check");
        m_server.script(recheck);
        // The renewed check's 10 s limit, scaled as the waits above are,
        // would be 10 ms: a busy machine's round trip can take longer.
        TimeScale::setScaleForTesting(1.0);
        // Also runs when a check fails and leaves the slot early; otherwise the later tests would
        // wait in full seconds.
        const auto rescale = qScopeGuard([] { TimeScale::setScaleForTesting(0.001); });
        QTest::mouseClick(first->retryButton(), Qt::LeftButton);
        // Closed before the renewed check has answered.
        QVERIFY(!firstRoute || !firstRoute->isOpen());
        QVERIFY(console.lines.contains(QStringLiteral("🔄 [VERSION] 用户点击重试，重新检查版本...")));
        QVERIFY(console.lines.contains(QStringLiteral("🔍 [VERSION] 重新检查应用版本...")));
        if (newLatest.isEmpty()) {
            QTRY_VERIFY(console.lines.contains(QStringLiteral("✅ [VERSION] 当前版本已是最新")));
            QVERIFY(updateDialogs().isEmpty());
            QCOMPARE(console.lines.count(showing), 1);
        } else {
            // The first dialog is already closed, so the one counted here must be the new one, and
            // its version below confirms it.
            QTRY_COMPARE(updateDialogs().size(), 1);
            QCOMPARE(updateDialogs().at(0)->result().latestVersion, newLatest);
            QCOMPARE(updateDialogs().at(0)->result().isForceUpdate, newForced);
            // A forced update must offer no way to put it off: the button is missing exactly when
            // newForced is true.
            QCOMPARE(updateDialogs().at(0)->laterButton() != nullptr, !newForced);
            // One for the first dialog and one for its successor.
            QCOMPARE(console.lines.count(showing), 2);
            QVERIFY(!console.lines.contains(QStringLiteral("✅ [VERSION] 当前版本已是最新")));
        }
        // One click makes one request, also when the reply is a refusal: the check is not repeated
        // by itself.
        QCOMPARE(m_server.requests(QStringLiteral("/api/app/version-check"), QStringLiteral("GET")).size(), 1);
        // The retry finds the navigator at once, so no further waiting line has been added.
        QCOMPARE(console.lines.count(waiting), secondsWithoutNavigator);
    }

    void lifecycleLines_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line");
        // The order of the rows matters, as the process-wide state carries over from row to row.
        // It starts as resumed, so "inactive" is a change, and "resumed" is one because it follows
        // "paused"; as the first row it would print nothing.
        QTest::newRow("inactive") << int(AppLifecycleState::inactive) << "📱 应用失去焦点";
        QTest::newRow("hidden") << int(AppLifecycleState::hidden) << "📱 应用已隐藏";
        QTest::newRow("paused") << int(AppLifecycleState::paused) << "📱 应用进入后台";
        QTest::newRow("resumed") << int(AppLifecycleState::resumed) << "📱 应用从后台恢复";
        QTest::newRow("detached") << int(AppLifecycleState::detached) << "📱 应用即将终止";
    }
    void lifecycleLines()
    {
        QFETCH(int, state);
        QFETCH(QString, line);
        {
            RootObjects roots;
            provideRootObjects(roots);
            MyApp app(&roots);
            // Begins after the window is made, so the list holds what the state change prints and
            // not the lines of the start.
            ConsoleCapture console;
            AppLifecycle::instance().setState(static_cast<AppLifecycleState>(state));
            QCOMPARE(console.lines, QStringList{line});
            // The same state again is no change.
            AppLifecycle::instance().setState(static_cast<AppLifecycleState>(state));
            QCOMPARE(console.lines.size(), 1);
        }
    }

    // A start removes what writes killed in an earlier run left behind, in
    // every folder the application writes into; a running write's stays.
    void killedWritesLeaveNothingAfterAStart()
    {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        // Read while the process is still known to QProcess, which gives 0 once it has finished.
        // With process 4321 the leftover names end in ".parvela-4321-1-abcdef", and after the wait
        // below that process is surely gone.
        const QString gone = QStringLiteral(".parvela-%1-1-abcdef").arg(ended.processId());
        QVERIFY(ended.waitForFinished());

        const QString data = m_home.appDataDir();
        const QString home = m_home.home();
        const QStringList leftovers{
            m_prefs->filePath() + gone,
            m_prefs->largeValuesDir() + "/backup_chat_group_1.txt" + gone,
            data + "/chat_data/chat_group_1.json" + gone,
            data + "/memory_data/memories_1.json" + gone,
            data + "/files_cache/file_mapping.json" + gone,
            AppInstances::share().sharedFilesFolder() + "/photo_1a2b3c4d.jpg" + gone,
            home + "/Downloads/Parvela/clip.mp4" + gone,
            home + "/Documents/Downloads/clip.mp4" + gone,
            home + "/Pictures/Parvela/photo.jpg" + gone,
            home + "/Videos/Parvela/clip.mp4" + gone,
        };
        for (const QString &path : leftovers) {
            // On a fresh home these folders may not exist yet, and opening a file does not create
            // them.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("half");
        }
        // A write of this process that is still going on.
        AtomicFile running(data + QStringLiteral("/chat_data/chat_group_2.json"));
        QVERIFY(running.open());

        ConsoleCapture console;
        QCoro::waitFor(performBackgroundInitialization());
        // The number must match exactly: with the ten leftovers above, counting the running write
        // as well would give 11 and the line would not be found.
        const QString removed = QStringLiteral("🧹 清理了%1个中断写入留下的临时文件").arg(leftovers.size());
        // The clean-up may still be at work when the initialization returns, so the line is waited
        // for; on failure the clean-up's own lines are shown.
        QTRY_VERIFY2(console.lines.contains(removed), qPrintable(console.lines.filter(QStringLiteral("🧹")).join('\n')));
        for (const QString &path : leftovers)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        // The commit can succeed only if the clean-up left the running write's file alone.
        QVERIFY(running.write("[]") && running.commit());
        // Hidden files are listed too, so this shows that neither the leftover nor the running
        // write's temporary file remains beside the finished one.
        QCOMPARE(QDir(data + "/chat_data").entryList(QDir::Files | QDir::Hidden), QStringList{"chat_group_2.json"});
    }

    void qtStatesMapOntoLifecycle()
    {
        QCOMPARE(AppLifecycle::fromQt(Qt::ApplicationActive), AppLifecycleState::resumed);
        QCOMPARE(AppLifecycle::fromQt(Qt::ApplicationInactive), AppLifecycleState::inactive);
        QCOMPARE(AppLifecycle::fromQt(Qt::ApplicationHidden), AppLifecycleState::hidden);
        QCOMPARE(AppLifecycle::fromQt(Qt::ApplicationSuspended), AppLifecycleState::paused);
        // An object of its own and not the process-wide one, whose state the rows of
        // lifecycleLines have already changed.
        AppLifecycle lifecycle;
        QSignalSpy spy(&lifecycle, &AppLifecycle::stateChanged);
        lifecycle.setState(AppLifecycleState::resumed); // the state it starts in
        QCOMPARE(spy.count(), 0);
    }
};

// Written out in place of Qt Test's ready-made main so that the tests run under the application's
// own class, which the exception test needs.
int main(int argc, char **argv)
{
    // Made before the test object and destroyed after it, because the test's members include Qt
    // objects that need a running application.
    ParvelaApplication app(argc, argv);
    TestAppShell test;
    // Tells Qt Test where the sources lie, so that test data can be found relative to them.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_app_shell.moc"
