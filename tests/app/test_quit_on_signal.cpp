// The application as a desktop logout or a terminal ends it: SIGTERM and
// SIGINT to the running program quit it as closing its window does, so that
// what a screen still had to store is stored and the instance lock goes.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

#include "platform/app_lifecycle.h"
#include "support/test_server.h"

namespace {

// Starts the process as a terminal does: both quit signals unblocked at
// their default action, whatever this test was started with. Those named in
// ignored it gets ignored instead, as a script's background job gets SIGINT.
void startAsLaunched(QProcess &process, QList<int> ignored = {})
{
    process.setChildProcessModifier([ignored] {
        sigset_t quit;
        sigemptyset(&quit);
        for (const int signal : {SIGTERM, SIGINT}) {
            ::signal(signal, ignored.contains(signal) ? SIG_IGN : SIG_DFL);
            sigaddset(&quit, signal);
        }
        ::sigprocmask(SIG_UNBLOCK, &quit, nullptr);
    });
}

const QString kDeviceUuid = QStringLiteral("5c5e05d9-0000-4000-8000-00000000a001");

// A request of another device, with its token.
QJsonObject post(TestServer &server, const QString &path, const QJsonObject &body, const QString &token = {})
{
    static QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(server.baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The program on a folder of its own, logged in to the test server with a
// group whose conversation is stored already (the home window opens it).
class RunningApp
{
public:
    QTemporaryDir root;
    QProcess process;
    QStringList lines;
    QString groupId;
    QString deviceToken;

    QString dataDir() const { return root.path() + QStringLiteral("/data/Parvela"); }
    QString conversationFile() const { return dataDir() + QStringLiteral("/chat_data/chat_group_") + groupId + ".json"; }
    QString lockFile() const { return dataDir() + QStringLiteral("/instance.lock"); }

    bool prepare(TestServer &server)
    {
        const QJsonObject registered = post(server, QStringLiteral("/api/device-auth/register"),
                                            {{"deviceId", kDeviceUuid}, {"name", "Desk"}, {"type", "desktop"},
                                             {"platform", "linux"}, {"model", "pc"}});
        deviceToken = registered.value("token").toString();
        groupId = registered.value("group").toObject().value("id").toString();
        if (deviceToken.isEmpty() || groupId.isEmpty())
            return false;
        const QJsonObject preferences{
            {"device_id", kDeviceUuid},
            {"auth_token", deviceToken},
            {"server_device_data",
             QString::fromUtf8(QJsonDocument(registered.value("device").toObject()).toJson(QJsonDocument::Compact))},
            {"current_group_id", groupId},
            {"terms_accepted", true}};
        for (const QString &dir : {QStringLiteral("/data/Parvela/chat_data"), QStringLiteral("/config"),
                                   QStringLiteral("/cache"), QStringLiteral("/home"), QStringLiteral("/runtime")})
            QDir().mkpath(root.path() + dir);
        QFile::setPermissions(root.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile prefs(dataDir() + QStringLiteral("/preferences.json"));
        QFile conversation(conversationFile());
        return prefs.open(QIODevice::WriteOnly) && prefs.write(QJsonDocument(preferences).toJson()) > 0
               && conversation.open(QIODevice::WriteOnly) && conversation.write("[]") == 2;
    }

    void start(TestServer &server)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_DATA_HOME", root.path() + "/data");
        env.insert("XDG_CONFIG_HOME", root.path() + "/config");
        env.insert("XDG_CACHE_HOME", root.path() + "/cache");
        env.insert("XDG_RUNTIME_DIR", root.path() + "/runtime");
        env.insert("HOME", root.path() + "/home");
        // No keyring: the token is the preferences file's.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        const QString here = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.insert("PARVELA_REACHABILITY_TARGETS", "127.0.0.1");
        env.insert("PARVELA_CONNECTION_CHECK_TARGETS", here);
        process.setProcessEnvironment(env);
        startAsLaunched(process);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(QStringLiteral(PARVELA_APP), {QStringLiteral("--server"), server.baseUrl()});
    }

    bool waitForLine(const QString &line, int timeoutMs = 30000)
    {
        return TestServer::waitFor([&] { return lines.contains(line); }, timeoutMs);
    }
    qsizetype indexOf(const QString &line) const { return lines.indexOf(line); }

    // Up and listening: the home window's conversation has subscribed, and
    // the connection is no longer replaced by a later opening.
    bool waitUntilSettled()
    {
        return waitForLine(QStringLiteral("🔄 同步最新消息 会话: group_") + groupId
                           + QStringLiteral(", 首次同步: true, 当前消息数: 0"))
               && waitForLine(QStringLiteral("✅ 传统WebSocket连接已初始化"));
    }

    void signal(int number) { ::kill(pid_t(process.processId()), number); }
};

// A signal mask of a thread (a task of /proc) or a process, from its status
// line ("SigBlk:", blocked; "SigIgn:", ignored).
std::optional<quint64> signalMask(const QString &statusFile, const QByteArray &field = "SigBlk:")
{
    QFile status(statusFile);
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            bool ok = false;
            const quint64 mask = line.mid(field.size()).trimmed().toULongLong(&ok, 16);
            return ok ? std::optional<quint64>(mask) : std::nullopt;
        }
    }
    return std::nullopt;
}

bool inMask(quint64 mask, int signal)
{
    return (mask >> (signal - 1)) & 1;
}

// The quit signals' stand-in for the application, run in a mode of its own
// (quit_signal_holder.cpp).
class Holder
{
public:
    QProcess process;
    QStringList lines;

    explicit Holder(const QString &mode, const QList<int> &ignored = {})
    {
        startAsLaunched(process, ignored);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(QStringLiteral(QUIT_SIGNAL_HOLDER), {mode});
    }
    ~Holder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool waitForLine(const QString &line)
    {
        return TestServer::waitFor([&] { return lines.contains(line); }, 30000);
    }
    // The value of the line that starts with prefix, once it came.
    QString waitForValue(const QString &prefix)
    {
        QString value;
        TestServer::waitFor(
            [&] {
                for (const QString &line : std::as_const(lines)) {
                    if (line.startsWith(prefix))
                        value = line.mid(prefix.size());
                }
                return !value.isEmpty();
            },
            30000);
        return value;
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
};

} // namespace

class TestQuitOnSignal : public QObject
{
    Q_OBJECT
    TestServer m_server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }
    void init() { m_server.reset(); }

    // A message whose save failed waits for its next save; the signal
    // quits through the window's close, where the conversation stores it.
    void aSignalQuitsAsClosingTheWindow_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << SIGTERM << "SIGTERM";
        QTest::newRow("SIGINT") << SIGINT << "SIGINT";
    }
    void aSignalQuitsAsClosingTheWindow()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        RunningApp app;
        QVERIFY(app.prepare(m_server));
        app.start(m_server);
        QVERIFY2(app.waitUntilSettled(), qPrintable(app.lines.join('\n')));
        QVERIFY(QFileInfo::exists(app.lockFile()));

        // Another device of the group sends a message; its save meets a
        // folder where the conversation's file was.
        const QJsonObject phone = post(m_server, QStringLiteral("/api/device-auth/register"),
                                       {{"deviceId", "5c5e05d9-0000-4000-8000-00000000b002"}, {"name", "Phone"},
                                        {"type", "mobile"}, {"platform", "android"}, {"model", "p"}});
        const QString phoneToken = phone.value("token").toString();
        const QString joinCode =
            m_server.state().value("groups").toObject().value(app.groupId).toObject().value("joinCode").toString();
        QVERIFY(post(m_server, QStringLiteral("/api/device-auth/join-group"), {{"joinCode", joinCode}}, phoneToken)
                    .value("success")
                    .toBool());
        QVERIFY(QFile::remove(app.conversationFile()));
        QVERIFY(QDir().mkdir(app.conversationFile()));
        const QString id = post(m_server, "/api/messages/group/" + app.groupId + "/text", {{"content", "hello"}},
                                phoneToken)
                               .value("id")
                               .toString();
        QVERIFY(!id.isEmpty());
        const QString pending = QStringLiteral("⚠️ 聊天消息未能保存到磁盘，将在下次保存时写入: group_") + app.groupId;
        QVERIFY2(app.waitForLine(pending), qPrintable(app.lines.join('\n')));
        QVERIFY(QDir().rmdir(app.conversationFile()));

        app.signal(number);
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        app.lines << QString::fromUtf8(app.process.readAll()).split('\n');
        const qsizetype received = app.indexOf(QStringLiteral("🛑 收到") + name + QStringLiteral("，正在退出..."));
        const qsizetype stored = app.indexOf(QStringLiteral("✅ 之前未能保存的聊天消息已保存: group_") + app.groupId);
        QVERIFY2(received >= 0 && stored > received, qPrintable(app.lines.join('\n')));
        QVERIFY(app.indexOf(QStringLiteral("📱 应用即将终止")) > received);

        QVERIFY(!QFileInfo::exists(app.lockFile()));
        QFile file(app.conversationFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().toObject().value("id").toString(), id);
    }

    // A quit that does not end (here: not yet begun) gives way to a second
    // signal, which ends the process as the signal does.
    void aSecondSignalEndsItAtOnce()
    {
        RunningApp app;
        QVERIFY(app.prepare(m_server));
        app.start(m_server);
        QVERIFY2(app.waitUntilSettled(), qPrintable(app.lines.join('\n')));
        // Both arrive before the program runs again: the first one's quit
        // has not started when the second is handled.
        app.signal(SIGSTOP);
        app.signal(SIGTERM);
        app.signal(SIGINT);
        app.signal(SIGCONT);
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitStatus(), QProcess::CrashExit);
        QVERIFY(!app.lines.contains(QStringLiteral("📱 应用即将终止")));
    }

    // Two signals handled on two threads at once cannot tell which came
    // second: no thread of the running program takes them but the one that
    // reads them in turn, so every thread blocks them (the reader too).
    void everyThreadOfTheProgramBlocksThem()
    {
        RunningApp app;
        QVERIFY(app.prepare(m_server));
        app.start(m_server);
        QVERIFY2(app.waitUntilSettled(), qPrintable(app.lines.join('\n')));
        const QString tasks = QStringLiteral("/proc/%1/task").arg(app.process.processId());
        int checked = 0;
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // A thread may end while it is looked at.
            const std::optional<quint64> mask = signalMask(tasks + '/' + task + QStringLiteral("/status"));
            if (!mask)
                continue;
            ++checked;
            QVERIFY2(inMask(*mask, SIGTERM) && inMask(*mask, SIGINT), qPrintable(QStringLiteral("thread %1").arg(task)));
        }
        QVERIFY(checked > 1);
        app.signal(SIGTERM);
        QVERIFY(app.process.waitForFinished(30000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
    }

    // A quit that never gives the event loop back still gives way to the
    // second signal, which ends the process as that signal does.
    void aSecondSignalEndsAQuitThatHangs_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("SIGTERM, then SIGINT") << SIGTERM << SIGINT;
        QTest::newRow("SIGINT, then SIGTERM") << SIGINT << SIGTERM;
    }
    void aSecondSignalEndsAQuitThatHangs()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        Holder holder(QStringLiteral("hang"));
        QVERIFY2(holder.waitForLine(QStringLiteral("ready")), qPrintable(holder.lines.join('\n')));
        holder.signal(first);
        QVERIFY2(holder.waitForLine(QStringLiteral("quitting ") + QString::fromLatin1(QuitSignals::name(first))),
                 qPrintable(holder.lines.join('\n')));
        holder.signal(second);
        QVERIFY(holder.process.waitForFinished(30000));
        QCOMPARE(holder.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(holder.process.exitCode(), second);
    }

    // A child the program starts does not inherit the block: SIGTERM ends
    // it, as a logout ends what the program's opener started.
    void aChildTakesTheSignalsAgain()
    {
        Holder holder(QStringLiteral("child"));
        QVERIFY2(holder.waitForLine(QStringLiteral("ready")), qPrintable(holder.lines.join('\n')));
        const qint64 child = holder.waitForValue(QStringLiteral("child ")).toLongLong();
        QVERIFY(child > 0);
        const std::optional<quint64> mask = signalMask(QStringLiteral("/proc/%1/status").arg(child));
        QVERIFY(mask);
        QVERIFY(!inMask(*mask, SIGTERM));
        QVERIFY(!inMask(*mask, SIGINT));
        QCOMPARE(::kill(pid_t(child), SIGTERM), 0);
        QVERIFY2(holder.waitForLine(QStringLiteral("child ended %1").arg(SIGTERM)), qPrintable(holder.lines.join('\n')));

        // So does one started detached, as the desktop's opener is.
        const qint64 detached = holder.waitForValue(QStringLiteral("detached ")).toLongLong();
        QVERIFY(detached > 0);
        const std::optional<quint64> detachedMask =
            signalMask(QStringLiteral("/proc/%1/status").arg(detached));
        ::kill(pid_t(detached), SIGKILL);
        QVERIFY(detachedMask);
        QVERIFY(!inMask(*detachedMask, SIGTERM));
        QVERIFY(!inMask(*detachedMask, SIGINT));

        // The holder itself still quits in order on its first signal.
        holder.signal(SIGTERM);
        QVERIFY(holder.process.waitForFinished(30000));
        QCOMPARE(holder.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(holder.process.exitCode(), 0);
        QVERIFY(holder.lines.contains(QStringLiteral("quit SIGTERM")));
    }

    // A script's background job starts with SIGINT ignored: that SIGINT is
    // no quit, and what the program starts gets it ignored as well.
    void anIgnoredSignalStaysIgnored()
    {
        Holder holder(QStringLiteral("child"), {SIGINT});
        QVERIFY2(holder.waitForLine(QStringLiteral("ready")), qPrintable(holder.lines.join('\n')));
        const qint64 child = holder.waitForValue(QStringLiteral("child ")).toLongLong();
        const qint64 detached = holder.waitForValue(QStringLiteral("detached ")).toLongLong();
        QVERIFY(child > 0 && detached > 0);
        const auto killDetached = qScopeGuard([detached] { ::kill(pid_t(detached), SIGKILL); });
        for (const qint64 pid : {holder.process.processId(), child, detached}) {
            const std::optional<quint64> ignoredMask = signalMask(QStringLiteral("/proc/%1/status").arg(pid), "SigIgn:");
            QVERIFY(ignoredMask);
            QVERIFY2(inMask(*ignoredMask, SIGINT), qPrintable(QStringLiteral("process %1").arg(pid)));
            QVERIFY2(!inMask(*ignoredMask, SIGTERM), qPrintable(QStringLiteral("process %1").arg(pid)));
        }

        // Sent first, a SIGINT taken would be the one read first, or make
        // SIGTERM the second signal that ends the process at once.
        holder.signal(SIGINT);
        holder.signal(SIGTERM);
        QVERIFY(holder.process.waitForFinished(30000));
        QCOMPARE(holder.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(holder.process.exitCode(), 0);
        holder.lines << QString::fromUtf8(holder.process.readAll()).trimmed();
        QVERIFY2(holder.lines.contains(QStringLiteral("quit SIGTERM")), qPrintable(holder.lines.join('\n')));
        QVERIFY(!holder.lines.contains(QStringLiteral("quit SIGINT")));
    }

    // Once the reader's read fails, no thread would ever take the signals
    // again: they are given back, and end the process as they would have.
    void aFailedReadGivesTheSignalsBack_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void aFailedReadGivesTheSignalsBack()
    {
        QFETCH(int, number);
        Holder holder(QStringLiteral("unread"));
        QVERIFY2(holder.waitForLine(QStringLiteral("ready")), qPrintable(holder.lines.join('\n')));
        QVERIFY(holder.lines.contains(QStringLiteral("swapped")));
        holder.signal(number);
        QVERIFY2(holder.process.waitForFinished(30000), qPrintable(holder.lines.join('\n')));
        QCOMPARE(holder.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(holder.process.exitCode(), number);
    }
};

QTEST_GUILESS_MAIN(TestQuitOnSignal)
#include "test_quit_on_signal.moc"
