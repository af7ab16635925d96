// The desktop side of the actions: showing a file through the file manager's
// D-Bus service (on a private bus of the test's own), or its folder; and
// URL-scheme handlers as xdg-mime reports them.
#include <QtTest>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QProcess>

#include "platform/file_revealer.h"
#include "platform/opener_process.h"
#include "platform/url_opener.h"
#include "rest/rest_fixture.h"
#include "support/temp_home.h"

using namespace Qt::StringLiterals;

// Stands in for the file manager: records what it was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

// The system opener with its desktop checks, for the handler question only.
class SchemeOpener : public SystemUrlOpener
{
};

class TestDesktopHandover : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QProcess daemon;
    QString address;

private Q_SLOTS:
    void initTestCase()
    {
        // A bus of our own, with no services to start: nothing on the desktop is reached.
        QFile config(dir.filePath(u"bus.conf"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=" + dir.path().toUtf8()
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s,
                                          u"--print-address=1"_s});
        QVERIFY(daemon.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
    }
    void cleanupTestCase()
    {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    void revealThroughTheFileManager()
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, u"file-manager"_s);
        QVERIFY(service.isConnected());
        FakeFileManager manager;
        QVERIFY(service.registerObject(u"/org/freedesktop/FileManager1"_s, &manager,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(u"org.freedesktop.FileManager1"_s));

        QList<QUrl> folders;
        SystemFileRevealer revealer(QDBusConnection::connectToBus(address, u"client"_s),
                                    [&](QUrl folder) -> QCoro::Task<bool> {
                                        folders << folder;
                                        co_return true;
                                    });
        const QString path = dir.filePath(u"a b#c.txt"_s);
        QVERIFY(await(revealer.reveal(path)));
        QCOMPARE(manager.shown, QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        QVERIFY(folders.isEmpty());

        service.unregisterService(u"org.freedesktop.FileManager1"_s);
        QDBusConnection::disconnectFromBus(u"file-manager"_s);
    }

    void withoutTheServiceTheFolderOpens()
    {
        QList<QUrl> folders;
        bool folderOpens = true;
        SystemFileRevealer revealer(QDBusConnection::connectToBus(address, u"client2"_s),
                                    [&](QUrl folder) -> QCoro::Task<bool> {
                                        folders << folder;
                                        co_return folderOpens;
                                    });
        const QString path = dir.filePath(u"x.txt"_s);
        QVERIFY(await(revealer.reveal(path)));
        QCOMPARE(folders, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
        folderOpens = false;
        QVERIFY(!await(revealer.reveal(path)));

        // No bus at all.
        SystemFileRevealer busless(QDBusConnection(u"none"_s), [](QUrl) -> QCoro::Task<bool> { co_return true; });
        QVERIFY(await(busless.reveal(path)));
    }

    // The folder counts as open only when its opener says so: xdg-open starts
    // whatever the desktop has and fails when it finds nothing.
    void folderOpenerIsTakenAtItsWord_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("opened");
        // The quick ones get a limit no busy machine reaches.
        QTest::newRow("done") << u"sh"_s << QStringList{u"-c"_s, u"exit 0"_s} << 30000 << true;
        QTest::newRow("nothing to open it with") << u"sh"_s << QStringList{u"-c"_s, u"exit 3"_s} << 30000 << false;
        QTest::newRow("crashed") << u"sh"_s << QStringList{u"-c"_s, u"kill -KILL $$"_s} << 30000 << false;
        QTest::newRow("no such program") << u"/nonexistent/opener"_s << QStringList{} << 30000 << false;
        // Still in the foreground: the file manager it started is showing the folder.
        QTest::newRow("still running") << u"sleep"_s << QStringList{u"3"_s} << 300 << true;
    }
    void folderOpenerIsTakenAtItsWord()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, limitMs);
        QFETCH(bool, opened);
        QCOMPARE(await(runOpener(program, arguments, std::chrono::milliseconds(limitMs))), opened);
    }

    void schemeHandlersFromXdgMime()
    {
        // The test's own XDG folders: one handler registered for "parvtest".
        TempHome home;
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        QVERIFY(!config.isEmpty() && !data.isEmpty());
        QDir().mkpath(QString::fromUtf8(config));
        QDir().mkpath(QString::fromUtf8(data) + u"/applications"_s);
        QFile list(QString::fromUtf8(config) + u"/mimeapps.list"_s);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\nx-scheme-handler/parvtest=parvtest.desktop\n");
        list.close();
        QFile entry(QString::fromUtf8(data) + u"/applications/parvtest.desktop"_s);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=T\nExec=true %u\n"
                    "MimeType=x-scheme-handler/parvtest;\n");
        entry.close();

        SchemeOpener opener;
        QVERIFY(await(opener.canOpenLink(QUrl(u"parvtest://x"_s))));
        QVERIFY(!await(opener.canOpenLink(QUrl(u"nohandler-here://x"_s))));
        QVERIFY(await(opener.canOpenLink(QUrl(u"ftp://example.org/a"_s))));
        QVERIFY(!await(opener.canOpenLink(QUrl(u"https://"_s))));
    }
};

QTEST_GUILESS_MAIN(TestDesktopHandover)
#include "test_desktop_handover.moc"
