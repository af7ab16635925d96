// A start removes what writes killed by an earlier run left behind, in every
// folder the application writes into; a running writer's file stays.
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include "app/app_instances.h"
#include "app/background_init.h"
#include "app/write_leftovers.h"
#include "config/app_config.h"
#include "l10n/app_localizations.h"
#include "platform/atomic_file.h"
#include "platform/preferences_store.h"
#include "share/system_share_service.h"
#include "storage/local_storage_service.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"

// Plants one temporary in each of ten folders, named after a process that has already ended, then
// runs the background initialization and checks that all ten are gone. A temporary this process
// still holds open goes through the same run and must commit afterwards. The set-up comes first
// because it points the shared configuration and the preferences instance at the local servers and
// the temporary home.
class TestStartUpLeftovers : public QObject
{
    Q_OBJECT
    TempHome m_home{TempHome::Home::temporary};
    TestServer m_server;
    // Only listens: the system completes incoming connections from the backlog, so a connection
    // check succeeds without any accept here.
    QTcpServer m_reachable;
    std::unique_ptr<PreferencesStore> m_prefs;

private Q_SLOTS:
    void initTestCase()
    {
        TimeScale::setScaleForTesting(0.001);
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        // Port 0 lets the system pick a free port, so the target can be built only after listen
        // has succeeded.
        QVERIFY(m_reachable.listen(QHostAddress::LocalHost, 0));
        const QString target = QStringLiteral("127.0.0.1:%1").arg(m_reachable.serverPort());
        AppConfig::instance().serverBaseUrl = m_server.baseUrl();
        AppConfig::instance().reachabilityTargets = {target};
        AppConfig::instance().connectionCheckTargets = {target};
        m_prefs = std::make_unique<PreferencesStore>(m_home.appDataDir() + QStringLiteral("/preferences.json"));
        PreferencesStore::setInstance(m_prefs.get());
    }
    // The instance is a raw pointer to what m_prefs owns, so it is cleared before this object
    // destroys the store.
    void cleanupTestCase() { PreferencesStore::setInstance(nullptr); }

    void killedWritesLeaveNothingAfterAStart()
    {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        // The pid is read while the process is still known, as QProcess reports 0 once it has
        // finished. Pid 4242 would give preferences.json.parvela-4242-1-abcdef.
        const QString gone = QStringLiteral(".parvela-%1-1-abcdef").arg(ended.processId());
        QVERIFY(ended.waitForFinished());

        const QString data = m_home.appDataDir();
        const QString home = m_home.home();
        const QStringList leftovers{
            data + "/preferences.json" + gone,
            data + "/preferences_values/backup_chat_group_1.txt" + gone,
            data + "/chat_data/chat_group_1.json" + gone,
            data + "/memory_data/memories_1.json" + gone,
            data + "/files_cache/file_mapping.json" + gone,
            data + "/shared_files/photo_1a2b3c4d.jpg" + gone,
            home + "/Downloads/Parvela/clip.mp4" + gone,
            home + "/Documents/Downloads/clip.mp4" + gone,
            home + "/Pictures/Parvela/photo.jpg" + gone,
            home + "/Videos/Parvela/clip.mp4" + gone,
        };
        for (const QString &path : leftovers) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("half");
        }
        const QStringList expectedFolders{data, data + "/chat_data", data + "/files_cache", data + "/memory_data",
                                          data + "/preferences_values", data + "/shared_files",
                                          home + "/Downloads/Parvela", home + "/Documents/Downloads",
                                          home + "/Pictures/Parvela", home + "/Videos/Parvela"};
        // Checked before the sweep, so that a folder missing from the list is told apart from a
        // failed removal. Further folders in the list are accepted.
        QStringList folders = writtenFolders(*m_prefs, AppInstances::storage(), &AppInstances::share());
        for (const QString &folder : expectedFolders)
            QVERIFY2(folders.contains(folder), qPrintable(folder + " not in " + folders.join(", ")));

        // A write of this process that is still going on.
        AtomicFile running(data + QStringLiteral("/chat_data/chat_group_2.json"));
        QVERIFY(running.open());

        QStringList lines;
        Console::setSinkForTesting([&lines](const QString &l) { lines << l; });
        QCoro::waitFor(performBackgroundInitialization());
        const QString removed = QStringLiteral("🧹 清理了%1个中断写入留下的临时文件").arg(leftovers.size());
        // Polls with the event loop running, as the line may come after the initialization has
        // returned. The count is exact: ten planted files, so sweeping the running write's
        // temporary too would report 11 and not match.
        QTRY_VERIFY2(lines.contains(removed), qPrintable(lines.filter(QStringLiteral("🧹")).join('\n')));
        Console::setSinkForTesting({});
        for (const QString &path : leftovers)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        // The commit needs the temporary to have survived the sweep. Hidden files are listed too,
        // so a leftover of either chat file would show up beside chat_group_2.json.
        QVERIFY(running.write("[]") && running.commit());
        QCOMPARE(QDir(data + "/chat_data").entryList(QDir::Files | QDir::Hidden), QStringList{"chat_group_2.json"});
    }
};

QTEST_MAIN(TestStartUpLeftovers)
#include "test_start_up_leftovers.moc"
