/*
 * Runs the share hand-off from a home window down to a local test server and checks what the user
 * is told, what is logged and what is sent. Content enters either through the handler on rig.share
 * or through handleSharedContent directly; the hand-off then finds a group, reports progress as
 * snacks and sends, and serverMessages reads the result back. The server starts once and is reset
 * before each test, so message counts begin at zero. The rig must finish logging in before content
 * is handed over, and SnackLog is attached before the call it observes.
 */
#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include "home_rig.h"
#include "l10n/app_localizations.h"
#include "share/shared_content_handoff.h"
#include "support/test_server.h"
#include "utils/time_scale.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"

namespace {

const QString kGroups = QStringLiteral("/api/device-auth/groups");

// The text member is an optional, so even an empty argument gives an engaged optional.
// textContent(QString()) therefore tests text that is present but empty, not content that lacks a
// text.
SharedContent textContent(const QString &text)
{
    SharedContent c;
    c.type = SharedContentType::text;
    c.text = text;
    return c;
}

// Lets a test go on while the task is still suspended. The task is a by-value parameter and so
// lives in the coroutine's frame until it has finished; done is a plain pointer, so the flag must
// outlive the coroutine. QCoro::waitFor would not return until the dialog was answered, and the
// test has to answer it itself.
QCoro::Task<> runToEnd(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

} // namespace

class TestShareHandoff : public QObject
{
    Q_OBJECT
private:
    TestServer m_server;
    QTemporaryDir m_files;

    // Returns the full path, not the bare name. The local QFile closes and flushes when the
    // function returns, so the bytes are on disk before the hand-off reads the path.
    QString makeFile(const QString &name, const QByteArray &bytes = "content")
    {
        QFile f(m_files.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    QJsonArray serverMessages() { return m_server.state().value("messages").toArray(); }

    // A home window of a registered device whose group is current.
    std::unique_ptr<HomeRig> openRegistered(QJsonObject *groupOut = nullptr)
    {
        auto rig = std::make_unique<HomeRig>(m_server.baseUrl());
        rig->prefs.setBool("terms_accepted", true);
        // Registration comes before open because the login starts with the window;
        // notLoggedInSendsNothing leaves this step out and its window ends up logged out.
        const QJsonObject group = rig->registerOnServer(m_server);
        rig->open();
        // QTRY_VERIFY expands to a bare return on failure and cannot be used in a function that
        // returns a value, so a timeout here warns and the calling test goes on to its own checks.
        if (!QTest::qWaitFor([&] { return rig->auth->isLoggedIn() && !rig->auth->isLoading(); }))
            qWarning("not logged in");
        rig->groups->setCurrentGroup(group);
        if (groupOut)
            *groupOut = group;
        return rig;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Not finer: the group list's 30 s limit must outlast a reply on a loaded machine.
        TimeScale::setScaleForTesting(0.1);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY(m_files.isValid());
    }
    void init() { m_server.reset(); }

    void notLoggedInSendsNothing()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool("terms_accepted", true);
        rig.open();
        QTRY_VERIFY(!rig.auth->isLoading());
        SnackLog snacks(rig.window->snacks);
        QVERIFY(rig.share.onSharedContent());
        rig.share.onSharedContent()(textContent(QStringLiteral("hello")));
        // The whole list is compared, so a progress notice before the login hint would fail the
        // test too.
        QTRY_COMPARE(snacks.texts, QStringList{QStringLiteral("请先登录应用")});
        QVERIFY(rig.console.contains(QStringLiteral("📥 处理分享内容: text")));
        QVERIFY(m_server.requests(QString(), QStringLiteral("POST")).isEmpty());
    }

    void textGoesToTheCurrentGroup()
    {
        QJsonObject group;
        auto rig = openRegistered(&group);
        SnackLog snacks(rig->window->snacks);
        // Sent as it came, not trimmed.
        QCoro::waitFor(rig->screen->sharedContentHandoff()->handleSharedContent(textContent(QStringLiteral(" hi there "))));
        QTRY_COMPARE(snacks.texts, (QStringList{QStringLiteral("正在发送..."), AppLocalizations::of().textSent()}));
        const QJsonArray messages = serverMessages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].toObject().value("content").toString(), QStringLiteral(" hi there "));
        QCOMPARE(messages[0].toObject().value("groupId").toString(), group.value("id").toString());
        QVERIFY(rig->console.contains(QStringLiteral("🚀 自动发送分享内容到群组: ") + group.value("name").toString()));
    }

    void emptyTextSendsNothing()
    {
        auto rig = openRegistered();
        SnackLog snacks(rig->window->snacks);
        QCoro::waitFor(rig->screen->sharedContentHandoff()->handleSharedContent(textContent(QString())));
        // Nothing signals that a send did not happen, so a late snack or request gets 50 ms to
        // appear before the checks.
        QTest::qWait(50);
        QCOMPARE(snacks.texts, QStringList{QStringLiteral("正在发送...")});
        QVERIFY(serverMessages().isEmpty());
    }

    void oneFileWithoutANameAndItsTypeFromThePath()
    {
        auto rig = openRegistered();
        SnackLog snacks(rig->window->snacks);
        SharedContent c;
        c.type = SharedContentType::file; // the type sent comes from the path, not from here
        // The capital extension shows that the type lookup ignores case. No file name is set, and
        // the server gets shared_file although the path ends in picture.PNG.
        c.filePath = makeFile(QStringLiteral("picture.PNG"));
        QCoro::waitFor(rig->screen->sharedContentHandoff()->handleSharedContent(c));
        QTRY_COMPARE(snacks.texts, (QStringList{QStringLiteral("正在发送..."), QStringLiteral("文件已发送")}));
        const QJsonObject m = serverMessages().first().toObject();
        QCOMPARE(m.value("fileName").toString(), QStringLiteral("shared_file"));
        QCOMPARE(m.value("fileType").toString(), QStringLiteral("image"));
    }

    void filesInOrderAndAFailureStopsTheRest()
    {
        auto rig = openRegistered();
        SnackLog snacks(rig->window->snacks);
        SharedContent c;
        c.type = SharedContentType::files;
        // Names differ from the paths in case, a.txt against A.txt, so the later name check can
        // tell which of the two was sent.
        c.files = {SharedFile{makeFile("a.txt"), "A.txt", {}}, SharedFile{makeFile("b.mp4"), "B.mp4", {}},
                   SharedFile{makeFile("c.mp3"), "C.mp3", {}},
                   SharedFile{makeFile("d.zip"), "D.zip", {}}};
        QCoro::waitFor(rig->screen->sharedContentHandoff()->handleSharedContent(c));
        // Two notices for four files: the progress text once and one summary at the end, not one
        // per file.
        QTRY_COMPARE(snacks.texts.size(), 2);
        QCOMPARE(snacks.texts.last(), AppLocalizations::of().filesSentSuccessfully(4));
        QStringList names, types;
        for (const QJsonValue &v : serverMessages()) {
            names << v.toObject().value("fileName").toString();
            types << v.toObject().value("fileType").toString();
        }
        QCOMPARE(names, (QStringList{"A.txt", "B.mp4", "C.mp3", "D.zip"}));
        // An extension the hand-off's table does not name goes out as "file".
        QCOMPARE(types, (QStringList{"document", "video", "audio", "file"}));

        // The second fails: the first stays sent, the rest are not sent.
        m_server.reset();
        // A fresh rig registers again because the server was just reset. The first rig stays alive
        // until the test ends, with its own snack log, so the new notices are counted apart.
        auto again = openRegistered();
        SnackLog more(again->window->snacks);
        c.files[1].path = m_files.filePath(QStringLiteral("missing.bin"));
        QCoro::waitFor(again->screen->sharedContentHandoff()->handleSharedContent(c));
        QTRY_COMPARE(more.texts.size(), 2);
        QVERIFY2(more.texts.last().startsWith(QStringLiteral("发送失败: ")), qPrintable(more.texts.last()));
        QCOMPARE(serverMessages().size(), 1);
        QCOMPARE(serverMessages().first().toObject().value("fileName").toString(), QStringLiteral("A.txt"));
        bool logged = false;
        // Just the prefix is compared, since the rest of the line carries the error's own text.
        for (const QString &line : again->console)
            logged = logged || line.startsWith(QStringLiteral("❌ 发送分享内容失败: "));
        QVERIFY(logged);
    }

    void noGroupAfterTwoLoadsTwoSecondsApart()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool("terms_accepted", true);
        rig.registerOnServer(m_server);
        // Every load finds no group.
        m_server.script(QStringLiteral("GET"), kGroups, 200, QJsonObject{{"success", true}, {"groups", QJsonArray()}});
        rig.open();
        QTRY_VERIFY(rig.auth->isLoggedIn());
        QTRY_VERIFY(!rig.auth->isLoading());
        // Opening the window may already have asked for groups, so the count is taken now and the
        // difference, two loads, is what gets checked.
        const qsizetype loadsBefore = m_server.requests(kGroups, QStringLiteral("GET")).size();
        SnackLog snacks(rig.window->snacks);
        rig.console.clear();
        // At the scale of 0.1 the two-second pause becomes 200 ms, and the 95 percent bound
        // accepts 190 ms or more.
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(rig.screen->sharedContentHandoff()->handleSharedContent(textContent(QStringLiteral("x"))));
        // A coarse timer may fire up to 5% early.
        QVERIFY(clock.elapsed() >= TimeScale::scaledMs(2000) * 95 / 100);
        QCOMPARE(m_server.requests(kGroups, QStringLiteral("GET")).size() - loadsBefore, 2);
        QCOMPARE(snacks.texts, QStringList{QStringLiteral("请先创建或加入一个群组")});
        QVERIFY(rig.console.contains(QStringLiteral("📥 当前没有选择群组，尝试加载群组列表...")));
        QCOMPARE(rig.console.count(QStringLiteral("📥 第一次加载失败，等待2秒后重试...")), 1);
        QVERIFY(serverMessages().isEmpty());
    }

    void firstLoadBringsAGroupAndNoWait()
    {
        HomeRig rig(m_server.baseUrl());
        rig.prefs.setBool("terms_accepted", true);
        const QJsonObject group = rig.registerOnServer(m_server);
        rig.open();
        QTRY_VERIFY(rig.auth->isLoggedIn());
        QTRY_VERIFY(!rig.auth->isLoading());
        // Logging in alone selects no group. This precondition makes the hand-off go through its
        // own group load instead of using a current group.
        QVERIFY(!rig.groups->currentGroup());
        rig.console.clear();
        QCoro::waitFor(rig.screen->sharedContentHandoff()->handleSharedContent(textContent(QStringLiteral("after load"))));
        QTRY_COMPARE(serverMessages().size(), 1);
        QCOMPARE(serverMessages().first().toObject().value("groupId").toString(), group.value("id").toString());
        QVERIFY(!rig.console.contains(QStringLiteral("📥 第一次加载失败，等待2秒后重试...")));
    }

    void handoffWorksWithoutAWindow()
    {
        HomeRig rig(m_server.baseUrl());
        const QJsonObject group = rig.registerOnServer(m_server);
        rig.makeProviders();
        QTRY_VERIFY(rig.auth->isLoggedIn() && !rig.auth->isLoading());
        rig.groups->setCurrentGroup(group);
        QStringList notices;
        // The hand-off gets plain pointers to objects the rig owns and a callback that refers to
        // notices. Both are declared before it, so they are destroyed after it.
        SharedContentHandoff handoff({rig.auth.get(), rig.groups.get(), &rig.share,
                                      std::make_shared<ChatService>(rig.apiBase(), rig.prefs, rig.http)},
                                     [&notices](const QString &text) { notices << text; });
        handoff.install();
        rig.share.onSharedContent()(textContent(QStringLiteral("no window")));
        QTRY_COMPARE(notices, (QStringList{QStringLiteral("正在发送..."), AppLocalizations::of().textSent()}));
        QCOMPARE(serverMessages().first().toObject().value("content").toString(), QStringLiteral("no window"));

        // Another handler takes the content instead; the default is not run.
        QList<SharedContent> taken;
        handoff.setContentHandler([&taken](const SharedContent &c) { taken << c; });
        rig.share.onSharedContent()(textContent(QStringLiteral("intake")));
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().text, std::optional<QString>(QStringLiteral("intake")));
        QCOMPARE(serverMessages().size(), 1);
    }

    void contentAfterTheScreenClosedWaitsForTheNextHandler()
    {
        auto rig = openRegistered();
        // A copy of the handler is taken while the screen still exists and called after its
        // removal. It must cope with the screen being gone, so the expected log has just the
        // arrival line.
        const auto handler = rig->share.onSharedContent();
        rig->window->navigator->removePage(rig->screen);
        rig->console.clear();
        handler(textContent(QStringLiteral("late")));
        QTest::qWait(50);
        QCOMPARE(rig->console, QStringList{QStringLiteral("📥 处理分享内容: text")});
        QVERIFY(serverMessages().isEmpty());
        QVERIFY(!rig->window->snacks->isShowing());
        // Kept, not lost: the next home screen's hand-off gets it.
        QStringList next;
        rig->share.setOnSharedContent([&next](const SharedContent &c) { next << c.text.value_or(QString()); });
        QCOMPARE(next, QStringList{QStringLiteral("late")});
    }

    void linkContentAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("sent");
        QTest::newRow("confirm") << "confirm" << true;
        QTest::newRow("cancel") << "cancel" << false;
        // The word escape is a label: an answer besides confirm and cancel takes the last branch,
        // which calls close on the dialog route.
        QTest::newRow("dismissed") << "escape" << false;
    }
    void linkContentAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, sent);
        QJsonObject group;
        auto rig = openRegistered(&group);
        SharedContent link = textContent(QString(600, QLatin1Char('x')));
        link.fromLink = true;
        bool done = false;
        runToEnd(rig->screen->sharedContentHandoff()->handleSharedContent(link), &done);
        QTRY_VERIFY(!rig->window->navigator->dialogs().isEmpty());
        // A QPointer turns null if the route is deleted, so the variable does not dangle once the
        // dialog is answered.
        QPointer<DialogRoute> dialog = rig->window->navigator->dialogs().last();
        auto *body = qobject_cast<ModernDialogWidget *>(dialog->content());
        QVERIFY(body);
        QStringList texts;
        for (const QLabel *label : body->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(AppLocalizations::of().share()), qPrintable(texts.join('|')));
        // The group's name, then the text cut to 500 characters.
        const QString shown = group.value("name").toString().toHtmlEscaped() + QStringLiteral("<br><br>")
                              + QString(500, QLatin1Char('x')) + QStringLiteral("…</div>");
        QVERIFY2(texts.filter(shown).size() == 1, qPrintable(texts.join('|')));
        QVERIFY(serverMessages().isEmpty());
        if (answer == QLatin1String("confirm"))
            QTest::mouseClick(body->confirmButton(), Qt::LeftButton);
        else if (answer == QLatin1String("cancel"))
            QTest::mouseClick(body->cancelButton(), Qt::LeftButton);
        else
            dialog->close();
        QTRY_VERIFY(done);
        // done is set after the hand-off has finished, so the count is final and needs no retry.
        // The sent text has all 600 characters; the cut to 500 applies to the dialog alone.
        QCOMPARE(serverMessages().size(), sent ? 1 : 0);
        if (sent)
            QCOMPARE(serverMessages().first().toObject().value("content").toString().size(), 600);
    }
};

QTEST_MAIN(TestShareHandoff)
#include "test_share_handoff.moc"
