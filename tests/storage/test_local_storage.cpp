/*
 * Drives a local storage service and its content-hash index against real files in temporary
 * folders, and checks what ends up on disk, in the preferences, in emitted signals and in printed
 * console lines. Apart from two tests on a bare temporary folder, a test builds a Fixture, acts
 * through its service, then reads the files directly or opens a second service on the same root,
 * so that results cannot come from the first one's memory. Disk-full conditions are produced by
 * process-wide fault hooks, which together with the console sink are set and reset around each
 * test row. Lists are stored as a file plus a backup in the preferences; cached files are stored
 * by content, with a hidden index and a JSON mapping from URL to path.
 */
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <optional>

#include "models/conversation_id.h"
#include "platform/preferences_store.h"
#include "sample_messages.h"
#include "held_write.h"
#include "storage/file_hash_map.h"
#include "storage/local_storage_service.h"
#include "support/file_bytes.h"
#include "utils/console.h"
#include "utils/time_utils.h"

namespace {

// Writes in place with plain QFile, so it bypasses the atomic writer and its fault hook; that lets
// tests plant torn or foreign content, and lets a fault hook call it without re-entering itself.
// The checks inside return from this helper alone: a failure is recorded, but the calling test
// runs on to its next statement. Empty data is fine, as 0 bytes written equals a size of 0.
void writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Text that does not parse, or whose top level is not an array, gives an empty list, and an
// element that is not an object becomes an empty object. A torn file therefore compares unequal to
// any non-empty list, which killedWriterLeavesTheOldListOrTheNew depends on.
QList<QJsonObject> decode(const QByteArray &json)
{
    QList<QJsonObject> list;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        list.append(v.toObject());
    return list;
}

// The compact form matters where bytes are compared: failedFileWriteFallsBackToPreferences expects
// exactly this text under the fallback key.
QByteArray encode(const QList<QJsonObject> &list)
{
    QJsonArray array;
    for (const QJsonObject &m : list)
        array.append(m);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The same seed gives the same bytes in each run, so hashes and file names repeat. The buffer
// starts uninitialized and is filled in whole 32-bit words, so size has to be a multiple of 4:
// with 10, two words would set 8 bytes and leave the last 2 undefined.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Hidden files are included so that the index, whose name begins with a dot, is counted too. The
// iterator promises no order, hence the sort.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// A storage root, its preferences and a service over them, with a clock the
// test can move.
struct Fixture {
    // The service gets a callable rather than a time: it reads `now` at each call, so assigning
    // f.now in a test changes what the next save or clean-up sees. The callable holds `this`, so
    // the fixture has to stay where it was built.
    Fixture() : prefs(dir.filePath(QStringLiteral("prefs/preferences.json"))), storage(prefs, root(), [this] { return now; }) {}

    QString root() const { return dir.filePath(QStringLiteral("root")); }
    QString chatFile(const QString &id) const { return root() + QStringLiteral("/chat_data/chat_") + id + QStringLiteral(".json"); }
    QString memoryFile(const QString &key) const { return root() + QStringLiteral("/memory_data/memories_") + key + QStringLiteral(".json"); }
    QString cache() const { return root() + QStringLiteral("/files_cache"); }
    // Parsed from disk on each call, so it shows what was really written and not what the service
    // holds in memory. Text that is not a JSON object gives an empty one.
    QJsonObject mapping() const { return QJsonDocument::fromJson(fileBytes(cache() + QStringLiteral("/file_mapping.json"))).object(); }

    // waitFor runs an event loop until the coroutine has finished, which lets a plain test slot
    // use the result at once, even when part of the work is done on another thread.
    std::optional<QString> save(const QString &url, const QByteArray &bytes, const QString &name)
    {
        return QCoro::waitFor(storage.saveFileToCache(url, bytes, name));
    }
    // Without a url the copy is stored and indexed but gets no entry in the URL mapping; the
    // orphan tests rely on that to make copies nothing refers to.
    std::optional<QString> copy(const QString &source, const QString &name, std::optional<QString> url = std::nullopt)
    {
        return QCoro::waitFor(storage.copyFileToPermanentStorage(source, name, url));
    }
    // Stores content under url by one of the ways into the cache: "bytes",
    // "copy" (of a file holding them) or "download" (a finished download).
    std::optional<QString> storeBy(const QString &way, const QString &url, const QByteArray &content, const QString &name)
    {
        // Any value of way other than "bytes" and "copy" takes the download branch, so a misspelt
        // row would run as a download.
        if (way == QLatin1String("bytes"))
            return save(url, content, name);
        if (way == QLatin1String("copy")) {
            const QString source = dir.filePath(QStringLiteral("in/") + name);
            writeAll(source, content);
            return copy(source, name, url);
        }
        QDir().mkpath(cache());
        // A finished download already lies inside the cache folder and arrives with its key
        // computed, so storing it needs no second copy of the bytes. After a failed store the
        // folder is expected to be empty, which means this file has to be gone as well.
        const QString finished = cache() + QStringLiteral("/download.part");
        writeAll(finished, content);
        return storage.storeDownloadedFile(url, finished, FileHashMap::md5Hex(content), name);
    }

    // Members are built in this order and destroyed in reverse. The folder has to exist before the
    // preferences and the service take paths from it, `now` has to be set before the service can
    // ask for the time, and the folder is deleted last, after the objects that write into it.
    QTemporaryDir dir;
    QDateTime now = QDateTime::currentDateTime();
    PreferencesStore prefs;
    LocalStorageService storage;
};

// Gives a default fault whatever the target, so a store with this hook fails each write it asks
// about.
std::optional<AtomicFile::Fault> failingWrite(const QString &)
{
    return AtomicFile::Fault{};
}

} // namespace

// Qt Test runs the private slots; a slot whose name ends in _data supplies the rows of the test
// named before the suffix, and init and cleanup run around each row. The tests share nothing but
// m_lines, which collects the console output of the current row.
class TestLocalStorage : public QObject
{
    Q_OBJECT

    QStringList m_lines;

    // Needs the whole line to match, counts and paths included. printedStarting is for lines that
    // end in an error text, which can differ between systems.
    bool printed(const QString &line) const { return m_lines.contains(line); }
    bool printedStarting(const QString &prefix) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &l) { return l.startsWith(prefix); });
    }

private Q_SLOTS:
    // The lines are cleared before the sink is set, so a test sees its own output alone. Tests
    // that must tell a later load from an earlier one clear m_lines again in between.
    void init()
    {
        m_lines.clear();
        Console::setSinkForTesting([this](const QString &line) { m_lines.append(line); });
    }
    // A failed check returns from the test at once, before the test's own call that clears its
    // fault hook. Resetting here keeps such a hook, and the paths it captured, from reaching the
    // next row.
    void cleanup()
    {
        Console::setSinkForTesting({});
        AtomicFile::setFaultHookForTesting({});
    }

    // ---- conversation and memory files

    void listsRoundTrip()
    {
        // Follows one list through a save, its backup and its announcement, then through a load by
        // another service, and repeats the round for memory lists, which must stay apart from
        // conversations.
        Fixture f;
        QSignalSpy saved(&f.storage, &LocalStorageService::conversationSaved);
        const auto messages = sampleMessages(25);
        f.storage.saveChatMessages(QStringLiteral("group_g1"), messages, QStringLiteral("sync"));
        QVERIFY(printed(QStringLiteral("创建目录: ") + f.root() + QStringLiteral("/chat_data")));
        QVERIFY(printed(QStringLiteral("聊天消息已保存到永久存储: ") + f.chatFile(QStringLiteral("group_g1"))));
        // The backup holds the same text as the file.
        QCOMPARE(f.prefs.getString(QStringLiteral("backup_chat_group_g1"))->toUtf8(), fileBytes(f.chatFile(QStringLiteral("group_g1"))));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), QStringLiteral("group_g1"));
        QCOMPARE(saved.at(0).at(1).value<QList<QJsonObject>>(), messages);
        QCOMPARE(saved.at(0).at(2).toString(), QStringLiteral("sync"));

        // A new store and a new service on the same paths: the 25 messages can reach them through
        // the disk alone.
        PreferencesStore prefs(f.prefs.filePath());
        LocalStorageService again(prefs, f.root());
        QCOMPARE(again.loadChatMessages(QStringLiteral("group_g1")), messages);
        QVERIFY(printed(QStringLiteral("从永久存储加载了25条聊天消息")));
        // An id that was never saved loads as an empty list, not as an error.
        QCOMPARE(again.loadChatMessages(QStringLiteral("group_other")), QList<QJsonObject>());

        // An empty list is written as such, to both places.
        f.storage.saveChatMessages(QStringLiteral("group_g1"), {});
        QCOMPARE(fileBytes(f.chatFile(QStringLiteral("group_g1"))), QByteArray("[]"));
        QCOMPARE(*f.prefs.getString(QStringLiteral("backup_chat_group_g1")), QStringLiteral("[]"));

        // Memory lists have their own folder and keys, and an announcement of their own.
        QSignalSpy memoriesSaved(&f.storage, &LocalStorageService::memoriesSaved);
        const auto memories = sampleMessages(4, QStringLiteral("k"));
        QVERIFY(f.storage.saveMemories(QStringLiteral("g1"), memories, QStringLiteral("memory")));
        QCOMPARE(memoriesSaved.size(), 1);
        QCOMPARE(memoriesSaved.at(0).at(0).toString(), QStringLiteral("g1"));
        QCOMPARE(memoriesSaved.at(0).at(1).value<QList<QJsonObject>>(), memories);
        QCOMPARE(memoriesSaved.at(0).at(2).toString(), QStringLiteral("memory"));
        QVERIFY(printed(QStringLiteral("记忆数据已保存到永久存储: ") + f.memoryFile(QStringLiteral("g1"))));
        QVERIFY(f.prefs.contains(QStringLiteral("backup_memories_g1")));
        QCOMPARE(f.storage.loadMemories(QStringLiteral("g1")), memories);
        QVERIFY(printed(QStringLiteral("从永久存储加载了4条记忆")));
        // Two announcements in all: the first save and the save of the empty list. Saving memories
        // under g1 has added none, so a listener for conversations is not woken by memory lists.
        QCOMPARE(saved.size(), 2);
    }

    // A memory list read again is the file's latest content, whoever wrote it.
    void memoryListReadAgainFollowsItsFile()
    {
        // Each stage changes the file by another route and then asks the same service again, so a
        // list remembered from an earlier load would be caught. The stages use lists of different
        // length and text (6, 3, 4 and 2 records), which shows which version was returned.
        Fixture f;
        const QString id = QStringLiteral("g2");
        const auto first = sampleMessages(6, QStringLiteral("a"));
        QVERIFY(f.storage.saveMemories(id, first));
        QCOMPARE(f.storage.loadMemories(id), first);
        // Cleared so that the line checked below can come from the second load alone: a repeated
        // load reports its count just as the first did.
        m_lines.clear();
        QList<QJsonObject> mine = f.storage.loadMemories(id);
        QCOMPARE(mine, first);
        QVERIFY(printed(QStringLiteral("从永久存储加载了6条记忆")));
        // A caller changing its copy changes nothing for the next one.
        mine.first().insert(QStringLiteral("text"), QStringLiteral("changed"));
        mine.removeLast();
        QCOMPARE(f.storage.loadMemories(id), first);

        // Another service on the same folder.
        PreferencesStore prefs(f.prefs.filePath());
        // This service has its own preferences object as well, so nothing in memory tells the
        // first service about the new list.
        LocalStorageService other(prefs, f.root());
        const auto second = sampleMessages(3, QStringLiteral("b"));
        QVERIFY(other.saveMemories(id, second));
        QCOMPARE(f.storage.loadMemories(id), second);

        // Rewritten in place by hand.
        const auto third = sampleMessages(4, QStringLiteral("c"));
        writeAll(f.memoryFile(id), encode(third));
        QCOMPARE(f.storage.loadMemories(id), third);

        // This service's own save, then the file gone: the backup answers.
        const auto fourth = sampleMessages(2, QStringLiteral("d"));
        QVERIFY(f.storage.saveMemories(id, fourth));
        QCOMPARE(f.storage.loadMemories(id), fourth);
        // The last save went through this service, so its backup holds the fourth list. Had the
        // backup still been an older one, the count in the printed line would not be 2.
        QVERIFY(QFile::remove(f.memoryFile(id)));
        m_lines.clear();
        QCOMPARE(f.storage.loadMemories(id), fourth);
        QVERIFY(printed(QStringLiteral("从SharedPreferences备份加载了2条记忆")));
    }

    // The backup has 3 records and the older key 2, so the count in the expected line tells which
    // source was read. With both present, the backup wins and 3 is expected.
    void missingFileComesBackFromPreferences_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("line");
        QTest::newRow("chat backup") << false << true << false << "从SharedPreferences备份加载了3条聊天消息";
        QTest::newRow("chat legacy") << false << false << true << "从旧版存储迁移了2条聊天消息";
        QTest::newRow("chat backup before legacy") << false << true << true << "从SharedPreferences备份加载了3条聊天消息";
        QTest::newRow("memory backup") << true << true << false << "从SharedPreferences备份加载了3条记忆";
        QTest::newRow("memory legacy") << true << false << true << "从旧版存储迁移了2条记忆";
    }

    void missingFileComesBackFromPreferences()
    {
        QFETCH(bool, memory);
        QFETCH(bool, backup);
        QFETCH(bool, legacy);
        QFETCH(QString, line);
        Fixture f;
        // The kinds differ in folder and in key prefix. For memory g7 the keys are
        // backup_memories_g7 and memories_cache_g7; for conversation group_g7 they are
        // backup_chat_group_g7 and chat_messages_group_g7.
        const QString id = memory ? QStringLiteral("g7") : QStringLiteral("group_g7");
        const QString backupKey = (memory ? QStringLiteral("backup_memories_") : QStringLiteral("backup_chat_")) + id;
        const QString legacyKey = (memory ? QStringLiteral("memories_cache_") : QStringLiteral("chat_messages_")) + id;
        const auto fromBackup = sampleMessages(3, QStringLiteral("b"));
        const auto fromLegacy = sampleMessages(2, QStringLiteral("l"));
        if (backup)
            f.prefs.setString(backupKey, QString::fromUtf8(encode(fromBackup)));
        if (legacy)
            f.prefs.setString(legacyKey, QString::fromUtf8(encode(fromLegacy)));

        const auto expected = backup ? fromBackup : fromLegacy;
        const auto loaded = memory ? f.storage.loadMemories(id) : f.storage.loadChatMessages(id);
        QCOMPARE(loaded, expected);
        QVERIFY2(printed(line), qPrintable(m_lines.join(QLatin1Char('\n'))));
        // Written back: the file and the backup now hold the list.
        const QString file = memory ? f.memoryFile(id) : f.chatFile(id);
        // In the rows with the older key alone, the backup key did not exist before the load.
        // Finding the list there shows that loading from the older key also fills the backup, so
        // the next load has no need of the older key.
        QCOMPARE(decode(fileBytes(file)), expected);
        QCOMPARE(decode(f.prefs.getString(backupKey)->toUtf8()), expected);
    }

    // Being valid JSON is not enough: the content has to be an array holding nothing but objects.
    // One stray number makes the whole list unreadable instead of being skipped, and an empty file
    // is damage, since an empty list is stored as the two characters [].
    void unreadableFileIsMovedAsideAndTheBackupLoaded_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("torn json") << false << QByteArray("[{\"id\":\"a\",\"text\":\"hal");
        QTest::newRow("object, not array") << false << QByteArray(R"({"id":"a"})");
        QTest::newRow("element not an object") << false << QByteArray(R"([{"id":"a"},3])");
        QTest::newRow("empty file") << false << QByteArray();
        QTest::newRow("memory list, torn json") << true << QByteArray("[{\"id\":");
    }

    void unreadableFileIsMovedAsideAndTheBackupLoaded()
    {
        QFETCH(bool, memory);
        QFETCH(QByteArray, content);
        // The order of steps matters: the save fills both the file and the backup, and the file
        // alone is then overwritten, so the 5 records can come back from the backup only.
        Fixture f;
        const QString id = QStringLiteral("group_g");
        const QString file = memory ? f.memoryFile(id) : f.chatFile(id);
        const QString backupKey = (memory ? QStringLiteral("backup_memories_") : QStringLiteral("backup_chat_")) + id;
        const auto save = [&](const QList<QJsonObject> &list) {
            if (memory)
                f.storage.saveMemories(id, list);
            else
                f.storage.saveChatMessages(id, list);
        };
        const auto load = [&] { return memory ? f.storage.loadMemories(id) : f.storage.loadChatMessages(id); };
        const auto history = sampleMessages(5, QStringLiteral("h"));
        save(history);
        writeAll(file, content);

        // Unreadable: moved aside, and the history comes back from the backup
        // and is written to the file again.
        m_lines.clear();
        QCOMPARE(load(), history);
        QVERIFY(printedStarting(memory ? QStringLiteral("加载记忆数据失败: Exception: ")
                                       : QStringLiteral("加载聊天消息失败: Exception: ")));
        QVERIFY2(printed(memory ? QStringLiteral("从SharedPreferences备份加载了5条记忆")
                                : QStringLiteral("从SharedPreferences备份加载了5条聊天消息")),
                 qPrintable(m_lines.join(QLatin1Char('\n'))));
        // The bad bytes are kept exactly as they were, beside the restored file. A load that
        // merely fell back to the backup would let the next save destroy them.
        QCOMPARE(fileBytes(file + QStringLiteral(".corrupt")), content);
        QCOMPARE(decode(fileBytes(file)), history);
        // The caller's next save therefore keeps the history.
        QCOMPARE(decode(f.prefs.getString(backupKey)->toUtf8()), history);

        // A second bad file does not replace the first one set aside.
        const auto fresh = sampleMessages(1, QStringLiteral("n"));
        // Saving first makes the backup hold the one new record, so the second damage is answered
        // with that and not with the older history.
        save(fresh);
        writeAll(file, "garbage");
        QCOMPARE(load(), fresh);
        QCOMPARE(fileBytes(file + QStringLiteral(".corrupt")), content);
        const QStringList aside = QFileInfo(file).dir().entryList({QStringLiteral("*.corrupt*")});
        // The two set-aside files are the first, still under the plain .corrupt suffix with its
        // old content, and the garbage under another name that also contains .corrupt.
        QCOMPARE(aside.size(), 2);
    }

    void unreadableFileWithoutABackupGivesNothing()
    {
        // Nothing is saved first, so there is no backup to fall back to. The load must then leave
        // no list file at all: an empty list written there would look like a conversation that was
        // really emptied.
        Fixture f;
        const QString id = QStringLiteral("group_n");
        QDir().mkpath(QFileInfo(f.chatFile(id)).path());
        writeAll(f.chatFile(id), "[1");
        QCOMPARE(f.storage.loadChatMessages(id), QList<QJsonObject>());
        QCOMPARE(fileBytes(f.chatFile(id) + QStringLiteral(".corrupt")), QByteArray("[1"));
        QVERIFY(!QFile::exists(f.chatFile(id)));
    }

    // A save whose file cannot be written (a full disk) keeps the old file
    // whole, falls back to the preferences, and counts as stored only where
    // the next load reads the list back.
    void failedFileWriteFallsBackToPreferences_data()
    {
        // `stored` is what the save must return, and it follows from which source the next load
        // reads first. With an old file still in place, a list that reached the preferences alone
        // would stay hidden behind it, so the first row expects false; with no file the same
        // fallback is what loads, so the second expects true.
        QTest::addColumn<bool>("fileBefore");
        QTest::addColumn<bool>("fileFails");
        QTest::addColumn<bool>("prefsFail");
        QTest::addColumn<bool>("stored");
        QTest::newRow("file fails: the old file is what loads") << true << true << false << false;
        QTest::newRow("file fails, none yet: the backup loads") << false << true << false << true;
        QTest::newRow("file and preferences fail") << false << true << true << false;
        QTest::newRow("preferences fail alone") << true << false << true << true;
    }
    void failedFileWriteFallsBackToPreferences()
    {
        QFETCH(bool, fileBefore);
        QFETCH(bool, fileFails);
        QFETCH(bool, prefsFail);
        QFETCH(bool, stored);
        Fixture f;
        const QString id = QStringLiteral("group_g");
        const QString file = f.chatFile(id);
        const auto old = sampleMessages(3, QStringLiteral("old"));
        if (fileBefore) {
            QVERIFY(f.storage.saveChatMessages(id, old));
            // The backup is read only without a file: that it is older shows which was read.
            f.prefs.remove(QStringLiteral("backup_chat_group_g"));
        }
        // Taken before the fault is set, to compare byte for byte after the failed save.
        const QByteArray oldFile = fileBytes(file);
        QSignalSpy saved(&f.storage, &LocalStorageService::conversationSaved);
        // The fault hits the conversation's file and no other target. The preferences go through a
        // hook of their own, so each row can break either place without touching the other.
        AtomicFile::setFaultHookForTesting([file, fileFails](const QString &target) -> std::optional<AtomicFile::Fault> {
            if (fileFails && target == file)
                return AtomicFile::Fault{AtomicFile::Fault::Stage::write, 40, ENOSPC};
            return std::nullopt;
        });
        if (prefsFail)
            f.prefs.setWriteHookForTesting(failingWrite);
        m_lines.clear();
        const auto list = sampleMessages(6, QStringLiteral("new"));
        QCOMPARE(f.storage.saveChatMessages(id, list), stored);
        AtomicFile::setFaultHookForTesting({});
        f.prefs.setWriteHookForTesting({});

        // The announcement goes with the result: a save that returns false announces nothing, so
        // listeners are not shown a list that the next load would not give back.
        QCOMPARE(saved.size(), stored ? 1 : 0);
        QCOMPARE(printedStarting(QStringLiteral("保存聊天消息失败: Exception: ")), fileFails);
        QCOMPARE(printedStarting(QStringLiteral("备份保存也失败: ")), prefsFail);
        if (fileFails) {
            QCOMPARE(fileBytes(file), oldFile);
            QVERIFY(printedStarting(QStringLiteral("保存聊天消息失败: Exception: ") + file
                                    + QStringLiteral(": No space left on device")));
            // After the fallback, the list lies under the older key chat_messages_ as well, which
            // loads consult when there is neither a file nor a backup.
            if (!prefsFail)
                QCOMPARE(f.prefs.getString(QStringLiteral("chat_messages_group_g"))->toUtf8(), encode(list));
        } else {
            QVERIFY(printed(QStringLiteral("聊天消息已保存到永久存储: ") + file));
        }
        // No temporary is left beside the file.
        QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden).size(),
                 fileBefore || !fileFails ? 1 : 0);
        PreferencesStore prefs(f.prefs.filePath());
        LocalStorageService again(prefs, f.root());
        // The hooks are cleared by now, and a new service reads what is on disk. A stored save
        // gives the new list; otherwise the old one loads if there was a file (first row), and an
        // empty list if there was none (third row).
        QCOMPARE(again.loadChatMessages(id), stored ? list : fileBefore ? old : QList<QJsonObject>());
    }

    void killedWriterLeavesTheOldListOrTheNew()
    {
        // A separate process is needed because the writer has to die in the middle of its work,
        // with no destructor or clean-up run. The two lists built here have to equal the ones the
        // child writes, as each read is compared with them in full.
        Fixture f;
        const QString id = QStringLiteral("group_g");
        const auto oldList = sampleMessages(3000, QStringLiteral("old"));
        const auto newList = sampleMessages(3100, QStringLiteral("new"));
        for (int round = 0; round < 15; ++round) {
            QProcess child;
            child.start(QStringLiteral(STORAGE_SAVE_LOOP), {f.root(), f.prefs.filePath(), id});
            QVERIFY(child.waitForStarted());
            // The first output of the child is awaited before reading starts; until then in the
            // first round there may be no file, which would read as an empty list and fail the
            // check.
            QVERIFY(child.waitForReadyRead(20000));
            // While it writes, a reader sees one whole list or the other.
            QElapsedTimer running;
            running.start();
            // A random 30 to 89 ms, so that over the 15 rounds the kill lands at different points
            // of a save.
            const int window = QRandomGenerator::global()->bounded(30, 90);
            while (running.elapsed() < window) {
                // Reads with no coordination with the writer. A half-written file would not parse
                // and so would give 0 records, which equals neither 3000 nor 3100.
                const auto seen = decode(fileBytes(f.chatFile(id)));
                QVERIFY2(seen == oldList || seen == newList, qPrintable(QString::number(seen.size())));
            }
            child.kill();
            QVERIFY(child.waitForFinished());

            PreferencesStore prefs(f.prefs.filePath());
            LocalStorageService reader(prefs, f.root());
            const auto loaded = reader.loadChatMessages(id);
            QVERIFY2(loaded == oldList || loaded == newList, qPrintable(QString::number(loaded.size())));
            // An absent backup becomes an empty text, decodes to an empty list and fails the check
            // below. The file and the backup are each checked alone: a kill between the two writes
            // may leave one new and the other old.
            const auto backup = decode(prefs.getString(QStringLiteral("backup_chat_group_g")).value_or(QString()).toUtf8());
            QVERIFY2(backup == oldList || backup == newList, qPrintable(QString::number(backup.size())));
        }
        // A load that meets damage sets the file aside, so a half-written file seen in any of the
        // 15 rounds would have left a trace here even if the backup had covered for it.
        QVERIFY(QDir(f.root() + QStringLiteral("/chat_data")).entryList({QStringLiteral("*.corrupt*")}).isEmpty());
    }

    // Ids deleted on this device outlive the run, beside their conversation
    // and for it alone; a deletion the server made lasts the run. The latest
    // kKeptRemovals stay: the 2,001st delete pushes out the first.
    void removalsOnThisDeviceOutliveTheRun()
    {
        Fixture f;
        const QString id = QStringLiteral("group_g1");
        const QString other = QStringLiteral("group_g2");
        const QList<QJsonObject> messages = sampleMessages(3);
        QVERIFY(f.storage.saveChatMessages(id, messages));
        QVERIFY(f.storage.saveChatMessages(other, messages));
        QStringList deleted;
        // Ids d-0 up to the limit less one fill the kept list exactly; d-last then goes one over
        // it and pushes out d-0.
        for (int i = 0; i < LocalStorageService::kKeptRemovals; ++i)
            deleted.append(QStringLiteral("d-%1").arg(i));
        f.storage.noteRemovedOnThisDevice(id, deleted);
        f.storage.noteRemovedOnThisDevice(id, {QStringLiteral("d-last")});
        f.storage.noteRemovedMessages(id, {QStringLiteral("by-server")});
        // During the run all three are known, even d-0, which the kept list has already dropped:
        // the limit applies to what is stored, not to what this service remembers.
        for (const QString &gone : {QStringLiteral("d-0"), QStringLiteral("d-last"), QStringLiteral("by-server")})
            QVERIFY(f.storage.messageRemoved(id, gone));

        // Another service on the same root knows what was stored and nothing more, which is how
        // the test stands in for a restart.
        LocalStorageService later(f.prefs, f.root());
        QStringList expected = deleted.mid(1);
        expected.append(QStringLiteral("d-last"));
        QCOMPARE(later.removedMessageIds(id), QSet<QString>(expected.cbegin(), expected.cend()));
        QVERIFY(later.messageRemoved(id, QStringLiteral("d-last")));
        QVERIFY(!later.messageRemoved(id, QStringLiteral("d-0")));
        QVERIFY(!later.messageRemoved(id, QStringLiteral("by-server")));
        QVERIFY(!later.messageRemoved(other, QStringLiteral("d-5")));
        QVERIFY(later.removedMessageIds(other).isEmpty());
        // The conversations are what was stored: the caller stores its list without them.
        QCOMPARE(later.loadChatMessages(id), messages);
        QCOMPARE(later.loadChatMessages(other), messages);
        // Three files: one for each conversation and the kept ids of the first. The second
        // conversation had no deletion on this device and gets no such file; the listing comes
        // sorted by name, so the order can be compared.
        QCOMPARE(QDir(f.root() + QStringLiteral("/chat_data")).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("chat_group_g1.json"), QStringLiteral("chat_group_g2.json"),
                              QStringLiteral("deleted_group_g1.ids")}));
    }

    // The kept ids' file is no list: the orphan sweep still reads every list
    // and removes what nothing names, the start-up clean-up leaves it, and
    // the storage figures count it with the conversations.
    void keptRemovalsAreNoConversation()
    {
        Fixture f;
        const QString source = f.dir.filePath(QStringLiteral("in/a.txt"));
        writeAll(source, "a");
        // Stored without a URL and named by no message, so the copy is an orphan for the sweep
        // below.
        const auto orphan = f.copy(source, QStringLiteral("a.txt"));
        QVERIFY(f.storage.saveChatMessages(QStringLiteral("group_g1"), sampleMessages(2)));
        f.storage.noteRemovedOnThisDevice(QStringLiteral("group_g1"), {QStringLiteral("m-9")});
        const QString kept = f.root() + QStringLiteral("/chat_data/deleted_group_g1.ids");
        const QByteArray held = fileBytes(kept);
        QCOMPARE(held, QByteArray(R"(["m-9"])"));

        // The sweep spares what its own service handed out. The copy came from the first service,
        // so a second one is needed for it to count as left over.
        LocalStorageService later(f.prefs, f.root());
        later.cleanupOldData();
        // Exactly 1 removed. Had the ids' file been taken for a list that cannot be read, the
        // sweep would have stopped with 0, as in unreadableListRemovesNothing.
        QCOMPARE(QCoro::waitFor(later.removeOrphanedFiles({})), 1);
        QVERIFY(!QFile::exists(*orphan));
        QCOMPARE(fileBytes(kept), held);
        // The ids' file adds its 7 bytes, the length of ["m-9"], to the size of the one list file.
        QCOMPARE(later.getStorageInfo().chatSize, QFileInfo(f.chatFile(QStringLiteral("group_g1"))).size() + held.size());
        QVERIFY(later.messageRemoved(QStringLiteral("group_g1"), QStringLiteral("m-9")));
    }

    // A kept ids' file that is gone or cannot be read counts as empty and
    // costs nothing else: the conversation loads whole, later deletions are
    // kept, and what an unreadable file held is not written over.
    void damagedKeptRemovalsLoseNothingElse_data()
    {
        // The column is both a switch and a content: "missing" and "folder" name a state of the
        // path, and any other text is written into the file as it stands.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("keepsNewOnes");
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("not JSON") << "[\"m-1\", tr" << true;
        QTest::newRow("not a list of texts") << "[\"m-1\", 5]" << true;
        QTest::newRow("an object") << "{\"ids\": [\"m-1\"]}" << true;
        QTest::newRow("cannot be opened") << "folder" << false;
    }
    void damagedKeptRemovalsLoseNothingElse()
    {
        QFETCH(QString, damage);
        QFETCH(bool, keepsNewOnes);
        Fixture f;
        const QString id = QStringLiteral("group_g1");
        const QString kept = f.root() + QStringLiteral("/chat_data/deleted_group_g1.ids");
        const QList<QJsonObject> messages = sampleMessages(3);
        QVERIFY(f.storage.saveChatMessages(id, messages));
        f.storage.noteRemovedOnThisDevice(id, {QStringLiteral("m-1")});
        // The real file goes first, so each row starts from an empty place; the row named
        // "missing" needs nothing more.
        QVERIFY(QFile::remove(kept));
        // A folder at the file's path can neither be read as a file nor be replaced by one. The
        // folder inside it gives the last check something to find, which shows that it was left
        // untouched.
        if (damage == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(kept + QStringLiteral("/x")));
        else if (damage != QLatin1String("missing"))
            writeAll(kept, damage.toUtf8());

        LocalStorageService later(f.prefs, f.root());
        QCOMPARE(later.loadChatMessages(id), messages);
        QVERIFY(!later.messageRemoved(id, QStringLiteral("m-1")));
        QVERIFY(later.removedMessageIds(id).isEmpty());
        // A deletion counts for the running service even where it cannot be stored. That is why
        // m-2 is known here in each row, while the third service below knows it only where the
        // write went through.
        later.noteRemovedOnThisDevice(id, {QStringLiteral("m-2")});
        QVERIFY(later.messageRemoved(id, QStringLiteral("m-2")));
        QCOMPARE(later.loadChatMessages(id), messages);

        LocalStorageService third(f.prefs, f.root());
        QCOMPARE(third.messageRemoved(id, QStringLiteral("m-2")), keepsNewOnes);
        if (damage == QLatin1String("folder")) {
            QVERIFY(QFileInfo(kept + QStringLiteral("/x")).isDir());
        } else if (damage != QLatin1String("missing")) {
            // Moved aside whole, out of the way of the next write.
            QCOMPARE(fileBytes(kept + QStringLiteral(".corrupt")), damage.toUtf8());
            QVERIFY(printedStarting(QStringLiteral("加载已删除消息ID失败: ")));
        }
    }

    // Ids removed one by one within the gathering moment leave the file in
    // one rewrite, which leaves the file and its backup as removing them one
    // at a time would have; before it, no load gives them back.
    void removalsAreGatheredIntoOneRewrite()
    {
        Fixture f;
        // The reference: the same removals made one at a time, each with its own rewrite.
        // Comparing with it avoids spelling out what the file should hold.
        Fixture oneByOne;
        const QString id = QStringLiteral("group_g1");
        const QString other = QStringLiteral("group_g2");
        const QList<QJsonObject> messages = sampleMessages(300);
        for (Fixture *x : {&f, &oneByOne}) {
            QVERIFY(x->storage.saveChatMessages(id, messages));
            QVERIFY(x->storage.saveChatMessages(other, messages));
        }
        // The first, the last and two inner records of 300, and one id that no record has. The
        // unknown id must not disturb the others, yet it is announced along with them.
        const QStringList doomed{QStringLiteral("m-0"), QStringLiteral("m-7"), QStringLiteral("m-150"),
                                 QStringLiteral("m-299"), QStringLiteral("absent")};
        for (const QString &m : doomed)
            oneByOne.storage.removeChatMessages(id, {m}, QStringLiteral("remote_delete"));
        oneByOne.storage.removeChatMessages(other, {QStringLiteral("m-1")}, QStringLiteral("remote_delete"));

        QSignalSpy saved(&f.storage, &LocalStorageService::conversationSaved);
        QSignalSpy removed(&f.storage, &LocalStorageService::chatMessagesRemoved);
        const QByteArray before = fileBytes(f.chatFile(id));
        for (const QString &m : doomed)
            f.storage.removeChatMessagesSoon(id, {m}, QStringLiteral("remote_delete"));
        f.storage.removeChatMessagesSoon(other, {QStringLiteral("m-1")}, QStringLiteral("remote_delete"));
        // Nothing has run the event loop since the requests, so the file is still the old one. The
        // load on the next line already leaves the ids out, which means loading applies waiting
        // removals to what it reads.
        QCOMPARE(fileBytes(f.chatFile(id)), before);
        QCOMPARE(f.storage.loadChatMessages(id), oneByOne.storage.loadChatMessages(id));
        QVERIFY(removed.isEmpty());

        // Announced once each conversation's file lacks them.
        QTRY_COMPARE(removed.size(), 2);
        for (const QString &conversation : {id, other}) {
            QCOMPARE(fileBytes(f.chatFile(conversation)), fileBytes(oneByOne.chatFile(conversation)));
            QCOMPARE(f.prefs.getString(QStringLiteral("backup_chat_") + conversation)->toUtf8(),
                     fileBytes(f.chatFile(conversation)));
        }
        // One save of each, announced with the ids together.
        QCOMPARE(saved.size(), 2);
        QCOMPARE(removed.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // The order in which the two conversations are finished is not fixed, so the id is
            // taken from the announcement itself.
            const QString conversation = saved.at(i).at(0).toString();
            QCOMPARE(saved.at(i).at(1).value<QList<QJsonObject>>(), decode(fileBytes(f.chatFile(conversation))));
            QCOMPARE(saved.at(i).at(2).toString(), QStringLiteral("remote_delete"));
        }
        for (const QList<QVariant> &args : std::as_const(removed)) {
            QStringList expected = args.at(0).toString() == id ? doomed : QStringList{QStringLiteral("m-1")};
            // The ids are announced sorted as text, not in the order of the requests: absent, m-0,
            // m-150, m-299, m-7.
            expected.sort();
            QCOMPARE(args.at(1).toStringList(), expected);
        }
    }

    // A save of the conversation while its removal is gathered, while the
    // worker has read the file but not yet written it, or once it has written
    // it but before its end is handled: the save is kept whole, without the
    // removed record, in the file, its backup and the last announcement.
    void saveDuringARemovalIsKept_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("gathered") << "gathered";
        QTest::newRow("before the worker writes") << "before";
        QTest::newRow("after the worker wrote") << "after";
    }
    void saveDuringARemovalIsKept()
    {
        QFETCH(QString, when);
        Fixture f;
        const QString id = QStringLiteral("group_g1");
        const QString file = f.chatFile(id);
        const QList<QJsonObject> messages = sampleMessages(200);
        QVERIFY(f.storage.saveChatMessages(id, messages));
        // The newer list still contains m-3, as a caller would send it that does not know of the
        // removal yet: 201 records go in and 200 are expected, with the added one kept.
        const QList<QJsonObject> newer = messages + sampleMessages(1, QStringLiteral("new"));
        QList<QJsonObject> expected = newer;
        expected.removeAt(3);

        std::optional<HeldWrite> write;
        // In the "gathered" row the save comes before any rewrite has begun, so there is no write
        // to hold back.
        if (when != QLatin1String("gathered"))
            write.emplace(file);
        QSignalSpy saved(&f.storage, &LocalStorageService::conversationSaved);
        QSignalSpy removed(&f.storage, &LocalStorageService::chatMessagesRemoved);
        f.storage.removeChatMessagesSoon(id, {QStringLiteral("m-3")}, QStringLiteral("remote_delete"));
        if (write)
            QTRY_VERIFY(write->held());
        if (when == QLatin1String("after")) {
            // Its file in place, its end not yet taken in by this thread.
            write->release();
            // Sleeps without running the event loop, on purpose: the worker's file gets into
            // place, but this thread cannot handle its end. The file is polled for 199 records,
            // for at most 20 seconds, and the comparison after the loop reports a timeout.
            QDeadlineTimer deadline(20000);
            while (decode(fileBytes(file)).size() != messages.size() - 1 && !deadline.hasExpired())
                QThread::msleep(1);
            QCOMPARE(decode(fileBytes(file)).size(), messages.size() - 1);
        }
        QVERIFY(f.storage.saveChatMessages(id, newer, QStringLiteral("sync")));
        QCOMPARE(f.storage.loadChatMessages(id), expected);
        if (when == QLatin1String("before"))
            write->release();

        // Announced once the file lacks it.
        QTRY_COMPARE(removed.size(), 1);
        QCOMPARE(decode(fileBytes(file)), expected);
        QCOMPARE(f.prefs.getString(QStringLiteral("backup_chat_group_g1"))->toUtf8(), fileBytes(file));
        // Listeners keep what they were told last, so the last announcement has to match the file,
        // whatever came before it.
        QCOMPARE(saved.last().at(1).value<QList<QJsonObject>>(), expected);
    }

    void hostileIdsNeverBecomePaths_data()
    {
        // Each id holds something that would change the path when placed between chat_ and .json:
        // separators of either kind, a climb, a control character or a NUL, at which system calls
        // end a path.
        QTest::addColumn<QString>("id");
        QTest::newRow("climbs") << ConversationId::forGroup(QStringLiteral("../../x"));
        QTest::newRow("slash") << QStringLiteral("group_a/b");
        QTest::newRow("backslash") << QStringLiteral("group_a\\..\\b");
        QTest::newRow("absolute") << QStringLiteral("/tmp/evil");
        QTest::newRow("dots") << QStringLiteral("..");
        QTest::newRow("newline") << QStringLiteral("group_a\nb");
        QTest::newRow("nul") << QStringLiteral("group_a") + QChar(0) + QStringLiteral("b");
    }

    void hostileIdsNeverBecomePaths()
    {
        QFETCH(QString, id);
        Fixture f;
        // Both kinds of save build a path from the id, so both have to refuse it and say so.
        f.storage.saveChatMessages(id, sampleMessages(2));
        f.storage.saveMemories(id, sampleMessages(2));
        QVERIFY(printedStarting(QStringLiteral("保存聊天消息失败: ")));
        QVERIFY(printedStarting(QStringLiteral("保存记忆数据失败: ")));
        QCOMPARE(f.storage.loadChatMessages(id), QList<QJsonObject>());
        QVERIFY(printedStarting(QStringLiteral("加载聊天消息失败: ")));
        // Nothing but the preferences (the file and its folder of large
        // values, where the fallback keys go) was written, anywhere.
        const QStringList written = filesBelow(f.dir.path());
        for (const QString &file : written)
            QVERIFY2(file == f.prefs.filePath() || QFileInfo(file).absolutePath() == f.prefs.largeValuesDir(),
                     qPrintable(file));
    }

    // ---- file cache

    void sameBytesUnderTwoUrlsAreStoredOnce()
    {
        Fixture f;
        const QByteArray bytes = randomBytes(40000, 1);
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        const auto first = f.save(QStringLiteral("http://s/api/files/1"), bytes, QStringLiteral("photo.jpg"));
        // The stored name is the given name, "_", the first 8 hex digits of the content's MD5, and
        // the extension. Two files called photo.jpg with different content thus get different
        // names.
        QCOMPARE(first, f.cache() + QStringLiteral("/photo_") + md5.left(8) + QStringLiteral(".jpg"));
        QVERIFY(printed(QStringLiteral("文件已保存到永久缓存: photo.jpg -> ") + *first));
        const auto second = f.save(QStringLiteral("http://s/api/files/2"), bytes, QStringLiteral("other.png"));
        QCOMPARE(second, first);
        // One stored file for two URLs, beside the mapping. The index is not listed because its
        // name begins with a dot and hidden files were not asked for.
        QCOMPARE(QDir(f.cache()).entryList(QDir::Files), QStringList({QStringLiteral("file_mapping.json"), QFileInfo(*first).fileName()}));
        // One index line for one content: the full key, a bar, the path and a newline. The newline
        // is part of the format, as a line without it counts as cut short.
        QCOMPARE(fileBytes(f.cache() + QStringLiteral("/.file_hash_map")), (md5 + QLatin1Char('|') + *first + QLatin1Char('\n')).toUtf8());

        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("http://s/api/files/1")), first);
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("http://s/api/files/2")), first);
        QVERIFY(printed(QStringLiteral("从永久缓存找到文件: http://s/api/files/2 -> ") + *first));
        const QJsonObject entry = f.mapping().value(QStringLiteral("http://s/api/files/2")).toObject();
        // The mapping keeps the name given with this URL, although the file on disk carries the
        // name from the first save.
        QCOMPARE(entry.value(QLatin1String("fileName")).toString(), QStringLiteral("other.png"));
        QCOMPARE(entry.value(QLatin1String("fileSize")).toInteger(), 40000);
        QCOMPARE(entry.value(QLatin1String("cachedAt")).toString(), TimeUtils::toLocalIso(f.now));
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("http://s/api/files/3")), std::nullopt);

        // No extension: name, "_" and eight hex digits.
        const auto plain = f.save(QStringLiteral("u3"), "plain", QStringLiteral("notes"));
        QCOMPARE(QFileInfo(*plain).fileName(), QStringLiteral("notes_") + FileHashMap::md5Hex("plain").left(8));
    }

    void copiesAreDeduplicatedToo()
    {
        Fixture f;
        // A source that does not exist gives no value and a printed line; nothing is thrown at the
        // caller.
        QCOMPARE(f.copy(f.dir.filePath(QStringLiteral("nope.bin")), QStringLiteral("nope.bin")), std::nullopt);
        QVERIFY(printed(QStringLiteral("源文件不存在: ") + f.dir.filePath(QStringLiteral("nope.bin"))));

        const QString source = f.dir.filePath(QStringLiteral("in/report.pdf"));
        writeAll(source, randomBytes(3000, 2));
        const auto stored = f.copy(source, QStringLiteral("report.pdf"));
        QVERIFY(stored);
        QCOMPARE(fileBytes(*stored), fileBytes(source));
        // No URL was given, so there is nothing to map; the index alone knows the copy.
        QVERIFY(f.mapping().isEmpty());

        // The same content again, with a URL: the existing copy, now mapped.
        const QString again = f.dir.filePath(QStringLiteral("in/again.pdf"));
        writeAll(again, fileBytes(source));
        QCOMPARE(f.copy(again, QStringLiteral("again.pdf"), QStringLiteral("http://s/api/files/9")), stored);
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("http://s/api/files/9")), stored);
        QCOMPARE(f.mapping().value(QStringLiteral("http://s/api/files/9")).toObject().value(QLatin1String("fileSize")).toInteger(), 3000);
        // And bytes of that content saved under another URL find it as well.
        QCOMPARE(f.save(QStringLiteral("http://s/api/files/10"), fileBytes(source), QStringLiteral("x.pdf")), stored);
    }

    void largeFilesAreHashedOnAWorker()
    {
        Fixture f;
        // Just over the size from which hashing moves to a worker. The direct call, the
        // asynchronous one and a plain MD5 of the bytes must agree; otherwise large files would be
        // stored again under another key.
        const QByteArray content = randomBytes(FileHashMap::kOffThreadBytes + 4096, 3);
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
        const QString source = f.dir.filePath(QStringLiteral("in/video.mp4"));
        writeAll(source, content);
        QCOMPARE(FileHashMap::contentKeyOfFile(source), md5);
        QCOMPARE(QCoro::waitFor(FileHashMap::contentKeyOfFileAsync(source)), md5);

        const auto stored = f.copy(source, QStringLiteral("video.mp4"), QStringLiteral("u1"));
        QCOMPARE(stored, f.cache() + QStringLiteral("/video_") + md5.left(8) + QStringLiteral(".mp4"));
        QCOMPARE(fileBytes(*stored), content);
        QCOMPARE(f.save(QStringLiteral("u2"), content, QStringLiteral("copy.mp4")), stored);

        QByteArray other = content;
        // Flips one bit, so length and name stay the same and the content alone tells the two
        // apart.
        other[0] = static_cast<char>(other[0] ^ 1);
        const auto second = f.save(QStringLiteral("u3"), other, QStringLiteral("video.mp4"));
        QVERIFY(second && *second != *stored);
        QCOMPARE(fileBytes(*second), other);
    }

    // Other content lies under the stored name a new file would get (its key
    // shares the first 8 digits), from before or from another writer that
    // took the name meanwhile: it stays, and the new file goes under its
    // whole key, by each way into the cache.
    void storedFileNeverReplacesAnother_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("meanwhile");
        for (const char *way : {"bytes", "copy", "download"}) {
            QTest::addRow("%s, before", way) << QString::fromLatin1(way) << false;
            QTest::addRow("%s, meanwhile", way) << QString::fromLatin1(way) << true;
        }
    }
    void storedFileNeverReplacesAnother()
    {
        QFETCH(QString, way);
        QFETCH(bool, meanwhile);
        Fixture f;
        const QByteArray mine = randomBytes(2000, 7);
        const QString md5 = FileHashMap::md5Hex(mine);
        const QString taken = f.cache() + QStringLiteral("/photo_") + md5.left(8) + QStringLiteral(".jpg");
        // 8 shared digits and 24 times "f" give 32 digits, the length of a real MD5 in hex. It is
        // a different key that leads to the same short name.
        const QString otherKey = md5.left(8) + QString(24, QLatin1Char('f'));
        if (meanwhile) {
            // Asked just before the name is written or renamed to.
            AtomicFile::setFaultHookForTesting([taken](const QString &target) -> std::optional<AtomicFile::Fault> {
                // The name is taken at the last moment, after the service may already have found
                // it free. The existence check keeps the hook from writing again when it is asked
                // a second time, and writeAll does not go through the hooked writer.
                if (target == taken && !QFileInfo::exists(taken))
                    writeAll(taken, "earlier photo");
                return std::nullopt;
            });
        } else {
            writeAll(taken, "earlier photo");
            // In the "before" rows the index also knows the earlier file under its own key, so the
            // end of the test can check that this line survived.
            writeAll(f.cache() + QStringLiteral("/.file_hash_map"), (otherKey + QLatin1Char('|') + taken + QLatin1Char('\n')).toUtf8());
        }

        const std::optional<QString> stored = f.storeBy(way, QStringLiteral("u1"), mine, QStringLiteral("photo.jpg"));
        AtomicFile::setFaultHookForTesting({});
        QCOMPARE(fileBytes(taken), QByteArray("earlier photo"));
        // The fallback name has all 32 digits in place of 8, so it differs from the taken one and
        // still follows from the content alone.
        QCOMPARE(stored, f.cache() + QStringLiteral("/photo_") + md5 + QStringLiteral(".jpg"));
        QCOMPARE(fileBytes(*stored), mine);
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("u1")), stored);
        // Found by its own content afterwards.
        QCOMPARE(f.save(QStringLiteral("u2"), mine, QStringLiteral("again.jpg")), stored);
        if (!meanwhile)
            QCOMPARE(FileHashMap(f.cache()).find(otherKey), taken);
    }

    // A store that fails part-way (a full disk) leaves nothing under a
    // stored name and no line in the index; the next one stores it whole.
    void failedStoreLeavesNothingBehind_data()
    {
        // The stage travels as an int and is cast back in the hook. The large copy passes the size
        // for worker threads, so both ways of copying are covered; the download fails at commit
        // because its bytes are already on disk and just the final step remains.
        QTest::addColumn<QString>("way");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("stage");
        const int write = int(AtomicFile::Fault::Stage::write);
        QTest::newRow("bytes") << QStringLiteral("bytes") << qsizetype(3000) << write;
        QTest::newRow("copy") << QStringLiteral("copy") << qsizetype(3000) << write;
        QTest::newRow("copy, large") << QStringLiteral("copy") << qsizetype(FileHashMap::kOffThreadBytes + 4096) << write;
        QTest::newRow("copy, sync") << QStringLiteral("copy") << qsizetype(3000) << int(AtomicFile::Fault::Stage::sync);
        QTest::newRow("download") << QStringLiteral("download") << qsizetype(3000) << int(AtomicFile::Fault::Stage::commit);
    }
    void failedStoreLeavesNothingBehind()
    {
        QFETCH(QString, way);
        QFETCH(qsizetype, size);
        QFETCH(int, stage);
        Fixture f;
        const QByteArray content = randomBytes(size, 8);
        const QString index = f.cache() + QStringLiteral("/.file_hash_map");
        const QString mapping = f.cache() + QStringLiteral("/file_mapping.json");
        AtomicFile::setFaultHookForTesting([cache = f.cache(), index, mapping, stage,
                                            size](const QString &target) -> std::optional<AtomicFile::Fault> {
            // The index and the mapping are spared, so they could be written. Their absence
            // afterwards therefore shows that the service did not record the failed file, not that
            // it was unable to.
            if (!target.startsWith(cache) || target == index || target == mapping)
                return std::nullopt;
            return AtomicFile::Fault{AtomicFile::Fault::Stage(stage), size / 2, ENOSPC};
        });
        const std::optional<QString> failed = f.storeBy(way, QStringLiteral("u1"), content, QStringLiteral("clip.mp4"));
        AtomicFile::setFaultHookForTesting({});
        QCOMPARE(failed, std::nullopt);
        // Saved bytes and copies report a failure in different words; either line will do, and the
        // reason is checked on its own below.
        QVERIFY2(printedStarting(QStringLiteral("保存文件到缓存失败: Exception: "))
                     || printedStarting(QStringLiteral("[ERROR] 复制文件到永久存储失败: Exception: ")),
                 qPrintable(m_lines.join(QLatin1Char('\n'))));
        QVERIFY(m_lines.join(QLatin1Char('\n')).contains(QStringLiteral("No space left on device")));
        // Hidden files count, so this rules out temporaries, the index and the finished download
        // that storeBy put there.
        QCOMPARE(QDir(f.cache()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("u1")), std::nullopt);

        // The same call again, now without a fault: the failure must not have left a key or a name
        // that leads the second attempt astray.
        const std::optional<QString> stored = f.storeBy(way, QStringLiteral("u1"), content, QStringLiteral("clip.mp4"));
        QVERIFY(stored);
        QCOMPARE(fileBytes(*stored), content);
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("u1")), stored);
    }

    // A copy recorded under its content's key but holding less (cut short by
    // an earlier full disk) is never handed out again: the content is stored
    // whole beside it, and the index no longer leads to the short one.
    void shortCopyIsNotReused_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("bytes") << QStringLiteral("bytes");
        QTest::newRow("copy") << QStringLiteral("copy");
        QTest::newRow("download") << QStringLiteral("download");
    }
    void shortCopyIsNotReused()
    {
        QFETCH(QString, way);
        Fixture f;
        const QByteArray content = randomBytes(9000, 9);
        const QString md5 = FileHashMap::md5Hex(content);
        const QString cut = f.cache() + QStringLiteral("/clip_") + md5.left(8) + QStringLiteral(".mp4");
        // The first 4096 of 9000 bytes, listed under the key of the whole content. The file exists
        // and its index line is complete, so the size is what gives it away.
        writeAll(cut, content.left(4096));
        writeAll(f.cache() + QStringLiteral("/.file_hash_map"), (md5 + QLatin1Char('|') + cut + QLatin1Char('\n')).toUtf8());

        const std::optional<QString> stored = f.storeBy(way, QStringLiteral("u1"), content, QStringLiteral("clip.mp4"));
        // The whole copy needs another name because the short one still holds the usual one.
        QVERIFY(stored && *stored != cut);
        QCOMPARE(fileBytes(*stored), content);
        QVERIFY(printedStarting(QStringLiteral("⚠️ 已存文件大小不符，不再使用: ") + cut));
        // A new index object reads from disk, so this checks the stored lines and not what the
        // service remembers.
        QCOMPARE(FileHashMap(f.cache()).find(md5), stored);
        QVERIFY(!fileBytes(f.cache() + QStringLiteral("/.file_hash_map")).contains(cut.toUtf8()));
        // Stored once: the same content again finds the whole copy.
        QCOMPARE(f.save(QStringLiteral("u2"), content, QStringLiteral("again.mp4")), stored);
    }

    void entryWhoseFileWasDeletedDisappears()
    {
        Fixture f;
        const QByteArray bytes = randomBytes(1000, 4);
        const auto path = f.save(QStringLiteral("u1"), bytes, QStringLiteral("a.bin"));
        // The same bytes, so both URLs lead to one file; deleting it breaks both entries at once.
        f.save(QStringLiteral("u2"), bytes, QStringLiteral("a.bin"));
        QVERIFY(QFile::remove(*path));

        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("u1")), std::nullopt);
        QVERIFY(printed(QStringLiteral("缓存文件不存在，清理映射: ") + *path));
        QVERIFY(printed(QStringLiteral("从映射表移除文件: u1")));
        QVERIFY(!f.mapping().contains(QStringLiteral("u1")));
        // Just the entry that was asked for is dropped. The other stays, stale, until someone
        // looks it up or a clean-up meets it.
        QVERIFY(f.mapping().contains(QStringLiteral("u2")));

        // The stale index line no longer matches: the bytes are written anew.
        const auto again = f.save(QStringLiteral("u1"), bytes, QStringLiteral("a.bin"));
        QCOMPARE(fileBytes(*again), bytes);
        // The same bytes and name give the same stored path, so the entry of u2, never touched, is
        // valid again.
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("u2")), again);
    }

    void hostileNamesStayInTheCacheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem"); // expected name before "_<hex>"
        QTest::addColumn<QString>("extension");
        // A path is cut down to its last part, with backslashes counted as separators too. If
        // nothing usable is left, as for ".." or "dir/", the stem becomes "file".
        QTest::newRow("climbs") << "../../x" << "x" << "";
        QTest::newRow("index line breakers") << "a|b\nc.txt" << "a_b_c" << ".txt";
        QTest::newRow("absolute") << "/etc/passwd" << "passwd" << "";
        QTest::newRow("windows climb") << "..\\..\\win.ini" << "win" << ".ini";
        QTest::newRow("just dots") << ".." << "file" << "";
        QTest::newRow("trailing slash") << "dir/" << "file" << "";
        // The dot at the start does not begin an extension, so the whole name is the stem. The
        // added digits keep the stored file from taking the name of the index.
        QTest::newRow("hidden") << ".file_hash_map" << ".file_hash_map" << "";
        // 400 characters of 3 bytes each in UTF-8 would be 1200 bytes, beyond the 255 that common
        // file systems allow. Cut to 60 they take 180, and with "_", 8 digits and ".jpg" 193.
        QTest::newRow("long") << QString(400, QChar(0x6587)) + QStringLiteral(".jpg") << QString(60, QChar(0x6587)) << ".jpg";
    }

    void hostileNamesStayInTheCacheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QFETCH(QString, extension);
        Fixture f;
        // The name is part of the content, so the key, and with it the expected file name, differs
        // from row to row.
        const QByteArray bytes = "content of " + name.toUtf8();
        const auto path = f.save(QStringLiteral("u"), bytes, name);
        QVERIFY(path);
        const QFileInfo info(*path);
        QCOMPARE(info.absolutePath(), QFileInfo(f.cache()).absoluteFilePath());
        QCOMPARE(info.fileName(), stem + QLatin1Char('_') + FileHashMap::md5Hex(bytes).left(8) + extension);
        // The stored file, the index and the mapping: nothing else lies under the root.
        QCOMPARE(filesBelow(f.root()).size(), 3);
        // The index still reads: one line, two fields, and it finds the file.
        const QList<QByteArray> lines = fileBytes(f.cache() + QStringLiteral("/.file_hash_map")).split('\n');
        // One line ended by a newline splits into two parts, the second empty. A newline or bar
        // left in the name would change one of the two counts.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).split('|').size(), 2);
        QCOMPARE(f.save(QStringLiteral("u2"), bytes, QStringLiteral("z")), path);
    }

    void tornIndexLineIsNeverAMatch()
    {
        QTemporaryDir dir;
        FileHashMap map(dir.path());
        writeAll(dir.filePath(QStringLiteral("a")), "a");
        writeAll(dir.filePath(QStringLiteral("abc")), "abc");
        const QString key = FileHashMap::md5Hex("abc");
        // An append cut short: the path of "abc" lost its last characters.
        writeAll(map.indexPath(), ("k1|" + dir.filePath(QStringLiteral("a")) + "\n" + key + "|" + dir.filePath(QStringLiteral("a"))).toUtf8());
        QCOMPARE(map.find(QStringLiteral("k1")), dir.filePath(QStringLiteral("a")));
        QCOMPARE(map.find(key), std::nullopt);

        // The next append drops the fragment instead of joining it.
        QVERIFY(map.record(key, dir.filePath(QStringLiteral("abc"))));
        // The complete first line stays. Had the new line been added straight after the fragment,
        // the two would have formed one line with a path that exists nowhere.
        QCOMPARE(fileBytes(map.indexPath()),
                 ("k1|" + dir.filePath(QStringLiteral("a")) + "\n" + key + "|" + dir.filePath(QStringLiteral("abc")) + "\n").toUtf8());
        QCOMPARE(map.find(key), dir.filePath(QStringLiteral("abc")));

        // Lines appended by another writer are seen; a replaced index is read anew.
        FileHashMap other(dir.path());
        // Written by a second object while the first has already read the file, so a lookup has to
        // notice that the index has grown.
        QVERIFY(other.record(QStringLiteral("k2"), dir.filePath(QStringLiteral("a"))));
        QCOMPARE(map.find(QStringLiteral("k2")), dir.filePath(QStringLiteral("a")));
        QVERIFY(QFile::remove(map.indexPath()));
        // With the index gone, nothing is answered from memory, although the file that k1 named
        // still exists.
        QCOMPARE(map.find(QStringLiteral("k1")), std::nullopt);
        writeAll(map.indexPath(), ("k3|" + dir.filePath(QStringLiteral("abc")) + "\n").toUtf8());
        QCOMPARE(map.find(QStringLiteral("k3")), dir.filePath(QStringLiteral("abc")));
        QCOMPARE(map.find(QStringLiteral("k2")), std::nullopt);
    }

    void unreadableSourceFallsBackToSizeAndTime()
    {
        QTemporaryDir dir;
        // A folder opens but cannot be read as a file.
        const QString path = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(path));
        // The key is the size, "_" and the modification time in milliseconds: 4096 bytes changed
        // at 1700000000000 would give 4096_1700000000000. Nothing touches the folder between this
        // line and the call, so both see the same values.
        const QFileInfo info(path);
        QCOMPARE(FileHashMap::contentKeyOfFile(path),
                 QString::number(info.size()) + QLatin1Char('_') + QString::number(info.lastModified().toMSecsSinceEpoch()));
        QVERIFY(printedStarting(QStringLiteral("[ERROR] 计算文件哈希失败: ")));
    }

    void cacheInfoCountsEntriesAndFiles()
    {
        Fixture f;
        const auto a = f.save(QStringLiteral("u1"), "aaaa", QStringLiteral("a"));
        f.save(QStringLiteral("u2"), "bbbbbbbbbb", QStringLiteral("b"));
        const auto c = f.save(QStringLiteral("u3"), "cc", QStringLiteral("c"));
        QVERIFY(QFile::remove(*c));
        const auto info = f.storage.getFileCacheInfo();
        QCOMPARE(info.totalFiles, 3);
        QCOMPARE(info.validFiles, 2);
        QCOMPARE(info.invalidFiles, 1);
        // 4 and 10 bytes. The third entry counts as one of the 3 but adds none of its 2 bytes,
        // because its file is gone.
        QCOMPARE(info.totalSize, 14);
        Q_UNUSED(a);
    }

    void storageInfoAddsUpFolders()
    {
        Fixture f;
        writeAll(f.root() + QStringLiteral("/chat_data/a.json"), QByteArray(10, 'a'));
        // These 100 bytes must not show up: only files directly in a folder are added up, so the
        // conversations come to 10.
        writeAll(f.root() + QStringLiteral("/chat_data/sub/deep.json"), QByteArray(100, 'd'));
        writeAll(f.root() + QStringLiteral("/memory_data/m.json"), QByteArray(20, 'm'));
        writeAll(f.root() + QStringLiteral("/user_data/u"), QByteArray(30, 'u'));
        writeAll(f.cache() + QStringLiteral("/.file_hash_map"), QByteArray(40, 'h'));
        writeAll(f.cache() + QStringLiteral("/x"), QByteArray(50, 'x'));
        const auto info = f.storage.getStorageInfo();
        QCOMPARE(info.chatSize, 10);
        QCOMPARE(info.memorySize, 20);
        QCOMPARE(info.userDataSize, 30);
        // 40 for the hidden index and 50 for the file. The total is then 10 + 20 + 30 + 90 = 150.
        QCOMPARE(info.fileCacheSize, 90);
        QCOMPARE(info.totalSize, 150);
    }

    // ---- clean-up

    void cleanupRemovesOversizedListFiles()
    {
        Fixture f;
        const auto sized = [](const QString &path, qint64 size) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: no 100 MiB written
        };
        const QString keep = f.chatFile(QStringLiteral("group_keep"));
        const QString drop = f.chatFile(QStringLiteral("group_drop"));
        const QString dropMemory = f.memoryFile(QStringLiteral("drop"));
        // A file of exactly the limit stays; the comparison is for larger ones.
        sized(keep, LocalStorageService::kMaxListFileBytes);
        // One byte more than 100 times 1024 times 1024, which is printed as 100.0MB; the 209715200
        // below are 200.0MB.
        sized(drop, 104857601);
        sized(dropMemory, 209715200);
        f.storage.cleanupOldData();
        QVERIFY(QFile::exists(keep));
        QVERIFY(!QFile::exists(drop));
        QVERIFY(!QFile::exists(dropMemory));
        QVERIFY(printed(QStringLiteral("删除过大的聊天文件: ") + drop + QStringLiteral(" (100.0MB)")));
        QVERIFY(printed(QStringLiteral("删除过大的记忆文件: ") + dropMemory + QStringLiteral(" (200.0MB)")));
    }

    void cleanupExpiresCacheEntries()
    {
        Fixture f;
        const QDateTime now(QDate(2026, 6, 15), QTime(12, 0));
        // A save stamps its entry with the fixture's clock, so setting it back makes entries old
        // without waiting. The age limit lies between the 29 and 31 days used here.
        f.now = now.addDays(-31);
        const auto old = f.save(QStringLiteral("old"), "old bytes", QStringLiteral("old.bin"));
        f.now = now.addDays(-29);
        const auto recent = f.save(QStringLiteral("recent"), "recent bytes", QStringLiteral("recent.bin"));
        const auto gone = f.save(QStringLiteral("gone"), "gone bytes", QStringLiteral("gone.bin"));
        QVERIFY(QFile::remove(*gone));
        const auto keptFile = f.save(QStringLiteral("bad-time"), "kept bytes", QStringLiteral("kept.bin"));
        QJsonObject mapping = f.mapping();
        QJsonObject bad = mapping.value(QStringLiteral("bad-time")).toObject();
        bad.insert(QStringLiteral("cachedAt"), QStringLiteral("last week"));
        mapping.insert(QStringLiteral("bad-time"), bad);
        // Changed behind the service's back, so the clean-up has to read the mapping from disk to
        // see the bad time.
        writeAll(f.cache() + QStringLiteral("/file_mapping.json"), QJsonDocument(mapping).toJson());

        f.now = now;
        f.storage.cleanupOldData();
        QVERIFY(!QFile::exists(*old));
        QVERIFY(QFile::exists(*recent));
        QVERIFY(QFile::exists(*keptFile)); // an entry that cannot be read leaves its file
        // Three entries go: the expired one, the one whose file was deleted and the one whose time
        // does not parse. That is the 3 in the printed line.
        QCOMPARE(f.mapping().keys(), QStringList({QStringLiteral("recent")}));
        QVERIFY(printedStarting(QStringLiteral("处理文件缓存项失败: bad-time, Exception: ")));
        QVERIFY(printed(QStringLiteral("清理了3个过期文件缓存")));

        // Nothing more to remove: the mapping is left as it is.
        m_lines.clear();
        f.storage.cleanupOldData();
        QVERIFY(!printedStarting(QStringLiteral("清理了")));
    }

    // Copies an earlier run left that nothing names go, with their index
    // lines. What stays: a copy a conversation, a memory list, a list kept
    // only in the preferences or the URL mapping names, one a record whose
    // own file is gone would find by its name, one this run handed out, a
    // pending share's, and any file the index does not know.
    void orphanedCopiesGoNamedOnesStay()
    {
        Fixture f;
        // Lies outside the storage root and has an index of its own, so the sweep learns of it
        // only through the argument passed to it.
        const QString shared = f.dir.filePath(QStringLiteral("shared_files"));
        FileHashMap sharedIndex(shared);
        QDir().mkpath(shared);
        int serial = 0;
        // The running number makes each path and each content unique. Equal content would be
        // stored once, and two names would then stand for the same copy.
        const auto source = [&](const QString &name) {
            const QString path = f.dir.filePath(QStringLiteral("in/") + QString::number(++serial) + name);
            writeAll(path, "content " + QByteArray::number(serial));
            return path;
        };
        const auto cached = [&](const QString &name) { return *f.copy(source(name), name); };
        const auto sharedCopy = [&](const QString &name) {
            return QCoro::waitFor(sharedIndex.storeCopy(source(name), name)).path;
        };
        const QString orphan = cached(QStringLiteral("orphan.txt"));
        const QByteArray orphanContent = fileBytes(orphan);
        // The positions are used below: 0 is named by a conversation, 1 by a memory list, 2 by a
        // backup, 3 by its file name alone, 4 by the URL mapping and 5 by the pending share.
        const QStringList kept{cached(QStringLiteral("chat.txt")),
                               cached(QStringLiteral("memory.txt")),
                               cached(QStringLiteral("backup.txt")),
                               cached(QStringLiteral("moved.txt")),
                               *f.save(QStringLiteral("u1"), "mapped", QStringLiteral("mapped.bin")),
                               sharedCopy(QStringLiteral("pending.png"))};
        const QString sharedOrphan = sharedCopy(QStringLiteral("sent.png"));
        const QString stray = f.cache() + QStringLiteral("/stray.bin");
        writeAll(stray, "not indexed");
        // Record b points to a path that does not exist, but its fileName matches the name under
        // which kept[3] was stored, so that copy is still of use to it.
        f.storage.saveChatMessages(QStringLiteral("group_1"),
                                   {QJsonObject{{"id", "a"}, {"filePath", kept[0]}},
                                    QJsonObject{{"id", "b"}, {"fileName", "moved.txt"}, {"filePath", "/gone/moved.txt"}}});
        f.storage.saveMemories(QStringLiteral("1"), {QJsonObject{{"id", "c"}, {"localFilePath", kept[1]}}});
        // Conversation group_2 has no file, so its list can be found only by going through the
        // preferences.
        f.prefs.setString(QStringLiteral("backup_chat_group_2"), QString::fromUtf8(encode({QJsonObject{{"id", "d"}, {"filePath", kept[2]}}})));

        // The copies above were handed out by the first service, which would spare them all. To
        // this one they are left over from before, apart from fresh.txt, which it copies itself.
        LocalStorageService later(f.prefs, f.root());
        const auto fresh = QCoro::waitFor(later.copyFileToPermanentStorage(source(QStringLiteral("fresh.txt")), QStringLiteral("fresh.txt")));
        const QString pending = kept[5];
        const int removed = QCoro::waitFor(later.removeOrphanedFiles({shared}, [pending] { return QSet<QString>{pending}; }));
        // The orphan in the cache and the one in the shared folder. The stray file is in no index
        // and is therefore not a candidate.
        QCOMPARE(removed, 2);
        QVERIFY(!QFile::exists(orphan));
        QVERIFY(!QFile::exists(sharedOrphan));
        for (const QString &path : kept + QStringList{*fresh, stray})
            QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(!fileBytes(f.cache() + QStringLiteral("/.file_hash_map")).contains(orphan.toUtf8()));
        QVERIFY(fileBytes(f.cache() + QStringLiteral("/.file_hash_map")).contains(kept[0].toUtf8()));
        QVERIFY(!fileBytes(shared + QStringLiteral("/.file_hash_map")).contains(sharedOrphan.toUtf8()));
        QVERIFY(printed(QStringLiteral("清理了2个无用文件")));

        // The same content again is written anew.
        const QString again = f.dir.filePath(QStringLiteral("in/again.txt"));
        writeAll(again, orphanContent);
        // The index line went with the file, so the content is stored again instead of being
        // answered with a path that no longer exists.
        const auto copy = QCoro::waitFor(later.copyFileToPermanentStorage(again, QStringLiteral("orphan.txt")));
        QCOMPARE(fileBytes(*copy), orphanContent);
    }

    // A list that cannot be read might name anything: nothing goes.
    void unreadableListRemovesNothing()
    {
        Fixture f;
        const QString source = f.dir.filePath(QStringLiteral("in/a.txt"));
        writeAll(source, "a");
        const auto copy = f.copy(source, QStringLiteral("a.txt"));
        writeAll(f.chatFile(QStringLiteral("group_1")), "[{\"id\":");
        // A new service again: the first one would keep the copy because it handed it out, and the
        // test would then pass for the wrong reason.
        LocalStorageService later(f.prefs, f.root());
        QCOMPARE(QCoro::waitFor(later.removeOrphanedFiles({})), 0);
        QVERIFY(QFile::exists(*copy));
        QVERIFY(printedStarting(QStringLiteral("清理无用文件失败: ")));
    }

    void corruptMappingIsSetAsideAndReplaced()
    {
        Fixture f;
        writeAll(f.cache() + QStringLiteral("/file_mapping.json"), "{\"u\":");
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("u")), std::nullopt);
        QVERIFY(printedStarting(QStringLiteral("加载文件映射表失败: ")));
        // The damaged text is kept beside the mapping, so the save below can begin a new mapping
        // without destroying it.
        QCOMPARE(fileBytes(f.cache() + QStringLiteral("/file_mapping.json.corrupt")), QByteArray("{\"u\":"));
        const auto path = f.save(QStringLiteral("u"), "bytes", QStringLiteral("b"));
        QCOMPARE(f.storage.getFileFromCache(QStringLiteral("u")), path);
    }

    // ---- booleans

    void booleans()
    {
        Fixture f;
        // A value never set is reported as absent, which callers can tell from a stored false.
        QCOMPARE(f.storage.getBool(QStringLiteral("terms_accepted")), std::nullopt);
        QVERIFY(f.storage.setBool(QStringLiteral("terms_accepted"), true));
        QCOMPARE(f.storage.getBool(QStringLiteral("terms_accepted")), true);
        f.prefs.setWriteHookForTesting(failingWrite);
        // The result tells whether the value was stored, and the printed line names the key and
        // the value that were lost.
        QVERIFY(!f.storage.setBool(QStringLiteral("terms_accepted"), false));
        QVERIFY(printedStarting(QStringLiteral("保存布尔值失败: terms_accepted = false, 错误: Exception: ")));
    }
};

// Provides an application object without a display: the event loop that waitFor, the delayed
// removals and the child process need is there, and the tests can run on a machine with no screen.
QTEST_GUILESS_MAIN(TestLocalStorage)
#include "test_local_storage.moc"
