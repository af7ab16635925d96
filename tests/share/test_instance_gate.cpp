// One instance per data folder: later starts hand their share to the running
// one, which takes only what it should from them.
#include <QtTest>

#include <QLocalSocket>
#include <QTemporaryDir>

#include "platform/instance_gate.h"

namespace {

// Short limits keep the suite quick, yet busyWait stays at 20 s so that a start waiting for a busy
// primary doesn't give up before the test has released that primary.
InstanceGateLimits quick()
{
    InstanceGateLimits l;
    l.message = std::chrono::milliseconds(1000);
    l.busyWait = std::chrono::milliseconds(20000);
    l.connect = std::chrono::milliseconds(3000);
    l.reply = std::chrono::milliseconds(5000);
    l.poll = std::chrono::milliseconds(20);
    return l;
}

// The role starts as Failed, so an acquire that never completes can't be mistaken for Primary or
// Forwarded; done tells a real Failed from one still pending.
struct Started {
    bool done = false;
    InstanceGate::Role role = InstanceGate::Role::Failed;
};

// The request is taken by value because the coroutine outlives the call that starts it. gate and
// out are plain pointers and must live until done is set, which happens after role so that a
// waiter reads the final role.
QCoro::Task<> start(InstanceGate *gate, LaunchRequest request, Started *out)
{
    out->role = co_await gate->acquire(request);
    out->done = true;
}

} // namespace

// Several gates in one process play the several starts of the program. They meet through the
// folders under root, and both sides of a handover run on the one event loop, so a test has to
// keep that loop turning while it waits.
class TestInstanceGate : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> root;
    QStringList log;

    // The same name gives the same path, so two gates built with data() compete for one instance,
    // while another name makes a separate one.
    QString data(const QString &name = QStringLiteral("data"))
    {
        const QString path = root->filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // This just names the folder and doesn't create it, so the permissions read later in
    // onlyTheUserMayConnect aren't set by the test.
    QString runtime() { return root->filePath(QStringLiteral("run")); }
    std::unique_ptr<InstanceGate> gate(const QString &dataDir)
    {
        return std::make_unique<InstanceGate>(dataDir, runtime(), [this](const QString &l) { log << l; }, quick());
    }
    // Turns the event loop until the coroutine reports back. The 30 s here exceed the 20 s of
    // busyWait, so a wait that runs into that limit still ends inside this call.
    InstanceGate::Role acquire(InstanceGate &g, const LaunchRequest &request = {})
    {
        Started s;
        // The returned task is dropped on purpose: a QCoro task runs on without its handle, and
        // the outcome arrives through s.
        start(&g, request, &s);
        if (!QTest::qWaitFor([&s] { return s.done; }, 30000))
            qWarning("acquire did not complete");
        return s.role;
    }
    // Sends raw bytes to the primary's socket; gives what came back once it closed.
    QByteArray sendRaw(const QString &socketPath, const QByteArray &bytes, bool *closed)
    {
        // A bare socket bypasses the sending side of InstanceGate, which makes malformed messages
        // possible. If the connection fails, *closed is left as the caller set it.
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(5000))
            return "<not connected>";
        socket.write(bytes);
        QByteArray reply;
        *closed = QTest::qWaitFor(
            [&] {
                // Reading on every poll collects a reply that arrives before the close; the
                // readAll() in the return picks up bytes that came together with it.
                reply += socket.readAll();
                return socket.state() == QLocalSocket::UnconnectedState;
            },
            10000);
        return reply + socket.readAll();
    }

private Q_SLOTS:
    void init()
    {
        // Replacing the pointer deletes the previous test's folder, so no socket or data folder
        // carries over into the next test.
        root = std::make_unique<QTemporaryDir>();
        log.clear();
    }

    void aLaterStartHandsOverItsShare()
    {
        auto primary = gate(data());
        QCOMPARE(acquire(*primary), InstanceGate::Role::Primary);
        QSignalSpy received(primary.get(), &InstanceGate::requestReceived);

        QFile file(root->filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        LaunchRequest request;
        request.links = {QStringLiteral("parvela:?text=hi")};
        // One entry for each case: an existing file, a missing one, a relative path and a folder.
        // Just the first may arrive.
        request.files = {file.fileName(), root->filePath(QStringLiteral("gone.txt")), QStringLiteral("relative.txt"),
                         root->path()};
        request.text = QStringLiteral("note");
        auto later = gate(data());
        QCOMPARE(acquire(*later, request), InstanceGate::Role::Forwarded);
        // The sender's Forwarded and the receiver's signal are separate events, so the signal is
        // waited for instead of being expected at once.
        QTRY_COMPARE(received.size(), 1);
        const auto got = received.first().first().value<LaunchRequest>();
        QCOMPARE(got.links, request.links);
        // Only absolute paths of existing regular files.
        QCOMPARE(got.files, QStringList{file.fileName()});
        QCOMPARE(got.text, request.text);
        QVERIFY(!later->isPrimary());
    }

    void anotherDataFolderIsAnotherInstance()
    {
        // Both gates share one runtime folder, so their sockets can stay apart only if the name
        // depends on the data folder.
        auto one = gate(data(QStringLiteral("one")));
        auto two = gate(data(QStringLiteral("two")));
        QCOMPARE(acquire(*one), InstanceGate::Role::Primary);
        QCOMPARE(acquire(*two), InstanceGate::Role::Primary);
        QVERIFY(one->socketPath() != two->socketPath());
        QVERIFY(one->socketPath().startsWith(runtime() + QLatin1Char('/')));
    }

    void onlyTheUserMayConnect()
    {
        auto primary = gate(data());
        QCOMPARE(acquire(*primary), InstanceGate::Role::Primary);
        const QFileInfo socket(primary->socketPath());
        QVERIFY(socket.exists());
        // The mask holds the six group and other bits. An empty intersection means that not one of
        // them is set, whatever the owner's bits are.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(socket.permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(runtime()).permissions() & others, QFile::Permissions());
    }

    // Without a runtime folder of its own, or with one others may write to,
    // the socket goes into the data folder's private "run", never into a
    // shared folder under a name another user could take first.
    void noSharedFolderForTheSocket_data()
    {
        QTest::addColumn<QString>("runtimeDir");
        QTest::newRow("none") << QString();
        QTest::newRow("relative") << QStringLiteral("run");
        // "open" is a marker that the test turns into a path, because QtTest calls this function
        // before init() has made the row's root.
        QTest::newRow("open to others") << QStringLiteral("open");
    }
    void noSharedFolderForTheSocket()
    {
        QFETCH(QString, runtimeDir);
        QString runtime = runtimeDir;
        if (runtimeDir == QLatin1String("open")) {
            runtime = root->filePath(runtimeDir);
            QVERIFY(QDir().mkpath(runtime));
            // 0x7777 sets read, write and execute for owner, user, group and others, which makes
            // the folder unfit for the socket.
            QVERIFY(QFile::setPermissions(runtime, QFile::Permissions(0x7777)));
        }
        // gate() passes runtime() in every case, so these gates are built by hand with the row's
        // folder.
        const auto make = [&] {
            return std::make_unique<InstanceGate>(data(), runtime, [this](const QString &l) { log << l; }, quick());
        };
        auto primary = make();
        QCOMPARE(acquire(*primary), InstanceGate::Role::Primary);
        const QFileInfo socket(primary->socketPath());
        QVERIFY2(socket.isAbsolute(), qPrintable(socket.filePath()));
        QCOMPARE(socket.absolutePath(), QDir(data()).absoluteFilePath(QStringLiteral("run")));
        QVERIFY(socket.exists());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(socket.absolutePath()).permissions() & others, QFile::Permissions());

        QSignalSpy received(primary.get(), &InstanceGate::requestReceived);
        LaunchRequest request;
        request.text = QStringLiteral("note");
        // The second gate gets the same unusable folder and must arrive at the same fallback;
        // otherwise it would miss the first one and become Primary itself.
        auto later = make();
        QCOMPARE(acquire(*later, request), InstanceGate::Role::Forwarded);
        QTRY_COMPARE(received.size(), 1);
    }

    // A socket folder opened to others after it was chosen is not used to hand over.
    void aFolderOpenedLaterIsRefused()
    {
        auto primary = gate(data());
        QCOMPARE(acquire(*primary), InstanceGate::Role::Primary);
        QSignalSpy received(primary.get(), &InstanceGate::requestReceived);
        auto later = gate(data());
        // The order matters: the later gate is built while the folder is still private, so the
        // refusal has to come from a check made during acquire().
        QVERIFY(QFile::setPermissions(runtime(), QFile::Permissions(0x7777)));
        LaunchRequest request;
        request.text = QStringLiteral("secret");
        // Failed, not Primary: a start that may not hand over doesn't take the running one's place
        // either.
        QCOMPARE(acquire(*later, request), InstanceGate::Role::Failed);
        QVERIFY2(log.contains(QStringLiteral("❌ 实例通道所在的文件夹不是本用户私有的，不转交内容: ") + runtime()),
                 qPrintable(log.join('\n')));
        QCOMPARE(received.size(), 0);
    }

    void badMessagesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("reply");
        // Neither this row nor "never ends" holds a newline, so no complete message arrives and
        // the connection closes without a reply. The two rows between them end in a newline and
        // are answered with "refused".
        QTest::newRow("oversized") << QByteArray(InstanceGate::kMaxMessageBytes + 16, 'x')
                                   << QStringLiteral("❌ 转交的内容超过1 MiB，已丢弃") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("hello\n") << QStringLiteral("❌ 转交的内容格式错误，已丢弃: ")
                                  << QByteArray("{\"status\":\"refused\"}\n");
        // This is valid JSON, but files is a string where a list belongs, so parsing alone
        // wouldn't catch it.
        QTest::newRow("wrong types") << QByteArray("{\"files\":\"/etc/passwd\"}\n")
                                     << QStringLiteral("❌ 转交的内容格式错误，已丢弃: ")
                                     << QByteArray("{\"status\":\"refused\"}\n");
        QTest::newRow("never ends") << QByteArray("{\"links\":[") << QStringLiteral("❌ 转交的内容未在2秒内完整到达，已丢弃")
                                    << QByteArray();
    }
    void badMessagesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        QFETCH(QByteArray, reply);
        auto primary = gate(data());
        QCOMPARE(acquire(*primary), InstanceGate::Role::Primary);
        QSignalSpy received(primary.get(), &InstanceGate::requestReceived);
        bool closed = false;
        QCOMPARE(sendRaw(primary->socketPath(), bytes, &closed), reply);
        QVERIFY(closed);
        bool logged = false;
        // Compared by prefix, since the format error line may go on with details after its colon.
        for (const QString &l : log)
            logged = logged || l.startsWith(line);
        QVERIFY2(logged, qPrintable(log.join('\n')));
        QCOMPARE(received.size(), 0);
    }

    void aBusyPrimaryIsWaitedFor()
    {
        auto primary = gate(data());
        QCOMPARE(acquire(*primary), InstanceGate::Role::Primary);
        primary->setBusy(true);
        QSignalSpy received(primary.get(), &InstanceGate::requestReceived);
        LaunchRequest request;
        request.text = QStringLiteral("later");
        auto later = gate(data());
        Started s;
        // start() is used directly because acquire() would block here until the end, and the
        // primary has to be released in the middle of the wait.
        start(later.get(), request, &s);
        QTRY_VERIFY(log.contains(QStringLiteral("⏳ 正在运行的Parvela正在处理分享，等待它结束...")));
        QVERIFY(!s.done);
        // The busy one took nothing; once it is gone the later one starts.
        primary.reset();
        QTRY_VERIFY_WITH_TIMEOUT(s.done, 20000);
        QCOMPARE(s.role, InstanceGate::Role::Primary);
        // The spy keeps its own records, so it can be read although its gate is gone.
        QCOMPARE(received.size(), 0);
    }
};


// Without a GUI the tests need no display, but they still get the event loop that the sockets and
// coroutines depend on.
QTEST_GUILESS_MAIN(TestInstanceGate)
#include "test_instance_gate.moc"
