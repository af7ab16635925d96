// The start-up sweep of the temporaries that killed writes left: it removes
// those of writers that are gone and nothing else, not even a received file
// whose name has the writer's form.
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "app/write_leftovers.h"
#include "platform/atomic_file.h"
#include "platform/preferences_store.h"
#include "storage/file_hash_map.h"
#include "storage/local_storage_service.h"
#include "support/temp_home.h"
#include "utils/console.h"

namespace {

// A writer that holds its temporary open until it is killed
// (tests/platform/write_holder.cpp).
void startWriter(QProcess &writer, const QString &target)
{
    writer.start(QStringLiteral(WRITE_HOLDER), {target});
    QVERIFY(writer.waitForReadyRead(20000));
    QCOMPARE(writer.readAllStandardOutput().trimmed(), QByteArray("ready"));
}

QStringList temporariesOf(const QString &target)
{
    const QFileInfo info(target);
    return info.dir().entryList({info.fileName() + QStringLiteral(".parvela-*")}, QDir::Files | QDir::Hidden);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestWriteLeftovers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // In the file cache: a killed writer's temporary goes, a running one's
    // stays, and so do downloads whose name another device's writer gave
    // (its writer, by pid and start time, is the killed one here), which the
    // cache lists; so do names of another form in a user folder.
    void onlyWhatAGoneWriterLeftIsRemoved()
    {
        TempHome home(TempHome::Home::temporary);
        PreferencesStore preferences(home.path() + QStringLiteral("/prefs/preferences.json"));
        LocalStorageService storage(preferences, home.path() + QStringLiteral("/root"));
        const QString cache = storage.fileCacheFolder();
        QVERIFY(!cache.isEmpty());

        QProcess killed;
        startWriter(killed, cache + QStringLiteral("/file_mapping.json"));
        killed.kill();
        QVERIFY(killed.waitForFinished());
        const QStringList leftovers = temporariesOf(cache + QStringLiteral("/file_mapping.json"));
        QCOMPARE(leftovers.size(), 1);
        const QString writerSuffix = leftovers.first().mid(QStringLiteral("file_mapping.json").size());

        // Received as it was named on the other device, and stored whole:
        // the cache's name puts the key before the extension...
        const QByteArray content("a report from the phone");
        const QString finished = cache + QStringLiteral("/.download-1-abcdef.part");
        {
            QFile part(finished);
            QVERIFY(part.open(QIODevice::WriteOnly));
            QCOMPARE(part.write(content), content.size());
        }
        const std::optional<QString> stored =
            storage.storeDownloadedFile(QStringLiteral("http://server/files/report"), finished,
                                        FileHashMap::md5Hex(content), QStringLiteral("report") + writerSuffix);
        QVERIFY(stored);
        // ...but a copy kept under the name it came with (by hand, or an
        // older cache's naming) is the cache's all the same: its index lists it.
        const QString kept = cache + QStringLiteral("/minutes") + writerSuffix;
        QVERIFY(QFile::copy(*stored, kept));
        QVERIFY(FileHashMap(cache).record(FileHashMap::md5Hex(content), kept));
        QVERIFY(AtomicFile::isTemporaryOfGoneWriter(QFileInfo(kept).fileName()));

        QProcess running;
        startWriter(running, cache + QStringLiteral("/live.json"));
        const QString downloads = home.home() + QStringLiteral("/Downloads");
        QVERIFY(QDir().mkpath(downloads));
        const QStringList otherForms{QStringLiteral("photo.jpg") + writerSuffix + QStringLiteral(".jpg"),
                                     QStringLiteral("photo.jpg") + writerSuffix.chopped(1)};
        for (const QString &name : otherForms) {
            QFile f(downloads + '/' + name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mine") == 4);
        }

        QStringList lines;
        Console::setSinkForTesting([&lines](const QString &line) { lines << line; });
        QCoro::waitFor(removeLeftoversOfKilledWritesIn(writtenFolders(preferences, storage, nullptr)));
        Console::setSinkForTesting({});

        QVERIFY(temporariesOf(cache + QStringLiteral("/file_mapping.json")).isEmpty());
        QCOMPARE(readFile(*stored), content);
        QCOMPARE(readFile(kept), content);
        QCOMPARE(storage.getFileFromCache(QStringLiteral("http://server/files/report")), stored);
        QCOMPARE(temporariesOf(cache + QStringLiteral("/live.json")).size(), 1);
        for (const QString &name : otherForms)
            QVERIFY2(QFileInfo::exists(downloads + '/' + name), qPrintable(name));
        QVERIFY2(lines.contains(QStringLiteral("🧹 清理了1个中断写入留下的临时文件")), qPrintable(lines.join('\n')));
        running.kill();
        QVERIFY(running.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestWriteLeftovers)
#include "test_write_leftovers.moc"
