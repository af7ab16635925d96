/*
 * Drives a ChatScreenState against a ChatRig and checks loading, path repair, merging, list order,
 * receiving, batching, closing and scrolling. A test typically writes the conversation file
 * through the rig, makes the state, calls initState and then feeds it events, saves or list
 * changes. Arriving events go through handleChatEvent into pendingMessages and reach the list and
 * the file when the batch is processed. Results are read back from the state's messages, its list
 * model and the stored file, which have to agree. The time scale is shared by the whole process,
 * so it is set again before each test.
 */
#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QtTest>

#include "chat/chat_message_list_model.h"
#include "chat/download_queue.h"
#include "chat/chat_screen_key_manager.h"
#include "chat_rig.h"
#include "l10n/app_localizations.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

// The path is stored as given, whether or not a file lies there; the repair tests rely on that to
// build records with dead paths.
QJsonObject fileMessage(const QString &id, const QString &fileName, const QString &filePath)
{
    QJsonObject m = textMessage(id, QStringLiteral("2024-05-01T08:00:00.000Z"), QString());
    m.insert(QStringLiteral("fileType"), QStringLiteral("image"));
    m.insert(QStringLiteral("fileName"), fileName);
    m.insert(QStringLiteral("filePath"), filePath);
    return m;
}

// A live record as the chat stream delivers it.
QJsonObject groupEvent(const QString &id, const QString &groupId, const QString &createdAt,
                       const QString &source = QStringLiteral("other"))
{
    const QJsonObject message{{QStringLiteral("id"), id},
                              {QStringLiteral("content"), QStringLiteral("live ") + id},
                              {QStringLiteral("groupId"), groupId},
                              {QStringLiteral("createdAt"), createdAt},
                              {QStringLiteral("sourceDeviceId"), source}};
    // The record sits both at the top level and under data. In liveMessagesEndToEnd the server
    // pushes one with the top-level copy alone, so that form must be understood too.
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("new_group_message")},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("data"), QJsonObject{{QStringLiteral("message"), message}}}};
}

// How often the chat stored the conversation (its own saves only).
struct SaveCounter
{
    // Counts from construction on: saves made before the counter exists do not show, so where it
    // is declared relative to initState decides whether the load's own save is included.
    int chatSaves = 0;
    QMetaObject::Connection c;
    SaveCounter(LocalStorageService &storage, const ChatScreenState &state)
    {
        // The origin tells the chat's saves from those of other writers on the same storage, such
        // as "sync" or "share". The slot keeps its own copy and so needs no access to the state
        // later.
        const QString origin = state.saveOrigin();
        c = QObject::connect(&storage, &LocalStorageService::conversationSaved,
                             [this, origin](const QString &, const QList<QJsonObject> &, const QString &o) {
                                 if (o == origin)
                                     ++chatSaves;
                             });
    }
    // The connection has no context object and its lambda holds this, so it has to be cut here:
    // the rig is declared before the counter and its storage outlives it. For the same reason a
    // counter must stay where it was built.
    ~SaveCounter() { QObject::disconnect(c); }
};

// Goes through what the server recorded under the event name "message" and keeps the messageId of
// payloads whose type is message_received, in recorded order. Other payloads are skipped, so a
// test can compare the whole list and notice a receipt too many as well as one missing.
QStringList receipts(TestServer &srv)
{
    QStringList ids;
    for (const QJsonValue &e : srv.events(QStringLiteral("message"))) {
        const QJsonObject payload = e.toObject().value("args").toArray().at(0).toObject();
        if (payload.value("type").toString() == QLatin1String("message_received"))
            ids.append(payload.value("messageId").toString());
    }
    return ids;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data supplies
// the rows for the slot named without it, initTestCase runs once at the start, and init runs
// before each test function and each of its rows.
class TestChatScreenState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        // The notice text checked in jumpToLatestIsNotReentered comes from the current
        // localization, so one language is fixed for the whole run.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    // Delays shrink to a hundredth: a 500 ms step takes 5 ms. Setting it here also undoes a scale
    // left behind by a test that stopped at a failed check before restoring it.
    void init() { TimeScale::setScaleForTesting(0.01); }

    // ---- lifecycle

    void closedEarlyLeavesNothingRunning()
    {
        // Full scale, because the 500 ms step must still lie ahead when the state is disposed
        // after 50 ms. At a hundredth it would be over after 5 ms, and the early close would not
        // be exercised.
        TimeScale::setScaleForTesting(1.0);
        ChatRig rig;
        auto state = rig.makeState();
        state->initState();
        QVERIFY(ChatScreenKeyManager::hasJumpToLatestCallback());
        QTest::qWait(50);
        state->dispose();
        QVERIFY(!ChatScreenKeyManager::hasJumpToLatestCallback());
        // Past the 500 ms step and a watchdog tick: nothing subscribed or ticking.
        TimeScale::setScaleForTesting(0.01);
        // The step was armed at full scale, so the wait has to exceed 500 real milliseconds to
        // give a leftover one the chance to fire.
        QTest::qWait(700);
        QVERIFY(!state->chatMessageSubscription);
        QVERIFY(!state->sharedFilesTimer && !state->watchdogTimer && !state->healthCheckTimer && !state->batchTimer);
        // Catches timers that the field checks above do not name. A timer may still exist as a
        // child of the state, as long as it is not running.
        const QList<QTimer *> timers = state->findChildren<QTimer *>();
        for (QTimer *t : timers)
            QVERIFY(!t->isActive());
        // An event after close changes nothing.
        state->handleChatEvent(groupEvent("late", "g1", "2024-05-01T08:00:00Z"));
        // Both are empty because a closed state drops the event before it records the id or queues
        // the message.
        QVERIFY(state->processedMessageIds.isEmpty() && state->pendingMessages.isEmpty());
    }

    // For a moment two screens are open: second registers its callback before first is disposed.
    // So dispose may clear the callback only while its own state owns it; otherwise closing g1
    // would leave g2 without one. The jump afterwards must reach second alone.
    void groupSwitchKeepsTheNewJumpCallback()
    {
        ChatRig rig;
        auto first = rig.makeState(QStringLiteral("g1"));
        first->initState();
        auto second = rig.makeState(QStringLiteral("g2"));
        second->initState();
        first->dispose();
        QCOMPARE(ChatScreenKeyManager::callbackOwner(), static_cast<const QObject *>(second.get()));
        ChatScreenKeyManager::jumpToLatestMessage();
        QVERIFY(second->isRefreshing);
        QVERIFY(!first->isRefreshing);
        QTRY_VERIFY_WITH_TIMEOUT(!second->isRefreshing, 10000);
        second->dispose();
        ChatScreenKeyManager::jumpToLatestMessage(); // none open: nothing happens
    }

    // ---- local load

    void pathRepair_data()
    {
        QTest::addColumn<QStringList>("cacheFiles");   // names in files_cache
        QTest::addColumn<QStringList>("outsideFiles"); // names beside files_cache
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected"); // name in the cache, "" = unchanged

        // The exact name wins, although a hashed copy lies in the cache as well.
        QTest::newRow("exact cache name") << QStringList{"photo.jpg", "photo_1a2b3c4d.jpg"} << QStringList{}
                                          << "photo.jpg" << "photo.jpg";
        // A cached name may carry an underscore and eight characters between stem and extension:
        // photo.jpg is found as photo_1a2b3c4d.jpg. The other file has a valid suffix but the
        // wrong stem.
        QTest::newRow("hashed name") << QStringList{"other_00000000.jpg", "photo_1a2b3c4d.jpg"} << QStringList{}
                                     << "photo.jpg" << "photo_1a2b3c4d.jpg";
        // Without a dot the whole name is the stem and the suffix stands at the very end, so
        // README.md is no match.
        QTest::newRow("name without a dot") << QStringList{"README.md", "README_0f0f0f0f"} << QStringList{}
                                            << "README" << "README_0f0f0f0f";
        // A leading dot does not begin an extension: the stem is .bashrc as a whole, with the
        // suffix behind it.
        QTest::newRow("name beginning with a dot") << QStringList{"x.bashrc", ".bashrc_12345678"} << QStringList{}
                                                   << ".bashrc" << ".bashrc_12345678";
        // The decoys each miss by a little: banana and xa merely end in the stem a, 1234567 is one
        // character short, and the png has the wrong extension. None may be taken.
        QTest::newRow("no decoy for a short stem")
            << QStringList{"banana_12345678.jpg", "a_1234567.jpg", "a_12345678.png", "xa_12345678.jpg"}
            << QStringList{} << "a.jpg" << "";
        // An x lies beside the cache, where ../x would lead from inside it. It must not be picked
        // up, so the path stays as it was.
        QTest::newRow("../x stays inside the cache") << QStringList{} << QStringList{"x"} << "../x" << "";
        // Just the last part of the name is looked up, so ../x resolves to the x in the cache and
        // not to the one beside it.
        QTest::newRow("../x finds the cached x") << QStringList{"x"} << QStringList{"x"} << "../x" << "x";
    }
    // The stored path leads through a folder the test does not create, so the load has to look for
    // the file in the cache by name. A hit changes the path in the list and is saved once; a miss
    // leaves the path alone and saves nothing.
    void pathRepair()
    {
        QFETCH(QStringList, cacheFiles);
        QFETCH(QStringList, outsideFiles);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        ChatRig rig;
        for (const QString &name : cacheFiles)
            rig.touch(rig.cacheDir() + "/" + name);
        for (const QString &name : outsideFiles)
            rig.touch(rig.storage.getPermanentStoragePath() + "/" + name);
        const QString gone = rig.home.path() + "/moved/" + fileName;
        rig.writeFile({fileMessage("f1", fileName, gone), textMessage("t1", "2024-05-01T09:00:00.000Z")});

        auto state = rig.makeState();
        // Attached before initState, because the load and the save that follows a repair both
        // happen inside that call.
        SaveCounter saves(rig.storage, *state);
        state->initState();
        QCOMPARE(state->messages().size(), 2);
        const QString path = state->messages().at(0).value("filePath").toString();
        QCOMPARE(path, expected.isEmpty() ? gone : rig.cacheDir() + "/" + expected);
        QCOMPARE(saves.chatSaves, expected.isEmpty() ? 0 : 1);
        if (!expected.isEmpty())
            QCOMPARE(rig.stored().at(0).value("filePath").toString(), path);
        QCOMPARE(state->knownMessageIds(), (QSet<QString>{"f1", "t1"}));
    }

    // An id set on a row index's keys answers as the set of those ids would,
    // and a changed copy leaves the others as they were.
    void idSetOnRowKeysAnswersAsTheSet_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("one") << QStringList{"a"};
        QTest::newRow("several") << QStringList{"a", "b", "42", "local_1"};
    }

    void idSetOnRowKeysAnswersAsTheSet()
    {
        QFETCH(QStringList, ids);
        // Maps id to row number. The set under test is built on the keys of this hash, so the hash
        // has to stay alive while keyed is in use.
        QHash<QString, qsizetype> rows;
        for (const QString &id : ids)
            rows.insert(id, rows.size());
        const QSet<QString> eager(ids.begin(), ids.end());
        const MessageIdSet keyed = MessageIdSet::keysOf(rows);
        QCOMPARE(keyed.values(), eager);
        QVERIFY(keyed == eager);
        QCOMPARE(keyed.size(), eager.size());
        QCOMPARE(keyed.isEmpty(), eager.isEmpty());
        for (const QString &id : ids)
            QVERIFY(keyed.contains(id));
        QVERIFY(!keyed.contains("other"));
        QVERIFY(!(keyed == (eager + QSet<QString>{"other"})));

        // Changes are made on copies. The last check, that keyed still equals eager, shows that
        // neither the insert nor the remove reached the original.
        MessageIdSet grown = keyed;
        grown.insert("other");
        QVERIFY(grown == (eager + QSet<QString>{"other"}));
        MessageIdSet shrunk = keyed;
        // The result of remove says whether the id was there: false for the empty list, true for
        // the two lists that hold a.
        QCOMPARE(shrunk.remove("a"), ids.contains("a"));
        QVERIFY(shrunk == (eager - QSet<QString>{"a"}));
        QVERIFY(keyed == eager);
    }

    // A reload of an unchanged file onto an unchanged list keeps the list;
    // whatever changed in between must show as a fresh read would show it.
    void reloadShowsWhatChangedSinceTheLastLoad_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("file written past the service") << "written";
        QTest::newRow("file saved by another service") << "saved elsewhere";
        QTest::newRow("list changed, not saved") << "changed";
        QTest::newRow("file moved into the cache") << "cached";
    }

    // Changes one thing between two loads, then demands that messages, known ids, row count and
    // row index match the file's content. In the "changed" row the unsaved text has to give way to
    // the stored one, since file is left as it was.
    void reloadShowsWhatChangedSinceTheLastLoad()
    {
        QFETCH(QString, between);
        ChatRig rig;
        const QString gone = rig.home.path() + "/moved/a.jpg";
        QList<QJsonObject> file{fileMessage("f1", "a.jpg", gone), textMessage("t1", "2024-05-01T09:00:00.000Z")};
        rig.writeFile(file);
        auto state = rig.makeState();
        state->initState();
        QCOMPARE(idsOf(state->messages()), (QStringList{"f1", "t1"}));
        // This id is known but not listed. The reload must forget it even in the "nothing" row, so
        // keeping an unchanged list does not mean keeping the known ids.
        state->knownMessageIds().insert("paged");

        if (between == QLatin1String("written")) {
            file.append(textMessage("t2", "2024-05-01T10:00:00.000Z"));
            rig.writeFile(file);
        } else if (between == QLatin1String("saved elsewhere")) {
            file[1].insert("text", "ho");
            // A second service on the same folder. Its signals go to its own listeners, so nobody
            // connected to rig.storage hears of this save, and the reload has to notice the change
            // from the file.
            LocalStorageService other(rig.prefs, rig.storage.getPermanentStoragePath());
            QVERIFY(other.saveChatMessages("group_g1", file, "other"));
        } else if (between == QLatin1String("changed")) {
            QVERIFY(state->updateMessage("t1", [](QJsonObject &m) { m.insert("text", "unsaved"); }));
        } else if (between == QLatin1String("cached")) {
            // Here the message file itself does not change; it keeps the dead path until the
            // reload repairs it. The expected copy gets the new path by hand.
            rig.touch(rig.cacheDir() + "/a.jpg");
            file[0].insert("filePath", rig.cacheDir() + "/a.jpg");
        }
        // The load is a coroutine; waitFor runs the event loop until it has finished.
        QCoro::waitFor(state->loadLocalMessages());

        QCOMPARE(state->messages(), file);
        const QStringList ids = idsOf(file);
        QCOMPARE(state->knownMessageIds(), QSet<QString>(ids.begin(), ids.end()));
        QCOMPARE(state->model()->rowCount(), int(file.size()));
        QCOMPARE(state->indexOfMessage("t1"), 1);
        if (between == QLatin1String("cached"))
            QCOMPARE(rig.stored(), file);
        state->dispose();
    }

    // A filePath of 42 is no text that could be repaired. That record must pass through unchanged,
    // the one after it must still be repaired, and the file must keep all three. The old entry in
    // the preferences has to survive as well, since the messages came from the file.
    void repairErrorKeepsTheListAndTheStore()
    {
        ChatRig rig;
        rig.touch(rig.cacheDir() + "/b.jpg");
        QJsonObject damaged = fileMessage("bad", "a.jpg", "/nowhere/a.jpg");
        damaged.insert("filePath", 42);
        rig.writeFile({damaged, fileMessage("good", "b.jpg", "/nowhere/b.jpg"), textMessage("t", "2024-05-02T00:00:00Z")});
        const QString legacy = R"([{"id":"legacy","text":"old"}])";
        rig.prefs.setString("chat_messages_group_g1", legacy);

        auto state = rig.makeState();
        state->initState();
        QCOMPARE(idsOf(state->messages()), (QStringList{"bad", "good", "t"}));
        QCOMPARE(state->messages().at(0).value("filePath").toInt(), 42);
        QCOMPARE(state->messages().at(1).value("filePath").toString(), rig.cacheDir() + "/b.jpg");
        QCOMPARE(idsOf(rig.stored()), (QStringList{"bad", "good", "t"}));
        QCOMPARE(rig.prefs.getString("chat_messages_group_g1").value_or(QString()), legacy);
    }

    void emptyConversationSavesNothingAndScrollsNowhere()
    {
        ChatRig rig;
        rig.writeFile({});
        auto state = rig.makeState();
        FakeScroll scroll;
        // With room to scroll, a wrongly started scroll would leave a jump behind, so the empty
        // list of jumps means something.
        scroll.extent = 500;
        state->scrollController = &scroll;
        SaveCounter saves(rig.storage, *state);
        // Planted before the load: a file without messages must still clear ids known from
        // earlier.
        state->knownMessageIds().insert("stale");
        state->initState();
        state->onListBuilt();
        QTest::qWait(100); // the first scroll would start 1 ms after the load
        QVERIFY(state->messages().isEmpty());
        QVERIFY(state->knownMessageIds().isEmpty());
        QCOMPARE(saves.chatSaves, 0);
        QVERIFY(scroll.jumps.isEmpty());
        QVERIFY(!state->hasInitiallyScrolled);
        state->dispose();
    }

    // Of the three records a alone may enter the cache: it was sent from here and its file exists.
    // b is marked as sent but its file is gone, and c has an existing file but no isLocalSent
    // mark.
    void sentFilesSeedTheUrlCache()
    {
        ChatRig rig;
        const QString kept = rig.home.path() + "/sent/kept.pdf";
        rig.touch(kept);
        QJsonObject a = fileMessage("a", "kept.pdf", kept);
        a.insert("isLocalSent", true);
        a.insert("fileUrl", "/api/files/1");
        QJsonObject b = fileMessage("b", "gone.pdf", rig.home.path() + "/sent/gone.pdf");
        b.insert("isLocalSent", true);
        b.insert("fileUrl", "/api/files/2");
        QJsonObject c = fileMessage("c", "theirs.pdf", kept);
        c.insert("fileUrl", "https://elsewhere.example/files/3");
        rig.writeFile({a, b, c});
        auto state = rig.makeState();
        state->initState();
        UrlPathCache &cache = state->downloads()->pathCache();
        // The key is the complete address, with the server's base put in front of the relative
        // fileUrl: /api/files/1 alone would not be found.
        QCOMPARE(cache.getFromCache(rig.serverBaseUrl + "/api/files/1"), std::optional<QString>(kept));
        QCOMPARE(cache.size(), 1);
    }

    void urlCacheDropsTheLeastRecentlyUsed()
    {
        ChatRig rig;
        auto state = rig.makeState();
        UrlPathCache &cache = state->downloads()->pathCache();
        for (int i = 0; i < UrlPathCache::kLimit; ++i)
            cache.addToCache(QString("u%1").arg(i), QString("p%1").arg(i));
        QVERIFY(cache.getFromCache("u0")); // now the most recent
        // One entry more than the limit, so one must go. u0 was the oldest by insertion, but the
        // read above renewed it, which leaves u1 as the least recently used.
        cache.addToCache("new", "p");
        QCOMPARE(cache.size(), UrlPathCache::kLimit);
        QVERIFY(cache.getFromCache("u0"));
        QVERIFY(!cache.getFromCache("u1"));
    }

    // The first two rows lie on either side of the age limit: 3 s is still accepted, 6 s is too
    // old. The third shows that a fresh marker alone is not enough.
    void shareMarker_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("reloads");
        QTest::newRow("3 s old, this group") << 3 << "g1" << true;
        QTest::newRow("6 s old, this group") << 6 << "g1" << false;
        QTest::newRow("3 s old, another group") << 3 << "g2" << false;
    }
    // The file gains a second message after the first load, and the list shows it only if the
    // marker is accepted. An accepted marker is used up, with both keys removed; one that is too
    // old or names another group stays in the preferences.
    void shareMarker()
    {
        QFETCH(int, ageSeconds);
        QFETCH(QString, group);
        QFETCH(bool, reloads);
        ChatRig rig;
        rig.writeFile({textMessage("m1", "2024-05-01T08:00:00.000Z")});
        auto state = rig.makeState();
        state->initState();
        rig.writeFile({textMessage("m1", "2024-05-01T08:00:00.000Z"), textMessage("shared", "2024-05-01T09:00:00.000Z")});
        const QString at = TimeUtils::toLocalIso(QDateTime::currentDateTime().addSecs(-ageSeconds));
        rig.prefs.setString("last_shared_file_time", at);
        rig.prefs.setString("last_shared_file_group", group);
        QCoro::waitFor(state->checkForNewSharedFiles());
        QCOMPARE(state->messages().size(), reloads ? 2 : 1);
        QCOMPARE(rig.prefs.contains("last_shared_file_time"), !reloads);
        QCOMPARE(rig.prefs.contains("last_shared_file_group"), !reloads);
    }

    // ---- other writers of the same file

    void otherWritersSavesAreFoldedIn()
    {
        // Three writers in turn load the whole conversation, change it and save it under an origin
        // of their own. The state has to show each difference as soon as the save returns, since
        // nothing here waits or reloads.
        ChatRig rig;
        QJsonObject pinned = textMessage("m2", "2024-05-01T09:00:00.000Z");
        rig.writeFile({textMessage("m1", "2024-05-01T08:00:00.000Z"), pinned});
        auto state = rig.makeState();
        state->initState();
        QSignalSpy inserted(state->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(state->model(), &QAbstractItemModel::modelReset);

        // The sync manager merges a message that arrived while the app was away.
        QList<QJsonObject> synced = rig.storage.loadChatMessages("group_g1");
        synced.append(textMessage("synced", "2024-05-01T08:30:00.000Z"));
        rig.storage.saveChatMessages("group_g1", synced, "sync");
        // The share sender appends the file it sent.
        QList<QJsonObject> shared = rig.storage.loadChatMessages("group_g1");
        QJsonObject sharedFile = fileMessage("shared", "s.png", "/x/s.png");
        sharedFile.insert("timestamp", "2024-05-01T10:00:00.000Z");
        sharedFile.insert("isMe", true);
        shared.append(sharedFile);
        rig.storage.saveChatMessages("group_g1", shared, "share");
        // The memory space pins m2.
        QList<QJsonObject> memory = rig.storage.loadChatMessages("group_g1");
        for (QJsonObject &m : memory) {
            if (m.value("id") == QJsonValue("m2")) {
                m.insert("isMemory", true);
                m.insert("isConvertedToMemory", true);
                m.insert("convertedToMemoryAt", "2024-05-02T10:00:00.000");
            }
        }
        rig.storage.saveChatMessages("group_g1", memory, "memory");

        // synced was appended at the end of the file but is timed 08:30, so it belongs between m1
        // at 08:00 and m2 at 09:00: position follows time, not place in the file.
        QCOMPARE(idsOf(state->messages()), (QStringList{"m1", "synced", "m2", "shared"}));
        QCOMPARE(state->messageById("m2")->value("isMemory"), QJsonValue(true));
        QVERIFY(state->knownMessageIds().contains("synced") && state->knownMessageIds().contains("shared"));
        // One insert for synced and one for shared. The pin alters m2 in its row and must cause no
        // insert, and none of the three saves may reset the model.
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(resets.size(), 0);

        // The chat's own next save keeps all three writers' changes.
        state->insertMessages({textMessage("mine", "2024-05-01T11:00:00.000Z")});
        QCoro::waitFor(state->saveMessages());
        const QList<QJsonObject> stored = rig.stored();
        QCOMPARE(idsOf(stored), (QStringList{"m1", "synced", "m2", "shared", "mine"}));
        QCOMPARE(stored.at(2).value("isMemory"), QJsonValue(true));
    }

    // ---- the list

    void insertingKeepsTimeOrderRowByRow()
    {
        ChatRig rig;
        auto state = rig.makeState();
        state->setMessages({textMessage("a", "2024-05-01T08:00:00.000Z"), textMessage("c", "2024-05-01T10:00:00.000Z")});
        QSignalSpy inserted(state->model(), &QAbstractItemModel::rowsInserted);
        // Against a at 08:00 and c at 10:00, b at 09:00 goes between them and d at 11:00 to the
        // end. The second a is dropped although its time differs, because the id decides, and so
        // is the second d. The returned list holds what was really added, in list order and not in
        // the order given.
        const QList<QJsonObject> added = state->insertMessages(
            {textMessage("d", "2024-05-01T11:00:00.000Z"), textMessage("b", "2024-05-01T09:00:00+00:00"),
             textMessage("a", "2024-05-01T12:00:00.000Z"), textMessage("d", "2024-05-01T11:00:00.000Z"),
             textMessage("x", "not a time")});
        // Repeats count once; a time that cannot be read follows its predecessor (b).
        QCOMPARE(idsOf(added), (QStringList{"b", "x", "d"}));
        QCOMPARE(idsOf(state->messages()), (QStringList{"a", "b", "x", "c", "d"}));
        QCOMPARE(inserted.size(), 2); // b and x at row 1; d at the end
        QCOMPARE(state->model()->rowOfId("d"), 4);
        // A changed id has to move in the index too: d is no longer found, and d2 answers for the
        // same row 4.
        QVERIFY(state->updateMessage("d", [](QJsonObject &m) { m.insert("id", "d2"); }));
        QCOMPARE(state->model()->rowOfId("d"), -1);
        QCOMPARE(state->model()->rowOfKey("d2"), 4);
        // Removing row 1 shifts the rows behind it, so the index must be renumbered: d2 goes from
        // 4 to 3 and c from 3 to 2.
        QVERIFY(state->removeMessage("b"));
        QCOMPARE(state->model()->rowOfId("d2"), 3);
        QCOMPARE(state->model()->keyAt(3), QStringLiteral("d2"));
        QCOMPARE(state->indexOfMessage("c"), 2);
    }

    // The model raises its row signals itself: every change the state makes,
    // filtered or not, must keep them true to the rows it shows.
    void listModelSignalsMatchItsRows()
    {
        ChatRig rig;
        rig.writeFile({textMessage("a", "2024-05-01T08:00:00.000Z"), textMessage("c", "2024-05-01T10:00:00.000Z")});
        auto state = rig.makeState();
        // The tester is a child of the model and is deleted with it. It is attached before
        // initState so that it watches the first load as well, and it reports a broken signal as a
        // test failure.
        new QAbstractItemModelTester(state->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     state->model());
        state->initState();
        QCOMPARE(state->model()->rowCount(), 2);
        state->insertMessages({textMessage("d", "2024-05-01T11:00:00.000Z"), textMessage("b", "2024-05-01T09:00:00.000Z"),
                               textMessage("a", "2024-05-01T12:00:00.000Z")});
        QVERIFY(state->updateMessage("d", [](QJsonObject &m) { m.insert("id", "d2"); }));
        QVERIFY(state->removeMessage("b"));

        // Filtered: the rows are the matches, and follow the list.
        state->setFilterInputs(false, QJsonObject{{"type", 0}, {"searchKeyword", "keep"}}, {}, {});
        // k1 contains the keyword and becomes the single row. a, c and d2 stay in the list and are
        // merely not shown.
        state->insertMessages({textMessage("k1", "2024-05-01T12:30:00.000Z", "keep me")});
        QCOMPARE(state->model()->rowCount(), 1);
        // Now no row matches. The model empties while the messages stay, which the next insert and
        // the lifted filter bring to light.
        state->onFilterChanged(QJsonObject{{"type", 0}, {"searchKeyword", "nothing matches"}});
        QCOMPARE(state->model()->rowCount(), 0);
        state->insertMessages({textMessage("k2", "2024-05-01T13:00:00.000Z", "keep too")});
        // nullopt lifts the filter. k2 came in while it was hidden and must now appear with the
        // rest: a, c, d2, k1 and k2 make five rows.
        state->setFilterInputs(false, std::nullopt, {}, {});
        QCOMPARE(idsOf(state->messages()), (QStringList{"a", "c", "d2", "k1", "k2"}));
        QCOMPARE(state->model()->rowCount(), 5);

        // Another writer's save is folded in row by row; a reload of a changed file replaces the rows.
        QList<QJsonObject> other = rig.storage.loadChatMessages("group_g1");
        // early precedes all the others in time. Folding the save in takes the model from five
        // rows to six, so the rows the state already had must be kept.
        other.prepend(textMessage("early", "2024-05-01T07:00:00.000Z"));
        rig.storage.saveChatMessages("group_g1", other, "sync");
        QCOMPARE(state->model()->rowCount(), 6);
        // A file with one other message replaces the content: the reload takes the file as it is,
        // and all six earlier rows go.
        rig.writeFile({textMessage("only", "2024-05-02T08:00:00.000Z")});
        QCoro::waitFor(state->loadLocalMessages());
        QCOMPARE(state->model()->rowCount(), 1);
        state->dispose();
    }

    // ---- receiving

    void liveMessagesEndToEnd()
    {
        TimeScale::setScaleForTesting(1.0);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.writeFile({textMessage("stored", "2024-05-01T07:00:00.000Z")});
        QVERIFY(connectSocket(*rig.socket));
        auto state = rig.makeState();
        state->initState();
        // The state subscribes some time after initState, and an event pushed before that would
        // find no listener.
        QTRY_VERIFY_WITH_TIMEOUT(bool(state->chatMessageSubscription), 5000);
        SaveCounter saves(rig.storage, *state);
        srv.reset();

        // Pushed by the server from another device: shown, stored, acknowledged.
        srv.emitEvent("new_group_message",
                      QJsonArray{QJsonObject{{"message", QJsonObject{{"id", "live1"}, {"content", "hello"},
                                                                       {"groupId", "g1"}, {"sourceDeviceId", "other"},
                                                                       {"createdAt", "2024-05-01T08:00:00"}}}}});
        QTRY_VERIFY_WITH_TIMEOUT(state->containsMessage("live1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(receipts(srv), QStringList{"live1"}, 5000);
        QCOMPARE(idsOf(rig.stored()), (QStringList{"stored", "live1"}));
        // The pushed createdAt has neither zone nor fraction. It is read as UTC and stored in the
        // full form with milliseconds and Z.
        QCOMPARE(state->messageById("live1")->value("timestamp").toString(), QStringLiteral("2024-05-01T08:00:00.000Z"));

        // Already processed (an echo): no receipt, nothing added.
        state->processedMessageIds.insert("echo");
        state->handleChatEvent(groupEvent("echo", "g1", "2024-05-01T08:01:00Z"));
        // Another group: no receipt; the same id for this group later is dropped too.
        state->handleChatEvent(groupEvent("elsewhere", "g2", "2024-05-01T08:02:00Z"));
        // The id was recorded as processed when the g2 event came in, before the group ruled it
        // out. So this event is dropped, although its group fits.
        state->handleChatEvent(groupEvent("elsewhere", "g1", "2024-05-01T08:02:00Z"));
        // Already listed: a receipt, no second copy.
        state->handleChatEvent(groupEvent("stored", "g1", "2024-05-01T07:00:00Z"));
        // marker is sent last, so a wrong receipt for echo or elsewhere would have gone out before
        // its own. Waiting for marker and comparing the whole list shows that there was none.
        state->handleChatEvent(groupEvent("marker", "g1", "2024-05-01T08:03:00Z"));
        QTRY_COMPARE_WITH_TIMEOUT(receipts(srv), (QStringList{"live1", "stored", "marker"}), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(state->containsMessage("marker"), 5000);
        QCOMPARE(idsOf(state->messages()), (QStringList{"stored", "live1", "marker"}));

        // Cleared records: a known id passes again and is acknowledged, but not added twice.
        state->forceClearDuplicationRecords();
        // Clearing forgets ids only; the subscription must survive it, or later events would be
        // missed.
        QVERIFY(bool(state->chatMessageSubscription));
        state->handleChatEvent(groupEvent("live1", "g1", "2024-05-01T08:00:00Z"));
        QTRY_COMPARE_WITH_TIMEOUT(receipts(srv).size(), 4, 5000);
        QCOMPARE(state->messages().size(), 3);
        state->dispose();
    }

    void tenMessagesMakeOneBatchAndOneSave()
    {
        ChatRig rig;
        rig.writeFile({textMessage("old", "2024-05-01T07:00:00.000Z")});
        auto state = rig.makeState();
        state->initState();
        // The counter and the spy are set up after initState, so the load's own signals do not
        // count.
        SaveCounter saves(rig.storage, *state);
        QSignalSpy inserted(state->model(), &QAbstractItemModel::rowsInserted);
        // A long batch delay, so that ten arrivals 20 ms apart fall in one batch
        // however busy the machine is.
        TimeScale::setScaleForTesting(40.0);
        for (int i = 0; i < 10; ++i) {
            // The number is padded to two digits, giving times from 08:00:00 to 08:00:09, all of
            // them later than old.
            state->handleChatEvent(groupEvent(QString("b%1").arg(i), "g1", QString("2024-05-01T08:00:%1Z").arg(i, 2, 10, QChar('0'))));
            QTest::qWait(20);
        }
        QVERIFY(state->batchTimer->isActive());
        QCOMPARE(state->messages().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(state->messages().size(), 11, 10000);
        QCOMPARE(saves.chatSaves, 1);
        // All ten sort behind old at 07:00 and so form one run of rows, which the model announces
        // with a single signal.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(rig.stored().size(), 11);
        TimeScale::setScaleForTesting(0.01);
        state->dispose();
    }

    void mergeDuringABatchLeavesOneCopy()
    {
        ChatRig rig;
        rig.writeFile({});
        auto state = rig.makeState();
        state->initState();
        TimeScale::setScaleForTesting(40.0);
        // The delay is stretched, so x and y are both still waiting when the sync save arrives.
        state->handleChatEvent(groupEvent("x", "g1", "2024-05-01T08:00:00Z"));
        state->handleChatEvent(groupEvent("y", "g1", "2024-05-01T08:00:01Z"));
        QCOMPARE(state->pendingMessages.size(), 2);
        // The sync manager stores x before the batch is flushed.
        rig.storage.saveChatMessages("group_g1", {textMessage("x", "2024-05-01T08:00:00.000Z")}, "sync");
        // x is now in the list through the merge and also still among the waiting messages, which
        // is the overlap this test is about.
        QCOMPARE(idsOf(state->messages()), QStringList{"x"});
        TimeScale::setScaleForTesting(0.01);
        // Called directly instead of waiting for the timer. x is already listed and must not be
        // added again; y is added, and the file ends up with both.
        state->processPendingMessages();
        QCOMPARE(idsOf(state->messages()), (QStringList{"x", "y"}));
        QCOMPARE(idsOf(rig.stored()), (QStringList{"x", "y"}));
        state->dispose();
    }

    // A message acknowledged but still waiting for its batch when the
    // conversation closes (the window shut, a signal to quit) is stored.
    void closingStoresTheWaitingBatch()
    {
        ChatRig rig;
        rig.writeFile({textMessage("a", "2024-05-01T07:00:00.000Z")});
        auto state = rig.makeState();
        state->initState();
        QTRY_COMPARE(state->messages().size(), 1);
        TimeScale::setScaleForTesting(40.0);
        state->handleChatEvent(groupEvent("late", "g1", "2024-05-01T08:00:00Z"));
        QCOMPARE(state->pendingMessages.size(), 1);
        // The waiting message has to be in the file by the time dispose returns: no event loop
        // runs between here and the check.
        state->dispose();
        TimeScale::setScaleForTesting(0.01);
        QCOMPARE(idsOf(rig.stored()), (QStringList{"a", "late"}));
    }

    // Closed before its first load ended (here from within it: the load
    // restores the file from its backup, and the save that announces it
    // closes the screen): the waiting messages still reach the file, beside
    // what it held, and once only.
    void closingBeforeTheLoadEndedStoresTheWaitingBatch()
    {
        ChatRig rig;
        // There is no conversation file, just this backup in the preferences. The load restores
        // the file from it, and the save that does so emits conversationSaved in the middle of
        // initState.
        rig.prefs.setString("backup_chat_group_g1",
                            QString::fromUtf8(QJsonDocument(QJsonArray{textMessage("a", "2024-05-01T07:00:00.000Z"),
                                                                       textMessage("c", "2024-05-01T09:00:00.000Z")})
                                                  .toJson(QJsonDocument::Compact)));
        auto state = rig.makeState();
        TimeScale::setScaleForTesting(40.0);
        bool closed = false;
        connect(&rig.storage, &LocalStorageService::conversationSaved, state.get(), [&] {
            // Closing can save and so emit the signal again; the exchange lets the first one act
            // and turns the others away. A failed check in here leaves the lambda, not the test.
            if (std::exchange(closed, true))
                return;
            QVERIFY(!state->firstLoadDone());
            state->handleChatEvent(groupEvent("late", "g1", "2024-05-01T08:00:00Z"));
            // The backup holds a as well. It counts among the two waiting messages, yet the file
            // must have it once.
            state->handleChatEvent(groupEvent("a", "g1", "2024-05-01T07:00:00Z"));
            QCOMPARE(state->pendingMessages.size(), 2);
            state->dispose();
        });
        state->initState();
        TimeScale::setScaleForTesting(0.01);
        // Had the load made no save, the handler and its checks would not have run at all.
        QVERIFY(closed);
        // late at 08:00 goes between a at 07:00 and c at 09:00, so the waiting batch is merged by
        // time and not appended.
        QCOMPARE(idsOf(rig.stored()), (QStringList{"a", "late", "c"}));
        QCOMPARE(idsOf(rig.storage.loadChatMessages("group_g1")), (QStringList{"a", "late", "c"}));
    }

    void batchStaysAtTheBottom_data()
    {
        QTest::addColumn<double>("above");
        QTest::addColumn<bool>("jumps");
        // The limit is inclusive: 150 px above the end still counts as being at the bottom, 151 px
        // does not.
        QTest::newRow("150 px above the end") << 150.0 << true;
        QTest::newRow("151 px above the end") << 151.0 << false;
    }
    void batchStaysAtTheBottom()
    {
        QFETCH(double, above);
        QFETCH(bool, jumps);
        ChatRig rig;
        // An empty conversation starts no first scroll, so a recorded jump comes from the batch.
        rig.writeFile({});
        auto state = rig.makeState();
        FakeScroll scroll;
        scroll.extent = 1000;
        // Gives a position of 850 for the first row and 849 for the second, with the end at 1000.
        scroll.position = 1000 - above;
        state->scrollController = &scroll;
        state->initState();
        state->handleChatEvent(groupEvent("n", "g1", "2024-05-01T08:00:00Z"));
        QTRY_VERIFY(state->containsMessage("n"));
        // The jump may follow a little after the message is listed. Without this pause the row
        // that expects no jump could pass before one had a chance to happen.
        QTest::qWait(20);
        QCOMPARE(scroll.jumps, jumps ? QList<double>{1000} : QList<double>{});
        state->dispose();
    }

    // ---- scrolling

    void scrollFollowsAGrowingList()
    {
        ChatRig rig;
        auto state = rig.makeState();
        FakeScroll scroll;
        scroll.extent = 1000;
        scroll.grow = {300, 200}; // the list grows under the first two jumps
        state->scrollController = &scroll;
        state->initState();
        QCoro::waitFor(state->scrollToBottomWithRetry());
        // The first jump goes to 1000 and the list grows by 300, the second goes to 1300 and it
        // grows by 200, the third goes to 1500. There the extent holds still, and the attempts end
        // without using up all six.
        QCOMPARE(scroll.jumps, (QList<double>{1000, 1300, 1500}));
        QCOMPARE(scroll.position, 1500.0);
        state->dispose();
    }

    void shortListRunsAllSixAttempts()
    {
        ChatRig rig;
        auto state = rig.makeState();
        FakeScroll scroll;
        // With an extent of 0 there is nowhere to jump, but the list may still be filling. So the
        // extent is read again on all six attempts before giving up, and no jump is made.
        scroll.extent = 0;
        state->scrollController = &scroll;
        state->initState();
        QCoro::waitFor(state->scrollToBottomWithRetry());
        QVERIFY(scroll.jumps.isEmpty());
        QCOMPARE(scroll.extentReads, 6);
        state->dispose();
    }

    void jumpToLatestIsNotReentered()
    {
        ChatRig rig;
        auto state = rig.makeState();
        QSignalSpy notices(state.get(), &ChatScreenState::noticeRequested);
        state->initState();
        state->jumpToLatestMessage();
        // Comes while isRefreshing is still set and must return without effect. A second run would
        // show as a second notice.
        state->jumpToLatestMessage();
        QVERIFY(state->isRefreshing);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isRefreshing, 10000);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).value<ChatNotice>().text, AppLocalizations::of().jumpedToLatestMessage());
        state->dispose();
    }
};

// Starts a QCoreApplication without a GUI, so the tests and what they reach must get by without
// windows, and FakeScroll takes the place of a real view.
QTEST_GUILESS_MAIN(TestChatScreenState)
#include "test_chat_screen_state.moc"
