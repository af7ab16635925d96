/*
 * Checks EnhancedSyncManager from the start-up pull to the merged conversations in storage, and
 * the events it sends after connecting. SyncUnderTest puts one manager on a SyncRig with a clock
 * the tests can move; startup() runs a whole start-up sync and stored() reads back what storage
 * holds. Some tests go through the test server and inspect its recorded requests and events,
 * others hand batches straight to processMessagesWithEnhancedDeduplication without a connection.
 * Preferences standing for an earlier run are written before initialize, and the time scale is set
 * before the timer it is meant to shorten is started.
 */
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "models/chat_message.h"
#include "platform/socketio/socketio_client.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/offline_sync_service.h"
#include "sync_rig.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

namespace {

// The text has no zone, so it is read as local time. The window texts in the tests have none
// either, so the expected differences hold in any time zone.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00.000"), Qt::ISODateWithMs);

// A sync manager on the rig's services, with a clock the test may move.
struct SyncUnderTest
{
    SyncRig &rig;
    // Read by sync alone, through the callback below. Moving it fires no timer, and offline is
    // built without it.
    QDateTime clock = kNow;
    qint64 tickMs = 0; // added at every reading
    OfflineSyncService offline;
    // Declared last because it takes the address of offline and a callback that reads clock and
    // tickMs. Being last it is also destroyed first, while those still exist.
    EnhancedSyncManager sync;

    // The clock callback captures this, so the object has to stay where it was built and must not
    // be copied or moved.
    explicit SyncUnderTest(SyncRig &r)
        : rig(r), offline(r.apiBase(), r.prefs, r.http),
          sync(EnhancedSyncManager::Services{&offline, &r.storage, r.manager.get(), &r.prefs, &r.http, r.apiBase(),
                                             [this] {
                                                 // The tick is added before the value is returned:
                                                 // with tickMs 1 the first reading is kNow plus 1 ms
                                                 // and no two readings are equal. With 0 a whole run
                                                 // sees a single time.
                                                 clock = clock.addMSecs(tickMs);
                                                 return clock;
                                             }})
    {
    }

    // Runs the sync to its end in a nested event loop, so socket events that arrive meanwhile are
    // handled too.
    EnhancedSyncResult startup() { return QCoro::waitFor(sync.performAppStartupSync()); }
    // Takes the full conversation id: "group_" and the group id, or "private_" and the two device
    // ids in sorted order.
    QList<QJsonObject> stored(const QString &conversationId) { return rig.storage.loadChatMessages(conversationId); }
};

// A message without an id yields an empty entry and is not skipped, so a stray one makes the
// comparison fail.
QStringList idsOf(const QList<QJsonObject> &messages)
{
    QStringList ids;
    for (const QJsonObject &m : messages)
        ids << m.value(QStringLiteral("id")).toString();
    return ids;
}

// Messages the server holds as if other devices had sent them.
void addServerMessages(TestServer &srv, const QJsonArray &messages)
{
    srv.call(QStringLiteral("POST"), QStringLiteral("/_control/sync/messages"), QJsonObject{{"messages", messages}});
}

} // namespace

class TestEnhancedSyncManager : public SyncTestCase
{
    Q_OBJECT


private Q_SLOTS:
    // The expected start of the window is worked out from kNow, 12:00 on 1 March, or from the
    // times an earlier run left behind.
    void startupWindow_data()
    {
        QTest::addColumn<QString>("lastFullSync");
        QTest::addColumn<QString>("lastClose");
        QTest::addColumn<QString>("fromTime");
        // With nothing remembered the window reaches back 24 hours from the clock.
        QTest::newRow("first start") << "" << "" << "2026-02-28T12:00:00.000";
        // After a full sync the window starts 15 minutes before it: 10:00 becomes 09:45.
        QTest::newRow("after a sync") << "2026-03-01T10:00:00.000" << "" << "2026-03-01T09:45:00.000";
        // A remembered close time takes precedence and gets a margin of 30 minutes: 11:00 becomes
        // 10:30, although the sync time is set as well.
        QTest::newRow("close time wins") << "2026-03-01T10:00:00.000" << "2026-03-01T11:00:00.000"
                                         << "2026-03-01T10:30:00.000";
    }
    void startupWindow()
    {
        QFETCH(QString, lastFullSync);
        QFETCH(QString, lastClose);
        QFETCH(QString, fromTime);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        if (!lastFullSync.isEmpty())
            rig.prefs.setString(QStringLiteral("last_full_sync_time"), lastFullSync);
        if (!lastClose.isEmpty())
            rig.prefs.setString(QStringLiteral("last_app_close_time"), lastClose);
        // Built after the two keys are written, so they look like the remains of an earlier run.
        SyncUnderTest t(rig);
        QCoro::waitFor(t.sync.initialize());
        QVERIFY(rig.connect());

        const EnhancedSyncResult result = t.startup();
        QVERIFY(result.isSuccess);
        // A skipped start also reports success but carries a message, so an empty message is part
        // of the proof that this run did the work.
        QVERIFY(!result.message);
        // The list gives the order of the phases: the REST pull comes first and the request over
        // the socket last.
        QCOMPARE(result.phases, (QStringList{"offline_sync", "group_history", "websocket_request"}));

        const QJsonArray pulls = rig.server.requests(QStringLiteral("/api/messages/sync/offline/") + rig.deviceId());
        QCOMPARE(pulls.size(), 1);
        const QJsonObject pull = pulls.at(0).toObject();
        QCOMPARE(pull.value("query").toObject().value("fromTime").toString(), fromTime);
        QCOMPARE(pull.value("query").toObject().value("limit").toString(), QStringLiteral("500"));
        // The server records the header names in lower case, so they are looked up that way.
        const QJsonObject headers = pull.value("headers").toObject();
        QCOMPARE(headers.value("authorization").toString(), QStringLiteral("Bearer ") + rig.token);
        QCOMPARE(headers.value("x-device-id").toString(), rig.deviceId());

        // The same window goes to the realtime channel.
        QVERIFY(TestServer::waitFor([&] { return !rig.sent(QStringLiteral("sync_messages_since")).isEmpty(); }));
        // A recorded event keeps its arguments in "args"; the first one is the payload.
        const QJsonObject since =
            rig.sent(QStringLiteral("sync_messages_since")).at(0).toObject().value("args").toArray().at(0).toObject();
        QCOMPARE(since.value("since").toString(), fromTime);
        QCOMPARE(since.value("device_id").toString(), rig.deviceId());
        // The tick is 0 here, so the time in the payload and the one saved afterwards are both
        // exactly kNow.
        QCOMPARE(since.value("timestamp").toString(), TimeUtils::toLocalIso(kNow));

        // The saved time is the base of the next window: with 12:00 stored and no close time, the
        // next start would ask from 11:45.
        QCOMPARE(rig.prefs.getString(QStringLiteral("last_full_sync_time")), TimeUtils::toLocalIso(kNow));
        QCOMPARE(t.sync.lastFullSyncTime(), kNow);
        QVERIFY(!t.sync.isSyncing());
    }

    // A failed pull does not move the window on, so the next start asks again.
    void failedPullKeepsTheWindow()
    {
        // A window that moved on after a failure would leave out messages that were never fetched,
        // so the stored time has to stay as it was.
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        rig.prefs.setString(QStringLiteral("last_full_sync_time"), QStringLiteral("2026-03-01T10:00:00.000"));
        SyncUnderTest t(rig);
        QCoro::waitFor(t.sync.initialize());
        QVERIFY(rig.connect());
        const QString path = QStringLiteral("/api/messages/sync/offline/") + rig.deviceId();
        // The scripted error has to serve the first pull only, since the second start below
        // expects the server's normal answer.
        rig.server.script(QStringLiteral("GET"), path, 500, QJsonObject{{"error", "boom"}}, 0, 1);

        const EnhancedSyncResult failed = t.startup();
        QVERIFY(!failed.isSuccess);
        QCOMPARE(failed.message.value_or(QString()), QStringLiteral("Exception: HTTP请求失败: 500, {\"error\":\"boom\"}"));
        QCOMPARE(failed.totalFetched, 0);
        // The pull is the first phase, so its failure leaves the list empty and nothing is asked
        // over the socket.
        QVERIFY(failed.phases.isEmpty());
        QCOMPARE(rig.prefs.getString(QStringLiteral("last_full_sync_time")), QStringLiteral("2026-03-01T10:00:00.000"));
        // The running flag has to be cleared on failure as well. If it stayed set, later starts
        // would be skipped, and a skipped start still reports success.
        QVERIFY(!t.sync.isSyncing());

        QVERIFY(t.startup().isSuccess);
        // The record holds the failed request and the repeated one. Two entries prove that the
        // second start really pulled, and both ask from 09:45.
        const QJsonArray pulls = rig.server.requests(path);
        QCOMPARE(pulls.size(), 2);
        for (const QJsonValue &p : pulls)
            QCOMPARE(p.toObject().value("query").toObject().value("fromTime").toString(),
                     QStringLiteral("2026-03-01T09:45:00.000"));
        // Only the successful run asked the channel.
        QTRY_COMPARE(rig.sent(QStringLiteral("sync_messages_since")).size(), 1);
    }

    // Neither initialize nor a connection comes before the start here: the pull needs only the
    // stored login.
    void stalledPullFailsWithinItsLimit()
    {
        TimeScale::setScaleForTesting(0.01);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        SyncUnderTest t(rig);
        // The server takes the request and leaves it unanswered, so only the client's own time
        // limit can end the pull.
        rig.server.script(QJsonObject{{"method", "GET"},
                                      {"path", QStringLiteral("/api/messages/sync/offline/") + rig.deviceId()},
                                      {"action", "stall"}});
        // Measures real time and has nothing to do with the clock in t. The 5 s are a generous
        // bound for a limit that is scaled to a hundredth.
        QElapsedTimer clock;
        clock.start();
        const EnhancedSyncResult result = t.startup();
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!result.isSuccess);
        // Only the prefix is compared, which leaves open how the time-out is worded.
        QVERIFY(result.message.value_or(QString()).startsWith(QStringLiteral("Exception: ")));
        QVERIFY(!t.sync.isSyncing());
        // No time was saved, so the next start again counts as a first one and uses the 24 hour
        // window.
        QVERIFY(!rig.prefs.contains(QStringLiteral("last_full_sync_time")));
    }

    void secondStartWhileOneRunsIsSkipped()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        SyncUnderTest t(rig);
        const QString path = QStringLiteral("/api/messages/sync/offline/") + rig.deviceId();
        // The request is served normally but 300 ms late, which keeps the first sync in flight
        // while the second is tried.
        rig.server.script(QJsonObject{{"method", "GET"}, {"path", path}, {"action", "pass"}, {"delayMs", 300}});
        // The task runs at once up to its first suspension, so the flag is already set on the next
        // line without a turn of the event loop.
        QCoro::Task<EnhancedSyncResult> first = t.sync.performAppStartupSync();
        QVERIFY(t.sync.isSyncing());
        // The second call does not wait for the first one. It returns success with a message
        // saying that a sync is in progress, and no phases.
        const EnhancedSyncResult second = QCoro::waitFor(t.sync.performAppStartupSync());
        QVERIFY(second.isSuccess);
        QCOMPARE(second.message.value_or(QString()), QStringLiteral("同步已在进行中"));
        QVERIFY(second.phases.isEmpty());
        // The first task is awaited before t goes out of scope. It can only be moved, not copied,
        // into waitFor.
        QVERIFY(QCoro::waitFor(std::move(first)).isSuccess);
        QCOMPARE(rig.server.requests(path).size(), 1);
    }

    // One message reaches the device by the REST pull and by two sync answers,
    // and is stored once, in time order with the others.
    void deduplicatesAcrossPullAndAnswers()
    {
        TimeScale::setScaleForTesting(0.05);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        const QString g = rig.groupId();
        const QString conversation = QStringLiteral("group_") + g;
        // Real times, two minutes and one minute ago. m2 is added to the server before m1, so the
        // expected order has to come from sorting and not from arrival.
        const QString recent = TimeUtils::toLocalIso(QDateTime::currentDateTime().addSecs(-60));
        const QString older = TimeUtils::toLocalIso(QDateTime::currentDateTime().addSecs(-120));
        addServerMessages(rig.server, {QJsonObject{{"id", "m2"}, {"groupId", g}, {"sourceDeviceId", "dev_other"},
                                       {"content", "second"}, {"createdAt", recent}},
                           QJsonObject{{"id", "m1"}, {"groupId", g}, {"sourceDeviceId", "dev_other"},
                                       {"content", "first"}, {"createdAt", older}}});
        // x1 comes only in the server's sync answers: in "offline_messages"
        // and again in "group_messages_synced".
        rig.server.call(QStringLiteral("POST"), QStringLiteral("/_control/sync"),
                        QJsonObject{{"extra", QJsonArray{groupRecord("x1", g, recent)}}});
        SyncUnderTest t(rig);
        // The records above carry real times, so the clock has to follow: a first start then asks
        // for the last 24 hours, which include both.
        t.clock = QDateTime::currentDateTime();
        // Watches from before the start, so that the notices of the first batch are recorded too.
        QSignalSpy notices(&t.sync, &EnhancedSyncManager::uiUpdates);
        QCoro::waitFor(t.sync.initialize());
        QVERIFY(rig.connect());

        const EnhancedSyncResult result = t.startup();
        QVERIFY(result.isSuccess);
        // Counts the REST pull alone, which brings m1 and m2. x1 comes over the socket and is not
        // part of the result.
        QCOMPARE(result.totalFetched, 2);
        QCOMPARE(result.totalProcessed, 2);
        // x1 may arrive after startup() has returned, hence the retry. It has the same time as m2
        // and is expected behind it, m2 having been stored earlier.
        QTRY_COMPARE(idsOf(t.stored(conversation)), (QStringList{"m1", "m2", "x1"}));

        // "offline_messages" answers the window request, "group_messages_synced"
        // the global-state request after the connect; both repeat m1 and m2.
        QVERIFY(TestServer::waitFor([&] { return !rig.sent(QStringLiteral("sync_global_state")).isEmpty(); }));
        const QString me = rig.deviceId();
        // m1 returns here as a private message. The record of processed ids is shared between
        // conversations, so it is skipped and only p1 reaches the private one.
        rig.server.emitEvent(QStringLiteral("private_messages_synced"),
                             {QJsonObject{{"messages", QJsonArray{privateRecord("p1", "zz_b", me, older),
                                                                  privateRecord("m1", "zz_b", me, older)}}}},
                             me);
        // The smaller of the two device ids comes first, so both directions of a chat lead to the
        // same conversation.
        const QString privateId = QStringLiteral("private_") + (me < "zz_b" ? me + "_zz_b" : "zz_b_" + me);
        QTRY_COMPARE(idsOf(t.stored(privateId)), QStringList{"p1"});
        QCOMPARE(idsOf(t.stored(conversation)), (QStringList{"m1", "m2", "x1"}));
        QVERIFY(t.sync.isMessageIdProcessed("m1"));

        // A live message record is merged as a batch of one.
        rig.server.emitEvent(QStringLiteral("message"),
                             {QJsonObject{{"type", "message"}, {"id", "m3"}, {"groupId", g},
                                          {"createdAt", TimeUtils::nowLocalIso()}}},
                             me);
        // m3 carries the current time and therefore goes behind the three older messages.
        QTRY_COMPARE(idsOf(t.stored(conversation)), (QStringList{"m1", "m2", "x1", "m3"}));
        const QList<QJsonObject> stored = t.stored(conversation);
        // In storage the record's "content" has become "text", and a message from another device
        // is marked as not the user's own.
        QCOMPARE(stored.at(0).value("text").toString(), QStringLiteral("first"));
        QCOMPARE(stored.at(0).value("isMe").toBool(), false);

        // Four batches stored something, each noticed at once and again 500 ms later.
        QTRY_COMPARE(notices.size(), 8);
        // The eight notices are two each for the pull with m1 and m2, for x1, for p1 and for m3. A
        // batch of nothing but repeats gives none. The first notice belongs to the pull, hence the
        // count of 2.
        QCOMPARE(notices.at(0).at(0).value<SyncUIUpdateEvent>().type, QStringLiteral("sync_completed"));
        QCOMPARE(notices.at(0).at(0).value<SyncUIUpdateEvent>().messageCount, 2);
    }

    // Each row gives a batch, the number of messages that should count as processed, and the ids
    // then expected in conversations group_g1 and private_a_b.
    void oneBatch_data()
    {
        QTest::addColumn<QJsonArray>("batch");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("groupIds");
        QTest::addColumn<QStringList>("privateIds");
        const QString t1 = QStringLiteral("2026-03-01T09:00:00Z");
        const QString t2 = QStringLiteral("2026-03-01T09:01:00Z");
        const QString t3 = QStringLiteral("2026-03-01T09:02:00Z");
        // The id decides: the second record is dropped although its time differs.
        QTest::newRow("same id twice") << QJsonArray{groupRecord("a", "g1", t1), groupRecord("a", "g1", t2)} << 1
                                       << QStringList{"a"} << QStringList{};
        // A group id is enough to place a record in the group, even when it names no type.
        QTest::newRow("groupId without group type")
            << QJsonArray{QJsonObject{{"id", "a"}, {"groupId", "g1"}, {"createdAt", t1}}, groupRecord("b", "g1", t2)}
            << 2 << QStringList{"a", "b"} << QStringList{};
        // Handed in as 09:02, 09:00, 09:01 and expected in storage as 09:00, 09:01, 09:02.
        QTest::newRow("time order") << QJsonArray{groupRecord("c", "g1", t3), groupRecord("a", "g1", t1),
                                                  groupRecord("b", "g1", t2)}
                                    << 3 << QStringList{"a", "b", "c"} << QStringList{};
        // One message from b to a and one from a to b: both belong in private_a_b.
        QTest::newRow("private keyed by sorted ids")
            << QJsonArray{privateRecord("p", "b", "a", t1), privateRecord("q", "a", "b", t2)} << 2 << QStringList{}
            << QStringList{"p", "q"};
        // Each malformed element costs only itself: a bare value, a record
        // without id, a group record without group id, a private one without
        // recipient.
        QTest::newRow("malformed elements")
            << QJsonArray{42, QJsonObject{{"content", "x"}}, QJsonObject{{"id", "n"}, {"type", "group"}},
                          QJsonObject{{"id", "r"}, {"senderId", "a"}}, groupRecord("ok", "g1", t1)}
            << 1 << QStringList{"ok"} << QStringList{};
    }
    // Works on storage alone, with no device registered, no connection and no initialize.
    void oneBatch()
    {
        QFETCH(QJsonArray, batch);
        QFETCH(int, count);
        QFETCH(QStringList, groupIds);
        QFETCH(QStringList, privateIds);
        SyncRig rig(server());
        SyncUnderTest t(rig);
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication(batch), count);
        QCOMPARE(idsOf(t.stored("group_g1")), groupIds);
        QCOMPARE(idsOf(t.stored("private_a_b")), privateIds);
        // A group record without a group id must not end up in a conversation made from the
        // missing value.
        QVERIFY(!QFile::exists(rig.storage.getPermanentStoragePath() + "/chat_data/chat_group_null.json"));
        // A rejected record is not remembered either, so a well-formed one with the same id would
        // still be accepted later.
        QVERIFY(!t.sync.isMessageIdProcessed("n"));
    }

    void repeatsOfEarlierBatches()
    {
        SyncRig rig(server());
        SyncUnderTest t(rig);
        QSignalSpy notices(&t.sync, &EnhancedSyncManager::uiUpdates);
        const QString t1 = QStringLiteral("2026-03-01T09:00:00Z");
        // Puts id a into the record of processed ids and gives the first immediate notice.
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication({groupRecord("a", "g1", t1)}), 1);
        // Processed once: skipped even when the stored conversation no longer has it.
        rig.storage.saveChatMessages("group_g1", {});
        // The record decides and not the stored conversation; otherwise a repeated answer would
        // bring back messages that are no longer there.
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication({groupRecord("a", "g1", t1)}), 0);
        QVERIFY(t.stored("group_g1").isEmpty());
        // A record already in the file but new to the record is counted, not appended twice.
        rig.storage.saveChatMessages("group_g1", {*ChatMessage::fromServerRecord(groupRecord("b", "g1", t1), {})});
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication({groupRecord("b", "g1", t1)}), 1);
        QCOMPARE(idsOf(t.stored("group_g1")), QStringList{"b"});
        // One immediate notice each for a and b; the repeat of a stored nothing and gave none. No
        // event loop has run so far, so the delayed notices cannot be among them.
        QCOMPARE(notices.size(), 2);
        QTRY_COMPARE(notices.size(), 4);
        // Both immediate notices came first, so index 2 is the delayed one of the first batch,
        // which held one message.
        const auto delayed = notices.at(2).at(0).value<SyncUIUpdateEvent>();
        QCOMPARE(delayed.type, QStringLiteral("force_refresh_all"));
        QCOMPARE(delayed.syncType, QStringLiteral("delayed_force_refresh"));
        QCOMPARE(delayed.messageCount, 1);
        // Without a conversation id the notice is addressed to no conversation in particular, in
        // keeping with its type force_refresh_all.
        QVERIFY(!delayed.conversationId);
    }

    // An answer on its way while a message was deleted still lists it: the
    // merge leaves it out.
    void messageDeletedInThisRunStaysOut()
    {
        SyncRig rig(server());
        SyncUnderTest t(rig);
        const QString t1 = QStringLiteral("2026-03-01T09:00:00Z");
        // Stored directly and not through the sync manager, so a is not among the processed ids.
        // What keeps it out below is the removal and not the check for repeats.
        rig.storage.saveChatMessages("group_g1", {*ChatMessage::fromServerRecord(groupRecord("a", "g1", t1), {})});
        rig.storage.removeChatMessages("group_g1", {"a"}, "delete");
        // Only b counts: the deleted message is neither stored again nor included in the number.
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication({groupRecord("a", "g1", t1), groupRecord("b", "g1", t1)}),
                 1);
        QCOMPARE(idsOf(t.stored("group_g1")), QStringList{"b"});
    }

    // An id is marked only once its message is stored.
    void failedSaveLeavesTheIdForARedelivery()
    {
        SyncRig rig(server());
        SyncUnderTest t(rig);
        const QString t1 = QStringLiteral("2026-03-01T09:00:00Z");
        // Neither the folder nor the fallback key can be written.
        QDir().mkpath(rig.storage.getPermanentStoragePath());
        // An empty plain file takes the name of the chat folder, so no folder can be created there
        // and no conversation written below it.
        const QString blocker = rig.storage.getPermanentStoragePath() + "/chat_data";
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Makes preference writes fail for whatever key is passed, which closes the second way of
        // storing a conversation.
        rig.prefs.setWriteHookForTesting([](const QString &) { return AtomicFile::Fault{}; });

        // One group and one private message, so that two conversations have to fail and recover
        // independently.
        const QJsonArray batch{groupRecord("a", "g1", t1), privateRecord("p", "a", "b", t1)};
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication(batch), 0);
        QVERIFY(!t.sync.isMessageIdProcessed("a"));
        QVERIFY(!t.sync.isMessageIdProcessed("p"));

        // With both obstacles gone the same batch goes in whole. Had the ids been marked at the
        // first attempt, this would return 0 and the two messages would be lost.
        QVERIFY(QFile::remove(blocker));
        rig.prefs.setWriteHookForTesting({});
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication(batch), 2);
        QCOMPARE(idsOf(t.stored("group_g1")), QStringList{"a"});
        QCOMPARE(idsOf(t.stored("private_a_b")), QStringList{"p"});
        QVERIFY(t.sync.isMessageIdProcessed("a"));
    }

    // The merge is a static function of its three arguments, so it needs no rig, storage or clock.
    void mergeSortsOnceParsedTimes()
    {
        // Stands in for messages without a usable time. It lies between n1 at 09:30 and s2 at
        // 11:00, so a wrong fallback would show in the order.
        const QDateTime now = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODateWithMs);
        const QList<QJsonObject> stored{{{"id", "s1"}, {"timestamp", "2026-03-01T09:00:00.000Z"}},
                                        {{"id", "bad"}, {"timestamp", "yesterday"}},
                                        {{"id", "s2"}, {"timestamp", "2026-03-01T11:00:00.000Z"}}};
        // Covers the cases in turn: an id already stored, a message without a time, one without an
        // id, which is dropped, and a new one.
        const QList<QJsonObject> incoming{{{"id", "s1"}, {"timestamp", "2026-03-01T08:00:00.000Z"}},
                                          {{"id", "none"}},
                                          {{"timestamp", "2026-03-01T07:00:00.000Z"}},
                                          {{"id", "n1"}, {"timestamp", "2026-03-01T09:30:00.000Z"}}};
        // One fixed time serves the whole sort. Reading the clock anew for each comparison could
        // rank the same message differently within one sort.
        const QList<QJsonObject> merged = EnhancedSyncManager::mergeMessagesByIdOnly(stored, incoming, now);
        // Unreadable and missing times count as the merge's one "now" (10:00).
        QCOMPARE(idsOf(merged), (QStringList{"s1", "n1", "bad", "none", "s2"}));
        // For an id on both sides the stored message is kept: 09:00 stays and the incoming 08:00
        // is ignored.
        QCOMPARE(merged.at(0).value("timestamp").toString(), QStringLiteral("2026-03-01T09:00:00.000Z"));
    }

    // The record of processed ids must not grow without end; after a large batch only the ids seen
    // last are kept.
    void idRecordIsCutBack()
    {
        SyncRig rig(server());
        SyncUnderTest t(rig);
        t.tickMs = 1; // every id gets its own first-seen time
        QJsonArray batch;
        // The numbers are padded to four digits, id0000 to id1199. The records share one creation
        // time, so only the order in which they were first seen tells them apart.
        for (int i = 0; i < 1200; ++i)
            batch.append(groupRecord(QStringLiteral("id%1").arg(i, 4, 10, QLatin1Char('0')), "g1",
                                     "2026-03-01T09:00:00Z"));
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication(batch), 1200);
        QCOMPARE(t.sync.processedIdCount(), 800);
        // 1200 less 800 are 400 ids to drop, the oldest first: id0399 is the last one gone and
        // id0400 the first one kept.
        QVERIFY(!t.sync.isMessageIdProcessed("id0000"));
        QVERIFY(!t.sync.isMessageIdProcessed("id0399"));
        QVERIFY(t.sync.isMessageIdProcessed("id0400"));
        QVERIFY(t.sync.isMessageIdProcessed("id1199"));

        // Two hours on, every id first seen then is dropped after the next batch.
        t.tickMs = 0;
        t.clock = t.clock.addSecs(2 * 3600);
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication({groupRecord("late", "g1", "2026-03-01T09:00:00Z")}), 1);
        // late was first seen at the new time, so it is the only id that survives the cut by age.
        QCOMPARE(t.sync.processedIdCount(), 1);
        QVERIFY(t.sync.isMessageIdProcessed("late"));
        // Trimming the record does not touch storage: the 1200 messages and the late one are still
        // there.
        QCOMPARE(t.stored("group_g1").size(), 1201);
    }

    void loadsRememberedState()
    {
        SyncRig rig(server());
        // Both values are JSON texts: a list of ids, and an object from which the device id is
        // taken.
        rig.prefs.setString("processed_message_ids", "[\"old1\",\"old2\"]");
        rig.prefs.setString("server_device_data", "{\"id\":\"dev_me\"}");
        SyncUnderTest t(rig);
        QCoro::waitFor(t.sync.initialize());
        QCOMPARE(t.sync.cachedDeviceId(), QStringLiteral("dev_me"));
        QVERIFY(t.sync.isMessageIdProcessed("old1"));
        // An id loaded from the preferences counts as processed just like one seen in this run, so
        // a repeat after a restart is not stored.
        QCOMPARE(t.sync.processMessagesWithEnhancedDeduplication({groupRecord("old2", "g1", "2026-03-01T09:00:00Z")}), 0);
        // Loaded ids carry no first-seen time, so no age removes them.
        t.clock = t.clock.addSecs(5 * 3600);
        t.sync.processMessagesWithEnhancedDeduplication({groupRecord("x", "g1", "2026-03-01T09:00:00Z")});
        // Five hours have passed and old1 is still known, whereas in idRecordIsCutBack two hours
        // were enough to drop the ids seen during the run.
        QVERIFY(t.sync.isMessageIdProcessed("old1"));
    }

    // "sync_global_state" about 2 s after each connect, once for each socket,
    // wherever initialize falls against the connect and its announcement.
    void globalStateAfterEachConnect_data()
    {
        QTest::addColumn<QString>("initialize");
        QTest::newRow("before the connect") << "before";
        // The start opens the connection earlier and keeps it.
        QTest::newRow("after the connect was announced") << "after";
        QTest::newRow("while the connect is announced") << "announcing";
        QTest::newRow("connected, not yet announced") << "unannounced";
        QTest::newRow("twice, after the connect") << "twice";
    }
    void globalStateAfterEachConnect()
    {
        QFETCH(QString, initialize);
        // The 2 s wait becomes 200 ms.
        TimeScale::setScaleForTesting(0.1);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        SyncUnderTest t(rig);
        t.clock = QDateTime::currentDateTime();
        WebSocketManager *manager = rig.manager.get();
        bool initialized = false;
        auto initializeNow = [&] {
            // Set before the wait, because waitFor runs an event loop in which a further
            // announcement could otherwise call this again.
            initialized = true;
            QCoro::waitFor(t.sync.initialize());
        };
        if (initialize == QLatin1String("before"))
            initializeNow();
        if (initialize == QLatin1String("announcing")) {
            QObject::connect(manager, &WebSocketManager::onConnectionStateChanged, manager, [&](ConnectionState s) {
                // The guard limits this to the first connect; the reconnect further down is
                // announced as well and must not initialise again.
                if (s == ConnectionState::connected && !initialized)
                    initializeNow();
            });
        }
        if (initialize == QLatin1String("unannounced")) {
            // The socket is built in the turn the network check succeeds and
            // connects turns later; its "connect" listeners run after the
            // manager's, which has just set the state it announces next.
            QObject::connect(manager, &WebSocketManager::onNetworkStatusChanged, manager, [&] {
                SocketIoClient *socket = manager->socketForTesting();
                // A failed check returns from this lambda only, not from the test. The check on
                // initialized after the connect then notices that the hook never got to its end.
                QVERIFY(socket && !socket->isConnected());
                socket->on(QStringLiteral("connect"), [&](const QJsonArray &) {
                    // Pins down the moment this row is about: the state is already connected while
                    // the last announced one is not.
                    QCOMPARE(manager->connectionState(), ConnectionState::connected);
                    QVERIFY(manager->announcedState() != ConnectionState::connected);
                    initializeNow();
                });
            });
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.connect());
        if (initialize == QLatin1String("after") || initialize == QLatin1String("twice"))
            initializeNow();
        // Initialising again on the same socket must not start a second wait; the comparison at
        // the end would show an extra entry.
        if (initialize == QLatin1String("twice"))
            initializeNow();
        // Makes sure the rows that work through a hook really reached it, since without it they
        // would test nothing.
        QVERIFY(initialized);
        QVERIFY(TestServer::waitFor([&] { return !rig.sent("sync_global_state").isEmpty(); }, 20000));
        const qint64 first = clock.elapsed();
        // Timing starts before the connect, so the value includes the connect as well as the 200
        // ms wait. 150 ms leaves room for a timer that fires early and still rules out sending at
        // once.
        QVERIFY2(first >= 150, qPrintable(QString::number(first)));
        const QJsonObject payload = rig.sent("sync_global_state").at(0).toObject().value("args").toArray().at(0).toObject();
        // The keys of a JSON object come back sorted, so this compares the complete set, whatever
        // order they were added in.
        QCOMPARE(payload.keys(), (QStringList{"device_id", "timestamp"}));
        QCOMPARE(payload.value("device_id").toString(), rig.deviceId());

        QVERIFY(QCoro::waitFor(rig.manager->reconnect()));
        // The server keeps the closed connection in its list, so index 0 is the first socket and
        // index 1 the one from the reconnect.
        const QJsonArray sockets = rig.server.connections(rig.deviceId());
        QCOMPARE(sockets.size(), 2);
        const QString firstSocket = sockets.at(0).toObject().value("socketId").toString();
        const QString secondSocket = sockets.at(1).toObject().value("socketId").toString();
        QVERIFY(TestServer::waitFor([&] { return rig.socketsThatSent("sync_global_state").contains(secondSocket); }, 20000));
        // Room for a second one of either connect to show.
        QTest::qWait(TimeScale::scaledMs(3000));
        // One entry for each socket, in order of connection: a missing, repeated or misplaced
        // request fails here.
        QCOMPARE(rig.socketsThatSent("sync_global_state"), (QStringList{firstSocket, secondSocket}));
    }

    // A reconnect inside the first connect's wait: that restore sync gives
    // way to the new connect's, so the new socket asks once for the global
    // state and the old one not at all.
    void restoreSyncOvertakenByANewerConnect()
    {
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        SyncUnderTest t(rig);
        t.clock = QDateTime::currentDateTime();
        // The connection stands before initialize, so the wait under test begins with initialize
        // and not with the connect.
        QVERIFY(rig.connect());
        // The first restore sync waits 2 s at twice that, a reconnect and the
        // second's wait take a hundredth.
        // (A coarse timer fires within 5 % of its time, either way.)
        TimeScale::setScaleForTesting(2.0);
        // 2 s at scale 2.0 are 4000 ms, so the wait ends between 3800 and 4200 ms.
        const int firstWait = TimeScale::scaledMs(2000);
        // Started before initialize, while the later deadline is started after it. The real start
        // of the wait lies between the two, so both bounds hold however long initialize takes.
        const QDeadlineTimer firstWaitGoesOn(firstWait * 19 / 20);
        QCoro::waitFor(t.sync.initialize());
        const QDeadlineTimer firstWaitOver(firstWait * 21 / 20);
        TimeScale::setScaleForTesting(0.01);
        QVERIFY(QCoro::waitFor(rig.manager->reconnect()));
        // If the reconnect had taken longer than the first wait, that sync would have been sent in
        // the regular way and the test would say nothing about overtaking.
        QVERIFY(!firstWaitGoesOn.hasExpired());
        const QJsonArray sockets = rig.server.connections(rig.deviceId());
        QCOMPARE(sockets.size(), 2);
        const QString secondSocket = sockets.at(1).toObject().value("socketId").toString();
        QVERIFY(TestServer::waitFor([&] { return !rig.sent("sync_global_state").isEmpty(); }, 20000));

        // Once the first wait is over, whatever it sent the socket carried
        // before a marker sent after it.
        QTest::qWait(int(firstWaitOver.remainingTime()) + 50);
        // Sent over the new socket, where a late request from the first wait would also have gone.
        // Once the marker has arrived, such a request would have arrived before it.
        rig.manager->emitEvent(QStringLiteral("marker"), QJsonObject());
        QVERIFY(TestServer::waitFor([&] { return !rig.sent("marker").isEmpty(); }, 20000));
        // Exactly one entry: a first wait that was still alive would have added another.
        QCOMPARE(rig.socketsThatSent("sync_global_state"), QStringList{secondSocket});
    }

    // The quick sync ticks every 600 s while connected and sends nothing
    // while the connection is down.
    void quickSyncWhileConnected()
    {
        // Used for the connect only, which needs more real time than the tiny scale set afterwards
        // would leave it.
        TimeScale::setScaleForTesting(0.1);
        SyncRig rig(server());
        QVERIFY(rig.registerDevice());
        SyncUnderTest t(rig);
        QVERIFY(rig.connect());
        // The timer starts with initialize, here at 600 s = 300 ms.
        TimeScale::setScaleForTesting(0.0005);
        QCoro::waitFor(t.sync.initialize());
        QVERIFY(TestServer::waitFor([&] { return !rig.sent("quick_sync").isEmpty(); }, 3000));
        const QJsonObject payload = rig.sent("quick_sync").at(0).toObject().value("args").toArray().at(0).toObject();
        QCOMPARE(payload.keys(), (QStringList{"device_id", "timestamp"}));
        rig.manager->disconnect();
        // Lets an event already on its way reach the server, so that it is counted before the
        // comparison and not mistaken for a new one.
        QTest::qWait(50);
        const auto quick = rig.sent("quick_sync").size();
        // 700 ms hold two full periods of 300 ms, so a timer that kept sending after the
        // disconnect would be noticed.
        QTest::qWait(700);
        QCOMPARE(rig.sent("quick_sync").size(), quick);
    }
};

// Sets up an application object without a user interface: the timers and sockets need its event
// loop, and nothing here draws. The moc output follows because the class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestEnhancedSyncManager)
#include "test_enhanced_sync_manager.moc"
