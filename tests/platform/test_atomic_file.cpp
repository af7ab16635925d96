// The one writer of files: whole or not at all, never over a file it must
// not replace, and with the permissions a file had.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writePlain(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

QStringList namesIn(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { AtomicFile::setFaultHookForTesting({}); }

    // Whatever step fails, the target holds what it held (or stays absent),
    // nothing else is left in its folder, and the failure says why.
    void failureLeavesTheTargetAsItWas_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::addColumn<int>("stage");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("error");
        const int write = int(AtomicFile::Fault::Stage::write);
        QTest::newRow("new file, disk full at once") << false << write << qint64(0) << ENOSPC;
        QTest::newRow("new file, disk full half-way") << false << write << qint64(50) << ENOSPC;
        QTest::newRow("replacing, disk full half-way") << true << write << qint64(50) << ENOSPC;
        QTest::newRow("replacing, quota") << true << write << qint64(99) << EDQUOT;
        QTest::newRow("replacing, sync fails") << true << int(AtomicFile::Fault::Stage::sync) << qint64(0) << EIO;
        QTest::newRow("replacing, rename fails") << true << int(AtomicFile::Fault::Stage::commit) << qint64(0) << EIO;
    }
    void failureLeavesTheTargetAsItWas()
    {
        QFETCH(bool, existed);
        QFETCH(int, stage);
        QFETCH(qint64, after);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("list.json"));
        if (existed)
            writePlain(target, "the old list");
        const QStringList before = namesIn(dir);
        const QByteArray content(100, 'n');
        AtomicFile::setFaultHookForTesting([&](const QString &path) -> std::optional<AtomicFile::Fault> {
            if (path != target)
                return std::nullopt;
            return AtomicFile::Fault{AtomicFile::Fault::Stage(stage), after, error};
        });
        const AtomicFile::Outcome failed = AtomicFile::writeWhole(target, content);
        QVERIFY(!failed.ok());
        QCOMPARE(failed.code, error);
        QCOMPARE(failed.lackedSpace(), error == ENOSPC || error == EDQUOT);
        QCOMPARE(failed.error, target + QStringLiteral(": ") + qt_error_string(error));
        QCOMPARE(readFile(target), existed ? QByteArray("the old list") : QByteArray("<missing>"));
        QCOMPARE(namesIn(dir), before);

        AtomicFile::setFaultHookForTesting({});
        const AtomicFile::Outcome written = AtomicFile::writeWhole(target, content);
        QVERIFY2(written.ok(), qPrintable(written.error));
        QCOMPARE(written.bytes, content.size());
        QCOMPARE(readFile(target), content);
        QCOMPARE(namesIn(dir), QStringList{QStringLiteral("list.json")});
    }

    // Permissions as the old file had them, or as asked, else the umask's.
    void permissions_data()
    {
        QTest::addColumn<int>("oldMode"); // 0: no old file
        QTest::addColumn<bool>("ownerOnly");
        QTest::addColumn<int>("mode");
        QTest::newRow("new file") << 0 << false << int(0666 & ~0022);
        QTest::newRow("replaced file keeps its mode") << 0640 << false << 0640;
        QTest::newRow("asked for the owner only") << 0644 << true << 0600;
    }
    void permissions()
    {
        QFETCH(int, oldMode);
        QFETCH(bool, ownerOnly);
        QFETCH(int, mode);
        const mode_t umaskBefore = ::umask(0022);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("prefs.json"));
        if (oldMode) {
            writePlain(target, "old");
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(oldMode)) == 0);
        }
        AtomicFile file(target);
        if (ownerOnly)
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const bool ok = file.open() && file.write("new") && file.commit();
        ::umask(umaskBefore);
        QVERIFY2(ok, qPrintable(file.errorString()));
        QCOMPARE(readFile(target), QByteArray("new"));
        QCOMPARE(int(modeOf(target)), mode);
    }

    // A file that must not be replaced is not, by a write, a copy or a move.
    void neverReplacesWhereItMustNot()
    {
        QTemporaryDir dir;
        const QString taken = dir.filePath(QStringLiteral("photo.jpg"));
        writePlain(taken, "someone's photo");
        const QString source = dir.filePath(QStringLiteral("source.bin"));
        writePlain(source, "mine");

        AtomicFile::Outcome out = AtomicFile::writeWhole(taken, "mine", AtomicFile::Replace::never);
        QCOMPARE(out.code, EEXIST);
        out = AtomicFile::copy(source, taken, AtomicFile::Replace::never);
        QCOMPARE(out.code, EEXIST);
        out = AtomicFile::moveNoReplace(source, taken);
        QCOMPARE(out.code, EEXIST);
        QCOMPARE(readFile(taken), QByteArray("someone's photo"));
        QCOMPARE(readFile(source), QByteArray("mine"));
        QCOMPARE(namesIn(dir), (QStringList{QStringLiteral("photo.jpg"), QStringLiteral("source.bin")}));

        const QString free = dir.filePath(QStringLiteral("photo_2.jpg"));
        QVERIFY(AtomicFile::moveNoReplace(source, free).ok());
        QCOMPARE(readFile(free), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(source));
    }

    // A target that is a link to the user's own file: the link stays, and
    // the file it names is replaced.
    void aLinkStaysALink()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("elsewhere.json"));
        writePlain(real, "old");
        const QString link = dir.filePath(QStringLiteral("preferences.json"));
        QVERIFY(QFile::link(real, link));
        QVERIFY(AtomicFile::writeWhole(link, "new").ok());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(real), QByteArray("new"));
        QCOMPARE(namesIn(dir), (QStringList{QStringLiteral("elsewhere.json"), QStringLiteral("preferences.json")}));
    }

    // Links are followed to the file they end at, however many and wherever
    // they point, and ".." after a link is the parent of what it names (as
    // the kernel reads it); every link stays as it was. Paths are relative
    // to a fresh folder; a link is "name->text", "@" in the text the folder.
    void linksLeadToTheFileWritten_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("written");
        QTest::newRow("one link") << QStringList{"prefs.json->real.json"} << QStringList{"real.json"} << "prefs.json"
                                  << "real.json";
        QTest::newRow("chain of two") << QStringList{"a.json->b.json", "b.json->real.json"} << QStringList{"real.json"}
                                      << "a.json"
                                      << "real.json";
        QTest::newRow("chain through folders") << QStringList{"a.json->sub/b.json", "sub/b.json->../other/real.json"}
                                               << QStringList{"sub/x", "other/real.json"} << "a.json"
                                               << "other/real.json";
        QTest::newRow("absolute link") << QStringList{"a.json->@/other/real.json"} << QStringList{"other/real.json"}
                                       << "a.json"
                                       << "other/real.json";
        // link/.. is "far", so t.json there is the link that counts.
        QTest::newRow("dot dot after a folder link")
            << QStringList{"near/link->../far/sub", "far/t.json->real.json", "near/t.json->real.json"}
            << QStringList{"far/sub/x", "far/real.json", "near/real.json"} << "near/link/../t.json"
            << "far/real.json";
        QTest::newRow("dangling link writes where it points") << QStringList{"a.json->b.json", "b.json->new.json"}
                                                              << QStringList{} << "a.json"
                                                              << "new.json";
    }
    void linksLeadToTheFileWritten()
    {
        QFETCH(QStringList, links);
        QFETCH(QStringList, files);
        QFETCH(QString, target);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const QString root = dir.path();
        for (const QString &file : files) {
            QVERIFY(QDir().mkpath(QFileInfo(root + QLatin1Char('/') + file).absolutePath()));
            writePlain(root + QLatin1Char('/') + file, "old");
        }
        QHash<QString, QByteArray> linkTexts;
        for (const QString &link : links) {
            const QStringList parts = link.split(QStringLiteral("->"));
            const QString at = root + QLatin1Char('/') + parts.at(0);
            QVERIFY(QDir().mkpath(QFileInfo(at).absolutePath()));
            const QByteArray text = QFile::encodeName(QString(parts.at(1)).replace(QLatin1Char('@'), root));
            QCOMPARE(::symlink(text.constData(), QFile::encodeName(at).constData()), 0);
            linkTexts.insert(at, text);
        }
        const AtomicFile::Outcome out = AtomicFile::writeWhole(root + QLatin1Char('/') + target, "new");
        QVERIFY2(out.ok(), qPrintable(out.error));

        QCOMPARE(readFile(root + QLatin1Char('/') + written), QByteArray("new"));
        for (const QString &file : files) {
            if (file != written)
                QCOMPARE(readFile(root + QLatin1Char('/') + file), QByteArray("old"));
        }
        for (auto it = linkTexts.cbegin(); it != linkTexts.cend(); ++it) {
            QVERIFY2(QFileInfo(it.key()).isSymLink(), qPrintable(it.key()));
            QByteArray text(4096, '\0');
            text.truncate(::readlink(QFile::encodeName(it.key()).constData(), text.data(), size_t(text.size())));
            QCOMPARE(text, it.value());
        }
        // Nothing else came to be anywhere.
        QStringList everything;
        QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QFileInfo entry(walk.next());
            if (!entry.isDir() || entry.isSymLink())
                everything << entry.filePath().mid(root.size() + 1);
        }
        QStringList expected = files + QStringList{written};
        for (const QString &link : links)
            expected << link.section(QStringLiteral("->"), 0, 0);
        expected.removeDuplicates();
        expected.sort();
        everything.sort();
        QCOMPARE(everything, expected);
    }

    // Links that lead round in a circle end nowhere: the write fails and
    // leaves them as they were.
    void aLinkLoopFails()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.json"));
        const QString b = dir.filePath(QStringLiteral("b.json"));
        QVERIFY(QFile::link(QStringLiteral("b.json"), a));
        QVERIFY(QFile::link(QStringLiteral("a.json"), b));
        const AtomicFile::Outcome out = AtomicFile::writeWhole(a, "new");
        QCOMPARE(out.code, ELOOP);
        QVERIFY(QFileInfo(a).isSymLink());
        QVERIFY(QFileInfo(b).isSymLink());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("a.json"), QStringLiteral("b.json")}));
    }

    // A write killed half-way leaves its temporary, which a later sweep
    // removes; so it does one whose pid a process started later has taken.
    // A running writer's (another process's or this one's), a file that only
    // looks like one, and what is no plain file stay.
    void temporariesOfKilledWritesAreRemoved()
    {
        QTemporaryDir dir;
        const auto temporaries = [&dir](const QString &of) {
            return QDir(dir.path()).entryList({of + QStringLiteral(".parvela-*")}, QDir::Files | QDir::Hidden);
        };
        const auto startWriter = [&dir](QProcess &writer, const QString &name) {
            writer.start(QStringLiteral(WRITE_HOLDER), {dir.filePath(name)});
            QVERIFY(writer.waitForReadyRead(20000));
            QCOMPARE(writer.readAllStandardOutput().trimmed(), QByteArray("ready"));
        };
        QProcess killed;
        startWriter(killed, QStringLiteral("killed.json"));
        killed.kill();
        QVERIFY(killed.waitForFinished());
        QProcess running;
        startWriter(running, QStringLiteral("running.json"));
        AtomicFile own(dir.filePath(QStringLiteral("own.json")));
        QVERIFY(own.open());
        QCOMPARE(temporaries(QStringLiteral("killed.json")).size(), 1);
        QCOMPARE(temporaries(QStringLiteral("own.json")).size(), 1);

        // This process's pid and start time, as its own temporary names them.
        const QStringList ownName = temporaries(QStringLiteral("own.json")).first().split(QLatin1Char('-'));
        QCOMPARE(ownName.at(1), QString::number(QCoreApplication::applicationPid()));
        const QString pid = ownName.at(1);
        const qulonglong start = ownName.at(2).toULongLong();
        QVERIFY(start > 0);
        const QString taken = QStringLiteral("taken.json.parvela-%1-%2-abcdef").arg(pid).arg(start - 1);
        const QStringList lookAlikes{QStringLiteral("unknown.json.parvela-%1-0-abcdef").arg(pid),
                                     QStringLiteral("notes.txt"),
                                     QStringLiteral("short.json.parvela-%1-%2-abc").arg(pid).arg(start - 1),
                                     QStringLiteral("word.json.parvela-pid-%1-abcdef").arg(start - 1),
                                     QStringLiteral("taken.json.parvela-%1-%2-abcdef.bak").arg(pid).arg(start - 1),
                                     // Forms a writer never gives: a newline at the end, a number
                                     // with a leading zero, no name before the marker, a pid above
                                     // any the kernel hands out, a start time beyond 64 bits.
                                     QStringLiteral("taken.json.parvela-%1-%2-abcdef\n").arg(pid).arg(start - 1),
                                     QStringLiteral("taken.json.parvela-0%1-%2-abcdef").arg(pid).arg(start - 1),
                                     QStringLiteral("taken.json.parvela-%1-0%2-abcdef").arg(pid).arg(start - 1),
                                     QStringLiteral(".parvela-%1-%2-abcdef").arg(pid).arg(start - 1),
                                     QStringLiteral("far.json.parvela-4194305-%1-abcdef").arg(start - 1),
                                     QStringLiteral("late.json.parvela-%1-99999999999999999999-abcdef").arg(pid)};
        for (const QString &name : QStringList{taken} + lookAlikes)
            writePlain(dir.filePath(name), "x");
        const QString killedName = temporaries(QStringLiteral("killed.json")).first();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.json.parvela-%1-%2-abcdef").arg(pid).arg(start - 1)));
        QVERIFY(QFile::link(dir.filePath(killedName),
                            dir.filePath(QStringLiteral("link.json.parvela-%1-%2-abcdef").arg(pid).arg(start - 1))));

        QCOMPARE(AtomicFile::removeTemporariesOfGoneWriters(dir.path()), 2);
        QVERIFY(temporaries(QStringLiteral("killed.json")).isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath(taken)));
        QCOMPARE(temporaries(QStringLiteral("running.json")).size(), 1);
        QCOMPARE(temporaries(QStringLiteral("own.json")).size(), 1);
        for (const QString &name : lookAlikes)
            QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder.json.parvela-%1-%2-abcdef").arg(pid).arg(start - 1))).isDir());

        // This one's write still goes through.
        QVERIFY(own.write("mine") && own.commit());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("own.json"))), QByteArray("mine"));
        running.kill();
        QVERIFY(running.waitForFinished());
        QCOMPARE(AtomicFile::removeTemporariesOfGoneWriters(dir.path()), 1);
        QVERIFY(temporaries(QStringLiteral("running.json")).isEmpty());
    }

    // A name near the file system's limit still has room for its temporary:
    // the temporary gives up the end of the target's name, not the write.
    void aNameAtTheLimitIsWritten()
    {
        QTemporaryDir dir;
        const QString name = QString(82, QChar(0x4E2D)) + QStringLiteral(".json");
        QCOMPARE(name.toUtf8().size(), 251);
        const AtomicFile::Outcome out = AtomicFile::writeWhole(dir.filePath(name), "new");
        QVERIFY2(out.ok(), qPrintable(out.error));
        QCOMPARE(readFile(dir.filePath(name)), QByteArray("new"));
        QCOMPARE(namesIn(dir), QStringList{name});
    }

    // A copy whose source does not hold the bytes it was measured at (it
    // changed after it was hashed) is no copy of that content.
    void copyOfAChangedSourceFails()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("clip.mp4"));
        writePlain(source, QByteArray(5000, 'c'));
        const QString target = dir.filePath(QStringLiteral("copy.mp4"));
        const AtomicFile::Outcome changed = AtomicFile::copy(source, target, AtomicFile::Replace::never, 4000);
        QVERIFY(!changed.ok());
        QVERIFY(!QFileInfo::exists(target));
        const AtomicFile::Outcome copied = AtomicFile::copy(source, target, AtomicFile::Replace::never, 5000);
        QVERIFY2(copied.ok(), qPrintable(copied.error));
        QCOMPARE(copied.bytes, 5000);
        QCOMPARE(readFile(target), readFile(source));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomic_file.moc"
