// A disk that fills: what it leaves of the files the application keeps. Each
// test runs on a real small file system of its own (and skips where the
// process may not make one); the conversation's run is repeated with writes
// that fail on demand, which needs no file system.
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>

#include "chat/chat_rig.h"
#include "chat/closed_chat_deletions.h"
#include "l10n/app_localizations.h"
#include "net/file_download.h"
#include "platform/atomic_file.h"
#include "platform/instance_gate.h"
#include "rest/rest_fixture.h"
#include "sample_messages.h"
#include "share/background_share_service.h"
#include "share/fake_share_channel.h"
#include "share/share_status_screen_simple_state.h"
#include "support/small_disk.h"
#include "support/file_bytes.h"

#define REQUIRE_SMALL_DISK()                                                                                           \
    do {                                                                                                               \
        if (!SmallDisk::available())                                                                                   \
            QSKIP(qPrintable(QStringLiteral("no small file system here: ") + SmallDisk::unavailableReason()));        \
    } while (false)

namespace {

constexpr qint64 kDisk = 1024 * 1024;

QList<QJsonObject> decode(const QByteArray &json)
{
    QList<QJsonObject> list;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        list.append(v.toObject());
    return list;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char &c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

// The files in folder (and below) other than the disk's own filler.
QStringList filesIn(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName() != QLatin1String(".filler"))
            out << path;
    }
    out.sort();
    return out;
}

QJsonArray liveMessage(const QString &id, int minute)
{
    return QJsonArray{QJsonObject{
        {"message", QJsonObject{{"id", id},
                                {"content", QStringLiteral("arrived while full ") + id},
                                {"groupId", "g1"},
                                {"sourceDeviceId", "other"},
                                {"createdAt", QStringLiteral("2026-03-01T09:%1:00").arg(minute, 2, 10, QLatin1Char('0'))}}}}};
}

struct Acquired {
    bool done = false;
    InstanceGate::Role role = InstanceGate::Role::Failed;
};

QCoro::Task<> acquire(InstanceGate *gate, Acquired *out)
{
    out->role = co_await gate->acquire(LaunchRequest{});
    out->done = true;
}

InstanceGate::Role acquireNow(InstanceGate &gate)
{
    Acquired a;
    acquire(&gate, &a);
    if (!QTest::qWaitFor([&a] { return a.done; }, 30000))
        qWarning("acquire did not complete");
    return a.role;
}

// The disk below a rig's home (preferences, their large values, the storage
// root) filled: a small file system mounted over the home, or every write
// below it failing as a full disk's would, from any thread. Full only
// between fill() and release().
class FullHome
{
public:
    FullHome(ChatRig &rig, bool realDisk)
    {
        if (realDisk) {
            m_disk = std::make_unique<SmallDisk>(kDisk, rig.home.path());
            return;
        }
        AtomicFile::setFaultHookForTesting(
            [full = m_full, home = rig.home.path()](const QString &target) -> std::optional<AtomicFile::Fault> {
                if (*full && target.startsWith(home))
                    return AtomicFile::Fault{AtomicFile::Fault::Stage::write, 0, ENOSPC};
                return std::nullopt;
            });
    }
    ~FullHome() { AtomicFile::setFaultHookForTesting({}); }
    FullHome(const FullHome &) = delete;
    FullHome &operator=(const FullHome &) = delete;

    bool ready() const { return !m_disk || m_disk->isMounted(); }
    void fill()
    {
        if (m_disk)
            m_disk->fill(0);
        *m_full = true;
    }
    void release()
    {
        if (m_disk)
            m_disk->release();
        *m_full = false;
    }

private:
    std::unique_ptr<SmallDisk> m_disk;
    std::shared_ptr<std::atomic<bool>> m_full = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT
    RestFixture fx;

    bool printedStarting(const QString &prefix) const
    {
        return std::any_of(fx.console.begin(), fx.console.end(), [&](const QString &l) { return l.startsWith(prefix); });
    }
    QString consoleText() const { return fx.console.join(QLatin1Char('\n')); }

private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }
    void init()
    {
        fx.reset();
        TimeScale::setScaleForTesting(0.01);
    }
    void cleanup() { AtomicFile::setFaultHookForTesting({}); }

    // A conversation saved while its disk is full keeps its file and its
    // backup as they were, whether its text would fit the writer's buffer
    // or not; once space is back the same save goes through.
    void savesOnAFullDiskKeepTheOldFiles_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("leave");
        QTest::newRow("short list, nothing free") << 20 << qint64(0);
        QTest::newRow("short list, a page free") << 20 << qint64(4096);
        QTest::newRow("long list, a page free") << 400 << qint64(4096);
    }
    void savesOnAFullDiskKeepTheOldFiles()
    {
        QFETCH(int, count);
        QFETCH(qint64, leave);
        REQUIRE_SMALL_DISK();
        SmallDisk disk(kDisk);
        QVERIFY2(disk.isMounted(), qPrintable(SmallDisk::unavailableReason()));
        PreferencesStore prefs(disk.path() + QStringLiteral("/preferences.json"));
        const QString root = disk.path() + QStringLiteral("/root");
        LocalStorageService storage(prefs, root);
        const QString id = QStringLiteral("group_g1");
        const QString file = root + QStringLiteral("/chat_data/chat_group_g1.json");
        const QString backup = prefs.largeValuesDir() + QStringLiteral("/backup_chat_group_g1.txt");
        const QList<QJsonObject> old = sampleMessages(count, QStringLiteral("old"));
        QVERIFY(storage.saveChatMessages(id, old));
        const QByteArray oldFile = fileBytes(file);
        QVERIFY(!oldFile.isEmpty());
        QCOMPARE(fileBytes(backup), oldFile);

        QVERIFY(disk.fill(leave) <= leave);
        const QList<QJsonObject> grown = old + sampleMessages(count, QStringLiteral("new"));
        QVERIFY(!storage.saveChatMessages(id, grown));
        QCOMPARE(fileBytes(file), oldFile);
        QCOMPARE(fileBytes(backup), oldFile);
        QVERIFY2(printedStarting(QStringLiteral("保存聊天消息失败: Exception: ") + file + QStringLiteral(": No space left on device")),
                 qPrintable(consoleText()));
        QCOMPARE(filesIn(disk.path()).size(), 2); // the file and its backup, no temporaries
        {
            PreferencesStore again(prefs.filePath());
            LocalStorageService reader(again, root);
            QCOMPARE(reader.loadChatMessages(id), old);
        }

        disk.release();
        QVERIFY(storage.saveChatMessages(id, grown));
        QCOMPARE(decode(fileBytes(file)), grown);
        QCOMPARE(fileBytes(backup), fileBytes(file));
    }

    // Bytes or a copy stored in the file cache of a nearly full disk: nothing,
    // rather than a short file under the content's name; whole once there
    // is space.
    void fileCacheOnANearlyFullDisk_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("bytes") << false;
        QTest::newRow("copy") << true;
    }
    void fileCacheOnANearlyFullDisk()
    {
        QFETCH(bool, copy);
        REQUIRE_SMALL_DISK();
        SmallDisk disk(kDisk);
        QVERIFY(disk.isMounted());
        PreferencesStore prefs(disk.path() + QStringLiteral("/preferences.json"));
        LocalStorageService storage(prefs, disk.path() + QStringLiteral("/root"));
        const QString cache = storage.fileCacheFolder();
        QVERIFY(!cache.isEmpty());
        // Less than the writer's buffer, which is where a failed write hid.
        const QByteArray content = randomBytes(8000, 1);
        QTemporaryDir elsewhere;
        const QString source = writeFile(elsewhere.filePath(QStringLiteral("clip.mp4")), content);
        const QString url = QStringLiteral("http://s/api/files/1");
        const auto store = [&] {
            return copy ? QCoro::waitFor(storage.copyFileToPermanentStorage(source, QStringLiteral("clip.mp4"), url))
                        : QCoro::waitFor(storage.saveFileToCache(url, content, QStringLiteral("clip.mp4")));
        };

        disk.fill(4096);
        QCOMPARE(store(), std::nullopt);
        QCOMPARE(filesIn(cache), QStringList());
        QCOMPARE(storage.getFileFromCache(url), std::nullopt);

        disk.release();
        const std::optional<QString> stored = store();
        QVERIFY(stored);
        QCOMPARE(fileBytes(*stored), content);
        QCOMPARE(storage.getFileFromCache(url), stored);
    }

    // A download into a full disk's cache fails as a storage failure and
    // leaves no part of the file.
    void downloadOnAFullDisk()
    {
        REQUIRE_SMALL_DISK();
        SmallDisk disk(kDisk);
        QVERIFY(disk.isMounted());
        const QJsonObject served = fx.server
                                       .call(QStringLiteral("POST"), QStringLiteral("/_control/files"),
                                             QJsonObject{{"name", "big.bin"}, {"size", 256 * 1024}})
                                       .toObject();
        const QUrl url(fx.server.baseUrl() + QStringLiteral("/api/test-files/big.bin"));
        FileDownload::Options options;
        options.serverBaseUrl = fx.server.baseUrl();
        options.folder = disk.path();

        disk.fill(4096);
        FileDownload failing(url, options);
        QCOMPARE(raisedBy(failing.run()), QStringLiteral("storage write failed"));
        QCOMPARE(filesIn(disk.path()), QStringList());

        disk.release();
        FileDownload download(url, options);
        const FileDownload::Result result = await(download.run());
        QCOMPARE(result.size, 256 * 1024);
        QCOMPARE(QFileInfo(result.path).size(), 256 * 1024);
        QCOMPARE(result.md5, served.value("md5").toString());
    }

    // Messages arrive while the data folder's disk is full: the conversation
    // file and its backup are never emptied or cut, the screen keeps every
    // message, and once space is back each of them is stored, once, with no
    // other message to set off the save.
    void conversationWhileTheDiskIsFull_data()
    {
        QTest::addColumn<bool>("realDisk");
        QTest::newRow("small file system") << true;
        QTest::newRow("writes failing on demand") << false;
    }
    void conversationWhileTheDiskIsFull()
    {
        QFETCH(bool, realDisk);
        if (realDisk)
            REQUIRE_SMALL_DISK();
        ChatRig rig(fx.server.baseUrl());
        FullHome disk(rig, realDisk);
        QVERIFY(disk.ready());
        const QList<QJsonObject> seed = sampleMessages(15, QStringLiteral("seed"));
        QVERIFY(rig.storage.saveChatMessages(QStringLiteral("group_g1"), seed));
        const QString backup = rig.prefs.largeValuesDir() + QStringLiteral("/backup_chat_group_g1.txt");
        const QByteArray storedBefore = fileBytes(rig.fileOf());
        QCOMPARE(fileBytes(backup), storedBefore);

        QVERIFY(connectSocket(*rig.socket));
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY_WITH_TIMEOUT(bool(state->chatMessageSubscription) && state->firstLoadDone(), 5000);
        QCOMPARE(state->messages().size(), seed.size());

        disk.fill();
        QStringList arrived;
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("live%1").arg(i);
            fx.server.emitEvent(QStringLiteral("new_group_message"), liveMessage(id, i));
            QTRY_VERIFY_WITH_TIMEOUT(state->containsMessage(id), 5000);
            arrived << id;
            QCOMPARE(fileBytes(rig.fileOf()), storedBefore);
            QCOMPARE(fileBytes(backup), storedBefore);
        }
        QCOMPARE(state->messages().size(), seed.size() + arrived.size());
        QVERIFY2(printedStarting(QStringLiteral("⚠️ 聊天消息未能保存到磁盘，将在下次保存时写入: group_g1")),
                 qPrintable(consoleText()));
        // A reload from the file (a catch-up after a reconnect, the memory
        // flags) would drop them; it waits until they are stored.
        QCoro::waitFor(state->loadLocalMessages());
        QCoro::waitFor(state->refreshMessagesFromStorage());
        QCOMPARE(state->messages().size(), seed.size() + arrived.size());

        disk.release();
        const QStringList expected = idsOf(seed) + arrived;
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(rig.stored()), expected, 10000);
        QCOMPARE(decode(fileBytes(backup)), rig.stored());
        QVERIFY(printedStarting(QStringLiteral("✅ 之前未能保存的聊天消息已保存: group_g1")));

        // And the next message is stored as usual.
        fx.server.emitEvent(QStringLiteral("new_group_message"), liveMessage(QStringLiteral("after"), 30));
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(rig.stored()), expected + QStringList{QStringLiteral("after")}, 5000);
        state->dispose();
    }

    // Closing the conversation while the file still lacks what a failed
    // save held: one more save, before the retry would have come.
    void closingTriesAFailedSaveOnceMore()
    {
        TimeScale::setScaleForTesting(1.0);
        ChatRig rig(fx.server.baseUrl());
        bool full = false;
        const auto unhook = qScopeGuard([] { AtomicFile::setFaultHookForTesting({}); });
        const QString home = rig.home.path();
        AtomicFile::setFaultHookForTesting([&full, home](const QString &target) -> std::optional<AtomicFile::Fault> {
            if (full && target.startsWith(home))
                return AtomicFile::Fault{};
            return std::nullopt;
        });
        QVERIFY(rig.storage.saveChatMessages(QStringLiteral("group_g1"), sampleMessages(3, QStringLiteral("seed"))));
        QVERIFY(connectSocket(*rig.socket));
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY_WITH_TIMEOUT(bool(state->chatMessageSubscription) && state->firstLoadDone(), 5000);

        full = true;
        fx.server.emitEvent(QStringLiteral("new_group_message"), liveMessage(QStringLiteral("late"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(state->containsMessage(QStringLiteral("late")), 5000);
        QCOMPARE(rig.stored().size(), 3);
        full = false;
        state->dispose();
        QCOMPARE(idsOf(rig.stored()).last(), QStringLiteral("late"));
        QCOMPARE(rig.stored().size(), 4);
    }

    // A share started on a nearly full disk: the file cache cannot hold a
    // copy, so the shared file itself is sent, whole; nothing short is
    // uploaded or left in the cache.
    void shareOnANearlyFullDisk()
    {
        REQUIRE_SMALL_DISK();
        const QJsonObject me = fx.loginLocally();
        const QString groupId = me.value("group").toObject().value("id").toString();
        fx.preferences->setString(QStringLiteral("current_group_id"), groupId);
        SmallDisk disk(kDisk);
        QVERIFY(disk.isMounted());
        LocalStorageService storage(*fx.preferences, disk.path() + QStringLiteral("/root"));
        QVERIFY(!storage.fileCacheFolder().isEmpty());
        QTemporaryDir elsewhere;
        const QByteArray content = randomBytes(8000, 2);
        const QString source = writeFile(elsewhere.filePath(QStringLiteral("clip.mp4")), content);
        FakeShareChannel channel;
        ApiClient http;
        const BackgroundShareService::Services services{&channel, fx.preferences.get(), &storage, &http, &fx.platform,
                                                        fx.origin()};
        const QJsonObject payload{{"type", "video/mp4"}, {"path", source}, {"name", "clip.mp4"}};
        const QString uploads = QStringLiteral("/api/messages/group/") + groupId + QStringLiteral("/file");
        QList<std::pair<QString, QString>> reports;
        const ShareProgressCallback progress = [&reports](const QString &t, const QString &s) { reports.append({t, s}); };

        disk.fill(4096);
        QVERIFY(QCoro::waitFor(BackgroundShareService::handleShareInBackground(payload, progress, services)));
        QCOMPARE(reports.last().first, QStringLiteral("✅ File sent successfully!"));
        QCOMPARE(fx.requests(uploads).size(), 1);
        const QJsonObject upload = fx.lastRequest(uploads).value("files").toArray().first().toObject();
        QCOMPARE(upload.value("size").toInteger(), content.size());
        QCOMPARE(upload.value("md5").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
        for (const QFileInfo &kept : QDir(storage.fileCacheFolder()).entryInfoList(QDir::Files | QDir::Hidden))
            QVERIFY2(kept.size() == 0 || kept.fileName() == QLatin1String(".file_hash_map")
                         || kept.size() == content.size(),
                     qPrintable(kept.fileName()));
    }

    // Deletions another device makes while the disk is full, into a
    // conversation no screen shows: its file and backup stay whole, no load
    // gives the records back meanwhile, and once there is space they leave
    // both without another deletion to set it off.
    void deletionsIntoAClosedConversationWhileTheDiskIsFull_data()
    {
        QTest::addColumn<bool>("realDisk");
        QTest::newRow("small file system") << true;
        QTest::newRow("writes failing on demand") << false;
    }
    void deletionsIntoAClosedConversationWhileTheDiskIsFull()
    {
        QFETCH(bool, realDisk);
        if (realDisk)
            REQUIRE_SMALL_DISK();
        ChatRig rig;
        FullHome disk(rig, realDisk);
        QVERIFY(disk.ready());
        const QString id = QStringLiteral("group_g1");
        const QList<QJsonObject> seed = sampleMessages(40, QStringLiteral("seed"));
        QVERIFY(rig.storage.saveChatMessages(id, seed));
        const QString backup = rig.prefs.largeValuesDir() + QStringLiteral("/backup_chat_group_g1.txt");
        const QByteArray storedBefore = fileBytes(rig.fileOf());
        ClosedChatDeletions deletions(*rig.socket, rig.storage);

        disk.fill();
        const QStringList doomed{QStringLiteral("seed-1"), QStringLiteral("seed-20"), QStringLiteral("seed-39")};
        for (const QString &m : doomed) {
            Q_EMIT rig.socket->onChatMessage(QJsonObject{
                {"type", "message_deleted"}, {"data", QJsonObject{{"messageId", m}, {"groupId", "g1"}}}});
        }
        QStringList expected = idsOf(seed);
        for (const QString &m : doomed)
            expected.removeAll(m);
        QTRY_VERIFY2(printedStarting(QStringLiteral("保存聊天消息失败: ")), qPrintable(consoleText()));
        QCOMPARE(fileBytes(rig.fileOf()), storedBefore);
        QCOMPARE(fileBytes(backup), storedBefore);
        QCOMPARE(idsOf(rig.storage.loadChatMessages(id)), expected);

        disk.release();
        // The backup is written after the file.
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(decode(fileBytes(backup))), expected, 10000);
        QCOMPARE(fileBytes(rig.fileOf()), fileBytes(backup));
    }

    // A start after a kill, on a disk that has filled since: the lock and
    // the socket the killed instance left cannot be replaced, and the start
    // says why instead of looking for an instance that is not there.
    void startAfterAKillOnAFullDisk()
    {
        REQUIRE_SMALL_DISK();
        SmallDisk disk(kDisk);
        QVERIFY(disk.isMounted());
        const QString data = disk.path() + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(data));
        QTemporaryDir runtime;
        QProcess holder;
        holder.start(QStringLiteral(GATE_HOLDER), {data, runtime.path()});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("ready"));
        holder.kill();
        QVERIFY(holder.waitForFinished());
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/instance.lock")));

        disk.fill(0);
        InstanceGateLimits limits;
        limits.connect = std::chrono::milliseconds(1000);
        limits.poll = std::chrono::milliseconds(20);
        QStringList log;
        InstanceGate gate(data, runtime.path(), [&log](const QString &line) { log << line; }, limits);
        QCOMPARE(acquireNow(gate), InstanceGate::Role::Failed);
        QCOMPARE(log, QStringList{QStringLiteral("❌ 磁盘空间不足，无法写入实例锁文件: ") + data
                                  + QStringLiteral("/instance.lock (No space left on device)")});

        disk.release();
        InstanceGate again(data, runtime.path(), [&log](const QString &line) { log << line; }, limits);
        QCOMPARE(acquireNow(again), InstanceGate::Role::Primary);
    }
};

SMALL_DISK_TEST_MAIN(TestFullDisk)
#include "test_full_disk.moc"
