// Where the application keeps its files when the application-support folder
// cannot be had: its own folder in the documents folder, said on the console.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include "app/app_instances.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "storage/local_storage_service.h"
#include "support/temp_home.h"
#include "utils/console.h"

namespace {

const QString kLine = QStringLiteral("获取Application Support目录失败，使用Documents目录: ");

// A file where a folder should be.
void block(const QString &path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("in the way");
}

QString documentsFolderOf(const TempHome &home)
{
    return home.home() + QStringLiteral("/Documents/") + QCoreApplication::applicationName();
}

} // namespace

class TestStorageFallback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void folderChoice_data()
    {
        QTest::addColumn<QString>("blocked");       // what a file stands in place of
        QTest::addColumn<QString>("reason");        // the line's reason, %1 the application-support folder
        QTest::newRow("an empty data home serves") << QString() << QString();
        QTest::newRow("a file where the folder should be") << "folder" << "%1 is not a folder";
        QTest::newRow("a file where the data home should be") << "data home" << "cannot create %1";
    }
    void folderChoice()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, reason);
        TempHome home(TempHome::Home::temporary);
        const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(support.startsWith(home.dataHome()));
        if (blocked == QLatin1String("folder"))
            block(support);
        else if (blocked == QLatin1String("data home"))
            block(home.dataHome());

        QStringList lines;
        const QString dir = AppPaths::dataDir([&lines](const QString &line) { lines << line; });

        const bool fallsBack = !reason.isEmpty();
        QCOMPARE(dir, fallsBack ? documentsFolderOf(home) : support);
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(lines, fallsBack ? QStringList{kLine + reason.arg(support)} : QStringList());
        // Only the folder chosen is made.
        QCOMPARE(QFileInfo::exists(documentsFolderOf(home)), fallsBack);
    }

    // Start-up's storage, preferences included, all under the documents folder.
    // Last: the process-wide instances made here stay on this folder.
    void applicationFilesGoUnderDocuments()
    {
        TempHome home(TempHome::Home::temporary);
        block(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QStringList lines;
        Console::setSinkForTesting([&lines](const QString &line) { lines << line; });

        LocalStorageService &storage = AppInstances::storage();
        const QString root = documentsFolderOf(home);
        QCOMPARE(storage.getPermanentStoragePath(), root);
        QCOMPARE(PreferencesStore::instance().filePath(), root + QStringLiteral("/preferences.json"));
        // A test's store has no keyring to wait for: the test support left it out.
        QVERIFY(PreferencesStore::instance().isInitialized());
        QCOMPARE(lines.filter(kLine).size(), 1);

        const QJsonObject message{{"id", "m1"}, {"text", "hi"}, {"timestamp", "2024-01-01T00:00:00.000Z"}};
        QVERIFY(storage.saveChatMessages(QStringLiteral("group_g1"), {message}));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/chat_data/chat_group_g1.json")));
        QCOMPARE(storage.loadChatMessages(QStringLiteral("group_g1")), QList<QJsonObject>{message});
        QCOMPARE(lines.filter(kLine).size(), 1);
        Console::setSinkForTesting({});
    }
};

QTEST_MAIN(TestStorageFallback)
#include "test_storage_fallback.moc"
