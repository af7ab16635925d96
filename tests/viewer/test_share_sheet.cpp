/*
 * Runs PortalShareSheet over real D-Bus messages against a scripted portal on a private bus. The
 * test process plays both sides, with one connection for the portal and one for the sheet, and
 * QCoro::waitFor keeps the event loop turning so both can answer. With a portal, the request is
 * followed by a Response signal that decides the outcome; without one, the file goes to the opener
 * callback. Connection names are shared across the process and reused from row to row, so each row
 * closes its own at the end.
 */
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <sys/stat.h>

#include "platform/share_sheet.h"
#include "viewer_fixture.h"

namespace {

// A private message bus with nothing to start on demand, so no real portal
// can answer in place of the test's own.
class PrivateBus
{
public:
    // Blocks until the daemon prints its address or a wait runs out. On failure the address stays
    // empty.
    PrivateBus()
    {
        const QString config = m_dir.path() + QStringLiteral("/bus.conf");
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                           .arg(m_dir.path())
                           .toUtf8());
        file.close();
        // --nofork keeps the daemon as this process's child, so the destructor can end it, and
        // --print-address=1 sends the address to standard output, where readLine() picks it up.
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        // Waits for the daemon to exit, because destroying a QProcess that is still running would
        // kill it with a warning.
        m_daemon.waitForFinished(5000);
    }

    QString address;

private:
    // Declared before the process and therefore destroyed after it: the daemon's socket lives in
    // this folder.
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

// The portal's OpenURI as the tests script it: records each request and
// answers on the request's path with the given response.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    explicit FakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    uint response = 0;
    QVariantMap lastOptions;
    // Identifies the received file. A descriptor carries no name, but its inode can be compared
    // with that of the path.
    ino_t lastInode = 0;
    int requests = 0;

public Q_SLOTS:
    // Exported under the interface named above. The trailing QDBusMessage is not part of the D-Bus
    // signature; Qt fills it in so that the slot can learn who is calling.
    QDBusObjectPath OpenFile(const QString &, const QDBusUnixFileDescriptor &fd, const QVariantMap &options,
                             const QDBusMessage &message)
    {
        ++requests;
        lastOptions = options;
        struct stat st {};
        if (fd.isValid() && fstat(fd.fileDescriptor(), &st) == 0)
            lastInode = st.st_ino;
        // The request path contains the caller's unique name without its colon and with dots as
        // underscores: ":1.5" becomes "1_5". Together with the caller's own token, this lets the
        // client work out the path and listen before it calls.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // The answer follows the reply, as the chooser closes later.
        const uint answer = response;
        // Runs after this slot has returned. The response is copied first, so changing the field
        // later does not alter an answer under way, and using this as context drops the timer if
        // the portal is destroyed.
        QTimer::singleShot(0, this, [this, path, answer] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << answer << QVariantMap();
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

// Stands in for opening a file directly: it records each URL and returns accept as the result. The
// returned function points back here, so this object must outlive the sheet.
struct Opened
{
    QList<QUrl> urls;
    bool accept = true;
    PortalShareSheet::Opener opener()
    {
        return [this](const QUrl &url) {
            urls.append(url);
            return accept;
        };
    }
};

ino_t inodeOf(const QString &path)
{
    // encodeName() converts the path to the bytes the file system uses, as stat() needs. A failed
    // call gives 0.
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestShareSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void portalAnswers_data();
    void portalAnswers();
    void withoutAPortalTheFileOpensDirectly_data();
    void withoutAPortalTheFileOpensDirectly();
    void missingFileIsAFailure();
};

void TestShareSheet::portalAnswers_data()
{
    QTest::addColumn<uint>("response");
    QTest::addColumn<int>("outcome");
    // Response 0 is success, 1 means the user cancelled and 2 is any other ending, as the portal's
    // Request interface defines them.
    QTest::newRow("an application took it") << 0u << int(ShareSheet::Outcome::shared);
    QTest::newRow("chooser closed") << 1u << int(ShareSheet::Outcome::dismissed);
    QTest::newRow("ended otherwise") << 2u << int(ShareSheet::Outcome::failed);
}

void TestShareSheet::portalAnswers()
{
    QFETCH(uint, response);
    QFETCH(int, outcome);
    PrivateBus bus;
    QVERIFY(!bus.address.isEmpty());
    QDBusConnection portalBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("portal"));
    QVERIFY(portalBus.isConnected());
    FakePortal portal(portalBus);
    portal.response = response;
    // The object is registered before the service name, so whoever finds the name on the bus also
    // finds something behind it.
    QVERIFY(portalBus.registerObject(QLatin1String(PortalShareSheet::kPath), &portal, QDBusConnection::ExportAllSlots));
    QVERIFY(portalBus.registerService(QLatin1String(PortalShareSheet::kService)));

    Opened opened;
    {
        // The inner block destroys the sheet before its named connection is closed below.
        PortalShareSheet sheet(QDBusConnection::connectToBus(bus.address, QStringLiteral("client")), opened.opener());
        const QString file = fixture(QStringLiteral("clip.mp4"));
        const ShareSheet::Result result = QCoro::waitFor(sheet.shareFile(file, nullptr));
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(portal.requests, 1);
        // The chooser asks, and the portal got the file itself.
        QCOMPARE(portal.lastOptions.value(QStringLiteral("ask")).toBool(), true);
        // Equal inodes show that the descriptor refers to the very file that was shared.
        QCOMPARE(portal.lastInode, inodeOf(file));
        // A portal that answers has the last word: even a dismissed or failed request does not go
        // on to the opener.
        QVERIFY(opened.urls.isEmpty());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    portalBus.unregisterService(QLatin1String(PortalShareSheet::kService));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
}

void TestShareSheet::withoutAPortalTheFileOpensDirectly_data()
{
    QTest::addColumn<bool>("busThere");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("outcome");
    // The bus works but nobody owns the portal's name. In the last row the connection itself
    // fails, and both cases lead to the opener.
    QTest::newRow("no portal on the bus") << true << true << int(ShareSheet::Outcome::shared);
    // When the opener refuses as well, no way is left and the outcome is a failure.
    QTest::newRow("no portal, nothing opens it") << true << false << int(ShareSheet::Outcome::failed);
    QTest::newRow("no bus") << false << true << int(ShareSheet::Outcome::shared);
}

void TestShareSheet::withoutAPortalTheFileOpensDirectly()
{
    QFETCH(bool, busThere);
    QFETCH(bool, accept);
    QFETCH(int, outcome);
    PrivateBus bus;
    const QString address = busThere ? bus.address : QStringLiteral("unix:path=/nonexistent/bus");
    Opened opened;
    opened.accept = accept;
    {
        PortalShareSheet sheet(QDBusConnection::connectToBus(address, QStringLiteral("client")), opened.opener());
        const QString file = fixture(QStringLiteral("clip.mp4"));
        const ShareSheet::Result result = QCoro::waitFor(sheet.shareFile(file, nullptr));
        QCOMPARE(int(result.outcome), outcome);
        // The opener is called exactly once, with a file URL, whether or not it accepts.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(file)});
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

void TestShareSheet::missingFileIsAFailure()
{
    // This opener would accept, so the failure can only come from the missing file and not from a
    // refusal.
    Opened opened;
    PortalShareSheet sheet(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                         QStringLiteral("nowhere")),
                           opened.opener());
    const ShareSheet::Result result = QCoro::waitFor(sheet.shareFile(QStringLiteral("/nonexistent/file.png"), nullptr));
    QCOMPARE(int(result.outcome), int(ShareSheet::Outcome::failed));
    QVERIFY(opened.urls.isEmpty());
}

// A core application is enough: D-Bus needs its event loop, and the opener callback takes the
// place of the desktop.
QTEST_GUILESS_MAIN(TestShareSheet)
#include "test_share_sheet.moc"
