/*
 * Drives ChatScreenState through catch-up, memory reconciliation, history paging and recovery,
 * comparing what the list shows with what the file holds. A test seeds the file through ChatRig,
 * opens a state, waits for firstLoadDone, feeds it socket events or scripted REST answers, and
 * disposes it at the end. Tests that need the network start their own TestServer, which scripts
 * replies and records requests and socket events in one numbered order. The order of setup
 * matters: the file and the auth token are written before the state opens, and counters are taken
 * or reset after the opening's own traffic.
 */
#include <QDateTime>
#include <QtTest>

#include "chat/chat_actions.h"
#include "chat/chat_rig.h"
#include "chat/message_action_controller.h"
#include "l10n/app_localizations.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

// Builds a record in the server's shape, with the text under content and the time under createdAt.
// The source "me" stands for this device in these tests. The id is repeated in the text, so "gone"
// gives "text gone", which lets a test check the converted text.
QJsonObject serverRecord(const QString &id, const QString &createdAt, const QString &source = QStringLiteral("other"),
                         const QString &groupId = QStringLiteral("g1"))
{
    QJsonObject r{{"id", id}, {"content", "text " + id}, {"createdAt", createdAt}, {"sourceDeviceId", source}};
    // An empty group leaves the key out altogether instead of storing an empty value, which is how
    // the tests make a private record.
    if (!groupId.isEmpty())
        r.insert("groupId", groupId);
    return r;
}

// Wraps records the way sync answers arrive over the socket, as a type plus data.messages. The
// type decides how the chat treats the records, so the tests vary it.
QJsonObject answer(const QString &type, const QJsonArray &records)
{
    return QJsonObject{{"type", type}, {"data", QJsonObject{{"messages", records}}}};
}

QJsonObject chatEvent(const QString &type, const QJsonObject &data)
{
    return QJsonObject{{"type", type}, {"data", data}};
}

// Saves of the chat itself, counted.
int chatSaves(QSignalSpy &spy, const QString &origin)
{
    // The third argument of conversationSaved is the origin of the save. Comparing it with the
    // chat's own saveOrigin keeps saves made by other parts out of the count.
    int n = 0;
    for (const QList<QVariant> &args : std::as_const(spy))
        n += args.at(2).toString() == origin;
    return n;
}

// Takes the first argument of a recorded socket event. A value that is no object, or an event
// without arguments, gives an empty object, so a missing event fails the later comparison instead
// of crashing.
QJsonObject payloadOf(const QJsonValue &event)
{
    return event.toObject().value("args").toArray().at(0).toObject();
}

// The socket manager sends requests of the same names on its own timers; the
// chat's are told apart by their reason.
QJsonValue eventWithReason(const QJsonArray &events, const QString &reason)
{
    // The first match wins. Without a match the result is a null value, which payloadOf turns into
    // an empty object.
    for (const QJsonValue &e : events)
        if (payloadOf(e).value("reason").toString() == reason)
            return e;
    return {};
}

QJsonObject payloadWithReason(const QJsonArray &events, const QString &reason)
{
    return payloadOf(eventWithReason(events, reason));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. No state is kept in the class; each test builds its own rig, so the tests
// do not depend on their order.
class TestChatCatchUp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. The English texts are set as current because several tests
    // compare notices with AppLocalizations::of(), so the chat and the expectation must read the
    // same language.
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }
    // Runs before every test and every data row, so a scale of 1.0 or 0.2 set by one test cannot
    // leak into the next. At 0.01 a scaled wait of 10 s lasts 100 ms.
    void init() { TimeScale::setScaleForTesting(0.01); }

    // ---- sync answers and events

    void syncAnswerAddsOnlyNewRecordsOfThisGroup()
    {
        ChatRig rig;
        rig.writeFile({textMessage("known", "2024-05-01T07:00:00.000Z"), textMessage("listed", "2024-05-01T07:30:00.000Z")});
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        // Leaves "listed" in the list but out of the known ids, so the two duplicate checks can be
        // told apart: "known" can be caught by either, "listed" only by looking at the list
        // itself.
        state->knownMessageIds().remove("listed");
        // A keyword filter is active: the new match must enter the filtered view.
        state->setFilterInputs(false, QJsonObject{{"type", 0}, {"searchKeyword", "fresh"}}, {}, {});
        // Created after the first load, so that only saves caused by the answers below are
        // counted.
        QSignalSpy saves(&rig.storage, &LocalStorageService::conversationSaved);

        // 07:15 lies between the two stored messages, so the record has to be sorted in; appending
        // it would put it after "listed".
        QJsonObject fresh = serverRecord("fresh", "2024-05-01T07:15:00Z");
        fresh.insert("content", "fresh news");
        // Addressed to this device but without a group, so it belongs to a private chat and must
        // stay out of this group's list.
        QJsonObject privateRecord = serverRecord("dm", "2024-05-01T07:16:00Z", "other", QString());
        privateRecord.insert("targetDeviceId", "me");
        // Of the seven records only "fresh" may pass. The others fail for a reason each: already
        // known, already listed, group g2, sent by this device, no group, and no id.
        state->handleChatEvent(answer("sync_group_messages_response",
                                      {serverRecord("known", "2024-05-01T07:00:00Z"), fresh,
                                       serverRecord("listed", "2024-05-01T07:30:00Z"),
                                       serverRecord("elsewhere", "2024-05-01T07:20:00Z", "other", "g2"),
                                       serverRecord("mine", "2024-05-01T07:21:00Z", "me"), privateRecord,
                                       QJsonObject{{"content", "no id"}}}));

        QCOMPARE(idsOf(state->messages()), (QStringList{"known", "fresh", "listed"}));
        QCOMPARE(state->messageById("fresh")->value("isMe").toBool(), false);
        QVERIFY(state->knownMessageIds().contains("fresh"));
        // A duplicate found in the list is skipped before its id is noted, so the removed id does
        // not come back into the set.
        QVERIFY(!state->knownMessageIds().contains("listed"));
        QCOMPARE(idsOf(state->displayMessages()), QStringList{"fresh"});
        // The save runs asynchronously, hence the retrying compare. One save is expected for the
        // whole answer.
        QTRY_COMPARE(chatSaves(saves, state->saveOrigin()), 1);
        QCOMPARE(idsOf(rig.stored()), (QStringList{"known", "fresh", "listed"}));

        // Private answers bring only records of this group.
        state->handleChatEvent(answer("private_messages_synced",
                                      {serverRecord("pg", "2024-05-01T07:40:00Z"), privateRecord}));
        QCOMPARE(idsOf(state->messages()), (QStringList{"known", "fresh", "listed", "pg"}));
        state->dispose();
    }

    // With no file written the list starts empty, as after a fresh install. Records of this device
    // are then history to restore and not echoes of messages already shown.
    void firstSyncAfterReinstallTakesOwnRecords()
    {
        ChatRig rig;
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        QJsonObject own = serverRecord("own", "2024-05-01T07:00:00Z", "me");
        own.insert("fileName", "a.pdf");
        own.insert("fileUrl", "/api/files/f1");
        state->handleChatEvent(answer("offline_messages", {own, serverRecord("theirs", "2024-05-01T07:01:00Z")}));
        QCOMPARE(idsOf(state->messages()), (QStringList{"own", "theirs"}));
        // The restored record is taken like any other incoming one, so it is not marked as this
        // device's own although its sourceDeviceId is "me".
        QCOMPARE(state->messageById("own")->value("isMe").toBool(), false);

        // Once the list holds messages, this device's records are its own echoes again.
        state->handleChatEvent(answer("recent_messages", {serverRecord("own2", "2024-05-01T07:02:00Z", "me")}));
        // The list now holds two messages, so the same kind of record that was accepted above is
        // dropped.
        QVERIFY(!state->containsMessage("own2"));
        state->dispose();
    }

    // Covers the two ways a pin changes without a request: a memory_status_updated event carrying
    // the group's complete list of ids, and a toggle on a message that exists only on this device.
    void memoryEventsAndLocalPin()
    {
        ChatRig rig;
        // Both flags are set so that the event's effect on each can be seen separately.
        QJsonObject pinned = textMessage("m1", "2024-05-01T07:00:00.000Z");
        pinned.insert("isMemory", true);
        pinned.insert("isConvertedToMemory", true);
        rig.writeFile({pinned, textMessage("m2", "2024-05-01T07:10:00.000Z"),
                       textMessage("local_1", "2024-05-01T07:20:00.000Z")});
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());

        // This group's list marks m2 and unmarks m1, in the file and in the list.
        state->handleMemoryStatusUpdate(chatEvent("memory_status_updated",
                                                  {{"groupId", "g1"}, {"allMemoryIds", QJsonArray{"m2"}}}));
        // The update is applied asynchronously. Once m2 shows its flag, m1 must already have lost
        // its own, so the next check needs no retry.
        QTRY_VERIFY(state->messageById("m2")->value("isMemory").toBool());
        QVERIFY(!state->messageById("m1")->value("isMemory").toBool());
        // The event clears isMemory only. The reconciliation with the server's list, tested
        // further down, clears both flags.
        QVERIFY(state->messageById("m1")->value("isConvertedToMemory").toBool());
        QTRY_VERIFY(!rig.stored().at(0).value("isMemory").toBool());
        QVERIFY(rig.stored().at(1).value("isMemory").toBool());

        // Another group's full list changes nothing (checked once the pin below has been stored).
        state->handleMemoryStatusUpdate(chatEvent("memory_status_updated",
                                                  {{"groupId", "g2"}, {"allMemoryIds", QJsonArray{"m1"}}}));

        // A local-only message is pinned without asking the server.
        state->toggleMessageMemory(*state->messageById("local_1"));
        // No server runs in this test, so the pin can only succeed if a local_ id is handled on
        // the device.
        QTRY_VERIFY(state->messageById("local_1")->value("isMemory").toBool());
        QTRY_VERIFY(rig.stored().at(2).value("isMemory").toBool());
        // If the list of g2 had been applied, m1 would be pinned again and m2 unpinned, the
        // reverse of what is checked here in the list and in the file.
        QVERIFY(!state->messageById("m1")->value("isMemory").toBool());
        QVERIFY(state->messageById("m2")->value("isMemory").toBool());
        QVERIFY(!rig.stored().at(0).value("isMemory").toBool());
        state->dispose();
    }

    void statusConfirmationAndDeletion()
    {
        ChatRig rig;
        QJsonObject sending = textMessage("s1", "2024-05-01T07:00:00.000Z");
        // Starts in "sending" so that the confirmation has a visible change to make.
        sending.insert("status", "sending");
        rig.writeFile({sending, textMessage("s2", "2024-05-01T07:01:00.000Z")});
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());

        // The confirmation names only the message and implies the status "sent"; the status update
        // below brings its own value.
        state->handleChatEvent(chatEvent("message_sent_confirmation", {{"messageId", "s1"}}));
        QCOMPARE(state->messageById("s1")->value("status").toString(), QStringLiteral("sent"));
        state->handleChatEvent(chatEvent("message_status_updated", {{"messageId", "s2"}, {"status", "read"}}));
        QCOMPARE(state->messageById("s2")->value("status").toString(), QStringLiteral("read"));
        // Neither is stored by itself; the next save carries both.
        QCOMPARE(rig.stored().at(1).value("status").toString(), QStringLiteral("sent"));
        QCoro::waitFor(state->saveMessages());
        QCOMPARE(rig.stored().at(0).value("status").toString(), QStringLiteral("sent"));
        QCOMPARE(rig.stored().at(1).value("status").toString(), QStringLiteral("read"));

        // Deletions of another group, or naming none, change nothing.
        state->handleChatEvent(chatEvent("message_deleted", {{"messageId", "s1"}, {"groupId", "g2"}}));
        state->handleChatEvent(chatEvent("message_deleted", {{"messageId", "s1"}}));
        QCOMPARE(state->messages().size(), 2);
        // Here messageId and groupId stand at the top level of the event and not under data, so
        // both shapes of deletion event have to be read.
        state->handleChatEvent(QJsonObject{{"type", "message_permanently_deleted"}, {"messageId", "s1"}, {"groupId", "g1"}});
        QCOMPARE(idsOf(state->messages()), QStringList{"s2"});
        QTRY_COMPARE(idsOf(rig.stored()), QStringList{"s2"});
        // The id leaves the known set as well, so that set cannot be what keeps a late record of
        // s1 out below. The deletion has to be remembered in some other way.
        QVERIFY(!state->knownMessageIds().contains("s1"));
        // A later answer that still lists it (it was on its way) leaves it out.
        state->handleChatEvent(answer("group_messages_synced", {serverRecord("s1", "2024-05-01T07:00:00Z")}));
        QCOMPARE(idsOf(state->messages()), QStringList{"s2"});
        state->dispose();
    }

    // ---- memory flags against the server

    void serverPinWaitsForTheServer_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << 200;
        QTest::newRow("refused") << 500;
    }
    // Pinning is optimistic in the list and cautious in the file: the flag shows at once, is
    // stored after a success, and is taken back after a refusal.
    void serverPinWaitsForTheServer()
    {
        QFETCH(int, status);
        // Waits keep their full length here, so the state between the click and the server's reply
        // can be looked at before it is over.
        TimeScale::setScaleForTesting(1.0);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");
        rig.writeFile({textMessage("m1", "2024-05-01T07:00:00.000Z"), textMessage("m2", "2024-05-01T07:10:00.000Z")});
        auto state = rig.makeState();
        QList<ChatNotice> notices;
        connect(state.get(), &ChatScreenState::noticeRequested, [&](const ChatNotice &n) { notices << n; });
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        const QString route = "/api/messages/m2/memory";
        srv.script("POST", route, status,
                   status == 200 ? QJsonObject{{"success", true}} : QJsonObject{{"success", false}, {"message", "nope"}},
                   300, 1);

        // A QCoro task starts running when it is called, up to its first suspension. The flag is
        // therefore already set before anything waits for the task.
        auto pin = state->toggleMessageMemory(*state->messageById("m2"));
        // Shown at once, stored only once the server has answered.
        QVERIFY(state->messageById("m2")->value("isMemory").toBool());
        QVERIFY(!rig.stored().at(1).value("isMemory").toBool());
        QCoro::waitFor(std::move(pin));

        const QJsonArray requests = srv.requests(route, "POST");
        // Exactly one request in both rows: a refusal with 500 is not repeated. The body carries
        // the wanted flag, not a toggle.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).toObject().value("body").toObject(), (QJsonObject{{"isMemory", true}}));
        QCOMPARE(notices.size(), 1);
        if (status == 200) {
            QVERIFY(state->messageById("m2")->value("isMemory").toBool());
            QVERIFY(rig.stored().at(1).value("isMemory").toBool());
            QCOMPARE(notices[0].text, AppLocalizations::of().addedToMemorySpace());
        } else {
            // The list falls back to its earlier state, and the file never held the flag.
            QVERIFY(!state->messageById("m2")->value("isMemory").toBool());
            QVERIFY(!rig.stored().at(1).value("isMemory").toBool());
            // Only the start of the text is compared, since the detail of the failure follows the
            // fixed part.
            QVERIFY(notices[0].text.startsWith(AppLocalizations::of().operationFailed(QString())));
            QCOMPARE(notices[0].kind, ChatNotice::Kind::error);
        }
        // Only the pin flag moves.
        QVERIFY(!state->messageById("m2")->contains("isConvertedToMemory"));
        state->dispose();
    }

    // The server's memory list against the stored flags. A list that fills
    // its limit may be cut short, so what it lacks stays pinned.
    void reconciliationFollowsTheServerList_data()
    {
        // The request asks for 1000 records. The short list has one record, so m3 is known to be
        // missing and loses its pin. The full page has m1 plus 999 extras, which makes 1000, so m3
        // may lie beyond the cut and keeps its pin.
        QTest::addColumn<int>("extraRecords");
        QTest::addColumn<bool>("listed"); // the server lists m1
        QTest::addColumn<bool>("m3Kept"); // the local pin of m3 survives
        QTest::newRow("short list") << 0 << true << false;
        QTest::newRow("full page") << 999 << true << true;
        // An answer without records does not unpin anything: m3 stays as it is although the list
        // is far below its limit.
        QTest::newRow("empty list") << 0 << false << true;
    }
    void reconciliationFollowsTheServerList()
    {
        QFETCH(int, extraRecords);
        QFETCH(bool, listed);
        QFETCH(bool, m3Kept);
        TimeScale::setScaleForTesting(0.01);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");
        // m3 is pinned in the file but missing from every answer, so its fate depends on the
        // length of the list alone.
        QJsonObject pinned = textMessage("m3", "2024-05-01T07:20:00.000Z");
        pinned.insert("isMemory", true);
        pinned.insert("isConvertedToMemory", true);
        // Pinned under an id the server has never seen, so its absence from the answer must not
        // count as an unpin.
        QJsonObject localPin = textMessage("local_9", "2024-05-01T07:30:00.000Z");
        localPin.insert("isMemory", true);
        rig.writeFile({textMessage("m1", "2024-05-01T07:00:00.000Z"), pinned, localPin});
        QJsonArray records;
        if (listed) {
            QJsonObject m1 = serverRecord("m1", "2024-05-01T07:00:00Z");
            m1.insert("isMemory", true);
            m1.insert("convertedToMemoryAt", "2024-05-02T09:00:00");
            records.append(m1);
        }
        // The extras belong to this group and are not in the file, so each of them is also
        // inserted as a message.
        for (int i = 0; i < extraRecords; ++i)
            records.append(serverRecord(QStringLiteral("s%1").arg(i), "2024-04-01T07:00:00Z"));
        srv.script("GET", "/api/messages/memory", 200,
                   QJsonObject{{"success", true}, {"data", QJsonObject{{"messages", records}}}});

        auto state = rig.makeState();
        // Attached before the state opens, so a write of the memory list during the opening would
        // be counted too.
        QSignalSpy memorySaves(&rig.storage, &LocalStorageService::memoriesSaved);
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        QCoro::waitFor(state->syncMemoryListAfterMessageSync());
        // The server records query values as text, hence the string "1000".
        QCOMPARE(srv.requests("/api/messages/memory", "GET").at(0).toObject().value("query").toObject().value("limit"),
                 QJsonValue("1000"));

        const auto flag = [&](const QString &id) { return state->messageById(id)->value("isMemory").toBool(); };
        QCOMPARE(flag("m1"), listed);
        QCOMPARE(flag("m3"), m3Kept);
        QCOMPARE(state->messageById("m3")->value("isConvertedToMemory").toBool(), m3Kept);
        // Nothing the server knows speaks for a local-only message.
        QVERIFY(flag("local_9"));
        const QList<QJsonObject> stored = rig.stored();
        // The three seeded messages plus one for each extra record: 3 in the short and empty rows,
        // 1002 in the full one.
        QCOMPARE(stored.size(), 3 + extraRecords);
        QCOMPARE(idsOf(stored).contains("m1"), true);
        for (const QJsonObject &m : stored)
            if (m.value("id") == "m3")
                QCOMPARE(m.value("isMemory").toBool(), m3Kept);
        // An empty answer must not overwrite the memory list, so no save of it may appear at all.
        if (!listed) {
            QCOMPARE(memorySaves.size(), 0);
        } else {
            QCOMPARE(state->messageById("m1")->value("convertedToMemoryAt").toString(),
                     QStringLiteral("2024-05-02T09:00:00"));
            QTRY_VERIFY(!memorySaves.isEmpty());
            // The memory list has as many entries as the server sent, 1 or 1000. The surviving
            // pins of m3 and local_9 stay in the chat and add nothing here.
            QCOMPARE(rig.storage.loadMemories("g1").size(), records.size());
        }
        state->dispose();
    }

    void reconciliationInsertsAMissingMemory()
    {
        TimeScale::setScaleForTesting(0.01);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");
        rig.writeFile({textMessage("m1", "2024-05-01T07:00:00.000Z"), textMessage("m2", "2024-05-01T08:00:00.000Z")});
        // Lies between m1 and m2 in time and comes from this device. Unlike the sync answers, the
        // reconciliation marks such a record as its own.
        QJsonObject missing = serverRecord("gone", "2024-05-01T07:30:00Z", "me");
        missing.insert("isMemory", true);
        missing.insert("fileName", "a.PDF");
        missing.insert("fileUrl", "/api/files/a");
        missing.insert("memoryOrder", 4);
        // The records stand at the top level here and under data in the test above; both forms of
        // the reply have to be accepted.
        srv.script("GET", "/api/messages/memory", 200, QJsonObject{{"messages", QJsonArray{missing}}});

        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        QCoro::waitFor(state->syncMemoryListAfterMessageSync());

        // In the list in time order, in the file the list saves, and in the memory list.
        QCOMPARE(idsOf(state->messages()), (QStringList{"m1", "gone", "m2"}));
        QCOMPARE(idsOf(rig.stored()), idsOf(state->messages()));
        const QJsonObject added = *state->messageById("gone");
        QVERIFY(added.value("isMemory").toBool());
        QVERIFY(added.value("isConvertedToMemory").toBool());
        QVERIFY(added.value("isMe").toBool());
        QCOMPARE(added.value("text").toString(), QStringLiteral("text gone"));
        // The createdAt of the server has no milliseconds. The stored form has them, like the
        // other timestamps in the file.
        QCOMPARE(added.value("timestamp").toString(), QStringLiteral("2024-05-01T07:30:00.000Z"));
        QCOMPARE(added.value("memoryOrder").toInt(), 4);
        QCOMPARE(added.value("fileName").toString(), QStringLiteral("a.PDF"));
        QVERIFY(added.contains("fileType"));
        // The server sent no conversion time, so one has to be filled in; the memory list is
        // ordered by it.
        QVERIFY(!added.value("convertedToMemoryAt").toString().isEmpty());
        QTRY_COMPARE(idsOf(rig.storage.loadMemories("g1")), QStringList{"gone"});
        // A second run finds nothing to add.
        QCoro::waitFor(state->syncMemoryListAfterMessageSync());
        QCOMPARE(idsOf(rig.stored()), (QStringList{"m1", "gone", "m2"}));
        QCOMPARE(state->messages().size(), 3);
        state->dispose();
    }

    // Rebuilds the memory list from the server's records and the stored messages. The server
    // decides which ids may appear, a stored false flag vetoes one, and the conversion time gives
    // the order.
    void rebuiltMemoryListIsNewestFirst()
    {
        ChatRig rig;
        const auto memory = [](const QString &id, const QJsonValue &flag, const QString &at) {
            QJsonObject m = textMessage(id, "2024-05-01T07:00:00.000Z");
            // An undefined flag would leave the key out. The QJsonValue() passed for "unflagged"
            // is null, not undefined, so that message is stored with a null flag, which does not
            // keep it out as false does.
            if (!flag.isUndefined())
                m.insert("isMemory", flag);
            if (!at.isEmpty())
                m.insert("convertedToMemoryAt", at);
            return m;
        };
        // The two newest times belong to "unpinned" and "unlisted", so either would head the list
        // if its exclusion failed.
        rig.writeFile({memory("old", true, "2024-05-01T08:00:00"), memory("unflagged", QJsonValue(), "2024-05-03T08:00:00"),
                       memory("unpinned", false, "2024-05-09T08:00:00"), memory("unlisted", true, "2024-05-08T08:00:00"),
                       memory("serverTime", true, "2024-05-01T09:00:00")});
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());

        // Has no stored message behind it, so its entry must be built from the server's record
        // alone.
        QJsonObject serverOnly = serverRecord("serverOnly", "2024-05-01T07:00:00Z");
        serverOnly.insert("convertedToMemoryAt", "2024-05-02T08:00:00");
        QJsonObject serverTime = serverRecord("serverTime", "2024-05-01T07:00:00Z");
        // The stored time of May 1 would place this message third, after "unflagged" and
        // "serverOnly"; the server's May 4 moves it to the front.
        serverTime.insert("convertedToMemoryAt", "2024-05-04T08:00:00");
        const QJsonArray records{serverRecord("old", "2024-05-01T07:00:00Z"), serverRecord("unflagged", "2024-05-01T07:00:00Z"),
                                 serverRecord("unpinned", "2024-05-01T07:00:00Z"), serverOnly, serverTime};
        // The records are handed over directly, so no server is needed. The group is given and the
        // device left empty, which selects the list of g1.
        QCoro::waitFor(state->refreshMemorySpaceCacheInBackground(QStringLiteral("g1"), std::nullopt, records));

        const QList<QJsonObject> list = rig.storage.loadMemories("g1");
        // The server's time wins over the stored one; a stored false flag and
        // an id the server does not list stay out.
        QCOMPARE(idsOf(list), (QStringList{"serverTime", "unflagged", "serverOnly", "old"}));
        // Both flags are set on every entry, also where the stored flag was null or the server
        // sent none.
        for (const QJsonObject &m : list) {
            QVERIFY(m.value("isMemory").toBool());
            QVERIFY(m.value("isConvertedToMemory").toBool());
        }
        QCOMPARE(list.at(0).value("convertedToMemoryAt").toString(), QStringLiteral("2024-05-04T08:00:00"));
        // Without a group or device there is no list to write.
        QCoro::waitFor(state->refreshMemorySpaceCacheInBackground(std::nullopt, std::nullopt, records));
        // The four entries from the run above are still there, so the call without a target
        // neither cleared nor rewrote them.
        QCOMPARE(rig.storage.loadMemories("g1").size(), 4);
        state->dispose();
    }

    // ---- history paging

    void pagingStopsAndMerges()
    {
        // At full scale the request that an opening makes by itself, which other tests wait for,
        // does not disturb the exact request counts below.
        TimeScale::setScaleForTesting(1.0);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");

        {
            // Nothing stored: no cursor, no request, paging ends.
            auto state = rig.makeState();
            QList<ChatNotice> notices;
            connect(state.get(), &ChatScreenState::noticeRequested, [&](const ChatNotice &n) { notices << n; });
            state->initState();
            QTRY_VERIFY(state->firstLoadDone());
            QCoro::waitFor(state->loadMoreHistory());
            QVERIFY(!state->hasMoreHistory);
            QVERIFY(!state->isLoadingMore);
            QCOMPARE(notices.size(), 1);
            // Compared as a literal because this notice does not follow the English texts loaded
            // for the tests, unlike the other paging notices.
            QCOMPARE(notices[0].text, QStringLiteral("没有更多历史消息了"));
            QVERIFY(srv.requests("/api/messages/group/g1").isEmpty());
            state->dispose();
        }

        // Written after the first state is disposed, so the next one opens with exactly one
        // message to page back from.
        rig.writeFile({textMessage("newest", "2024-05-01T10:00:00.000Z")});
        const QString route = "/api/messages/group/g1";
        {
            auto state = rig.makeState();
            QList<ChatNotice> notices;
            connect(state.get(), &ChatScreenState::noticeRequested, [&](const ChatNotice &n) { notices << n; });
            state->initState();
            QTRY_VERIFY(state->firstLoadDone());
            // A page overlapping the list, with one record of this device.
            srv.script("GET", route, 200,
                       QJsonObject{{"messages", QJsonArray{serverRecord("older2", "2024-05-01T09:00:00Z"),
                                                           serverRecord("newest", "2024-05-01T10:00:00Z"),
                                                           serverRecord("own", "2024-05-01T09:30:00Z", "me"),
                                                           serverRecord("older1", "2024-05-01T08:00:00Z")}}},
                       300, 1);
            // The task runs up to its request at once, so isLoadingMore is already set when the
            // second pull comes.
            auto first = state->loadMoreHistory();
            QVERIFY(state->isLoadingMore);
            // A second pull while the first runs does nothing.
            QCoro::waitFor(state->loadMoreHistory());
            QCoro::waitFor(std::move(first));
            // The page is neither sorted nor free of overlap. The result is in time order, holds
            // "newest" once and leaves out the record of this device.
            QCOMPARE(idsOf(state->messages()), (QStringList{"older1", "older2", "newest"}));
            // Counts the messages added, 2, and not the 4 records in the page.
            QCOMPARE(notices.last().text, AppLocalizations::of().loadedHistoryMessages(2));
            // Four records are far fewer than the 100 asked for, yet paging goes on. A short page
            // does not end it; a page that adds nothing does, as shown below.
            QVERIFY(state->hasMoreHistory);

            const QJsonArray requests = srv.requests(route, "GET");
            QCOMPARE(requests.size(), 1);
            const QJsonObject query = requests.at(0).toObject().value("query").toObject();
            QCOMPARE(query.value("limit").toString(), QStringLiteral("100"));
            // The cursor is the time of the oldest message in the list, which is "newest" as long
            // as it is the only one.
            QCOMPARE(query.value("before").toString(), QStringLiteral("2024-05-01T10:00:00.000Z"));

            // A page of only known and own records ends paging.
            srv.script("GET", route, 200,
                       QJsonObject{{"messages", QJsonArray{serverRecord("older1", "2024-05-01T08:00:00Z"),
                                                           serverRecord("own", "2024-05-01T07:30:00Z", "me")}}},
                       0, 1);
            QCoro::waitFor(state->loadMoreHistory());
            QVERIFY(!state->hasMoreHistory);
            QCOMPARE(notices.last().text, AppLocalizations::of().noMoreHistoryMessages());
            QCOMPARE(srv.requests(route, "GET").size(), 2);
            // With paging ended a further pull returns without a request, so the count stays at 2.
            QCoro::waitFor(state->loadMoreHistory());
            QCOMPARE(srv.requests(route, "GET").size(), 2);
            state->dispose();
        }
        {
            // A failure keeps paging on and offers a retry.
            auto state = rig.makeState();
            QList<ChatNotice> notices;
            connect(state.get(), &ChatScreenState::noticeRequested, [&](const ChatNotice &n) { notices << n; });
            state->initState();
            QTRY_VERIFY(state->firstLoadDone());
            // The failure is scripted for one request, so the retry below meets a new reply.
            srv.script("GET", route, 500, QJsonObject{{"error", "boom"}}, 0, 1);
            QCoro::waitFor(state->loadMoreHistory());
            QVERIFY(state->hasMoreHistory);
            QVERIFY(!state->isLoadingMore);
            QCOMPARE(notices.last().text, AppLocalizations::of().loadHistoryMessagesFailed());
            QVERIFY(bool(notices.last().action));
            // Scripted before the action runs, because the action sends its request straight away.
            srv.script("GET", route, 200, QJsonObject{{"messages", QJsonArray{serverRecord("x", "2024-05-01T06:00:00Z")}}}, 0, 1);
            // The retry is offered as a callable in the notice. It returns no task to wait for, so
            // the result is polled.
            notices.last().action();
            QTRY_VERIFY(state->containsMessage("x"));
            state->dispose();
        }
    }

    // ---- catch-up

    // A catch-up whose newest page was on its way while a message was
    // deleted, by the server's event or by this device: neither that page,
    // nor the next one, a sync answer or an older page that still lists it
    // brings it back, in the list or in the file.
    void deletedWhileTheCatchUpWasOnItsWay_data()
    {
        QTest::addColumn<bool>("ownDelete");
        QTest::newRow("deletion event") << false;
        QTest::newRow("own delete") << true;
    }
    // Holds the newest page at the server, deletes a message meanwhile, then releases the page.
    // After that each further source that still lists the message is tried in turn.
    void deletedWhileTheCatchUpWasOnItsWay()
    {
        QFETCH(bool, ownDelete);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");
        rig.writeFile({textMessage("m1", "2024-05-01T07:00:00.000Z"), textMessage("gone", "2024-05-01T07:10:00.000Z"),
                       textMessage("m3", "2024-05-01T07:20:00.000Z")});
        const QString route = "/api/messages/group/g1";
        // Every answer on the route uses this page, so the server goes on listing "gone" after the
        // deletion.
        const QJsonObject page{{"messages", QJsonArray{serverRecord("m1", "2024-05-01T07:00:00Z"),
                                                       serverRecord("gone", "2024-05-01T07:10:00Z"),
                                                       serverRecord("m3", "2024-05-01T07:20:00Z")}}};
        srv.script("GET", route, 200, page);
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        // The opening's own merge of the newest has been answered.
        QTRY_COMPARE(srv.requests(route, "GET").size(), 1);

        // Applies to a single request, the first of the catch-up. Later requests fall back to the
        // page scripted above without a limit.
        srv.script(QJsonObject{{"method", "GET"}, {"path", route}, {"status", 200}, {"body", page},
                               {"action", "hold"}, {"times", 1}});
        bool caughtUp = false;
        // The coroutine gets its pointers as parameters, which are copied into its frame, and
        // captures nothing, so it does not depend on the lambda object while suspended.
        const auto catchUp = [](ChatScreenState *s, bool *done) -> QCoro::Task<> {
            co_await s->performReconnectMessageSync();
            *done = true;
        };
        // The task is dropped on purpose: it has already started and runs on without its handle.
        // Waiting for it here would block, since the answer is being held.
        catchUp(state.get(), &caughtUp);
        // One held answer proves that the request has reached the server, so the deletion below
        // really falls between request and reply.
        QTRY_COMPARE(srv.call("GET", "/_control/held").toObject().value("count").toInt(), 1);
        QVERIFY(!caughtUp);

        if (ownDelete) {
            srv.script("DELETE", "/api/messages/gone", 200, QJsonObject{{"success", true}});
            ChatActions::Screen screen;
            // Stands in for the confirmation dialog and agrees at once; the delete action asks
            // before it sends anything.
            screen.confirm = [](QString, QString, QString, bool) -> QCoro::Task<bool> { co_return true; };
            state->actions()->setScreen(std::move(screen));
            QCoro::waitFor(state->actions()->messages().handleMessageAction(MessageAction::delete_,
                                                                            *state->messageById("gone")));
            QCOMPARE(srv.requests("/api/messages/gone", "DELETE").size(), 1);
        } else {
            state->handleChatEvent(chatEvent("message_deleted", {{"messageId", "gone"}, {"groupId", "g1"}}));
        }
        QVERIFY(!state->containsMessage("gone"));
        // The deletion is stored before the page is released, so a later return of the message
        // would have to come from the page.
        QTRY_COMPARE(idsOf(rig.stored()), (QStringList{"m1", "m3"}));

        QCOMPARE(srv.call("POST", "/_control/release").toObject().value("count").toInt(), 1);
        QTRY_VERIFY(caughtUp);
        // One request from the opening and two from the catch-up, which fetches the newest
        // messages twice.
        QCOMPARE(srv.requests(route, "GET").size(), 3);
        QVERIFY(!state->containsMessage("gone"));
        // Read again from the file, which no longer knows it, and then listed once more.
        QCoro::waitFor(state->loadLocalMessages());
        state->handleChatEvent(answer("offline_messages", {serverRecord("gone", "2024-05-01T07:10:00Z")}));
        // The fourth request returns the same page as older history, the last source that could
        // bring the message back.
        QCoro::waitFor(state->loadMoreHistory());
        QCOMPARE(srv.requests(route, "GET").size(), 4);
        QCOMPARE(idsOf(state->messages()), (QStringList{"m1", "m3"}));
        QCOMPARE(idsOf(rig.stored()), (QStringList{"m1", "m3"}));
        state->dispose();
    }

    // Checks what a reconnect asks for, since when, and in which order.
    void reconnectAsksSinceTheLoss()
    {
        TimeScale::setScaleForTesting(0.2);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");
        // The socket is connected before the state opens, so wasConnected starts out true and the
        // first loss counts as one.
        QVERIFY(connectSocket(*rig.socket));

        // The state reads this clock by reference, so moving it moves the state's time. It is
        // declared before the state and therefore outlives it.
        QDateTime clock(QDate(2024, 5, 1), QTime(10, 0));
        ChatScreenState::Services services = rig.stateServices();
        services.clock = [&clock] { return clock; };
        auto state = std::make_unique<ChatScreenState>(ChatRig::conversation(), services);
        // Opened while connected: the first loss is recorded.
        state->initState();
        QVERIFY(state->wasConnected);
        QTRY_VERIFY(state->firstLoadDone());
        // The opening's own catch-up of the newest 200 is over before the loss.
        QTRY_COMPARE_WITH_TIMEOUT(srv.requests("/api/messages/group/g1", "GET").size(), 1, 10000);
        // No loss has been recorded yet, so the catch-up reaches back one hour from the clock:
        // 10:00 becomes 09:00.
        QCOMPARE(state->catchUpSince(), QStringLiteral("2024-05-01T09:00:00.000"));
        // Clears what the opening sent, so the counts and the at(0) lookups below see only the
        // reconnect.
        srv.reset();
        srv.script("GET", "/api/messages/group/g1", 200,
                   QJsonObject{{"messages", QJsonArray{serverRecord("r1", "2024-05-01T07:00:00Z")}}});

        // Only the signal is emitted; the socket itself stays connected, so the requests that
        // follow can be sent.
        Q_EMIT rig.manager->onConnectionStateChanged(ConnectionState::disconnected);
        QCOMPARE(state->lastDisconnectTime, clock);
        // Five minutes pass between loss and return, which makes the since value, 10:00, differ
        // from the timestamp, 10:05.
        clock = clock.addSecs(300);
        Q_EMIT rig.manager->onConnectionStateChanged(ConnectionState::connected);

        // Waits for the last request of the sequence, so that all the earlier ones are recorded
        // when they are examined.
        QTRY_COMPARE_WITH_TIMEOUT(srv.events("force_sync_all_conversations").size(), 1, 10000);
        const QJsonObject offline = payloadWithReason(srv.events("get_offline_messages"), "reconnect_sync");
        QCOMPARE(offline.value("since").toString(), QStringLiteral("2024-05-01T10:00:00.000"));
        QCOMPARE(offline.value("timestamp").toString(), QStringLiteral("2024-05-01T10:05:00.000"));
        QCOMPARE(offline.value("reason").toString(), QStringLiteral("reconnect_sync"));
        QCOMPARE(offline.value("limit").toInt(), 200);
        QCOMPARE(offline.value("include_files").toBool(), true);
        QCOMPARE(offline.value("include_deleted").toBool(), false);
        const QJsonObject group = payloadOf(srv.events("sync_group_messages").at(0));
        QCOMPARE(group.value("groupId").toString(), QStringLiteral("g1"));
        QCOMPARE(group.value("since").toString(), QStringLiteral("2024-05-01T10:00:00.000"));
        QCOMPARE(group.value("limit").toInt(), 100);
        QCOMPARE(group.value("include_offline").toBool(), true);
        const QJsonObject recent = payloadWithReason(srv.events("get_recent_messages"), "check_missed_messages");
        QCOMPARE(recent.value("conversationId").toString(), QStringLiteral("group_g1"));
        QCOMPARE(recent.value("limit").toInt(), 50);
        QCOMPARE(recent.value("reason").toString(), QStringLiteral("check_missed_messages"));
        QCOMPARE(payloadWithReason(srv.events("force_sync_all_conversations"), "reconnect_check_missed")
                     .value("sync_limit")
                     .toInt(),
                 50);

        // The order of the sequence: the newest 200 over REST, the two sync requests, the newest 100, then the rest.
        const QJsonArray requests = srv.requests("/api/messages/group/g1", "GET");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).toObject().value("query").toObject().value("limit").toString(), QStringLiteral("200"));
        QCOMPARE(requests.at(1).toObject().value("query").toObject().value("limit").toString(), QStringLiteral("100"));
        // The server numbers REST requests and socket events together, so their order can be
        // compared across both. An event that is missing yields 0 and fails a check that expects
        // it to come later.
        const auto seqOf = [](const QJsonValue &v) { return v.toObject().value("seq").toInt(); };
        QVERIFY(seqOf(requests.at(0)) < seqOf(eventWithReason(srv.events("get_offline_messages"), "reconnect_sync")));
        QVERIFY(seqOf(srv.events("sync_group_messages").at(0)) < seqOf(requests.at(1)));
        QVERIFY(seqOf(requests.at(1))
                < seqOf(eventWithReason(srv.events("get_recent_messages"), "check_missed_messages")));
        QTRY_VERIFY(state->containsMessage("r1"));
        state->dispose();
    }

    // The two REST merges of a catch-up convert differently.
    void restMergesOfTheCatchUp()
    {
        TimeScale::setScaleForTesting(0.01);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");
        // The only stored message, so that everything else in the list must come from the two
        // merges.
        rig.writeFile({textMessage("known", "2024-05-01T07:00:00.000Z")});
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        const QString route = "/api/messages/group/g1";
        // The opening's own catch-up is over before the replies are scripted.
        QTRY_COMPARE_WITH_TIMEOUT(srv.requests(route, "GET").size(), 1, 10000);
        // Marks an id as processed without putting it in the list. The page below lists it, and it
        // must be skipped on that mark alone.
        state->processedMessageIds.insert("live");
        QJsonObject failed = serverRecord("late", "2024-05-01T07:40:00Z");
        failed.insert("status", "failed");
        failed.insert("fileUrl", "/api/files/x");
        // The records are out of order and "a" comes twice, so the merge has to sort and to drop
        // duplicates within the page as well as against the list.
        srv.script("GET", route, 200,
                   QJsonObject{{"messages", QJsonArray{serverRecord("b", "2024-05-01T07:20:00Z", "me"),
                                                       serverRecord("known", "2024-05-01T07:00:00Z"),
                                                       serverRecord("live", "2024-05-01T07:05:00Z"),
                                                       serverRecord("a", "2024-05-01T07:10:00Z"),
                                                       serverRecord("a", "2024-05-01T07:10:00Z")}}},
                   0, 1);
        QCoro::waitFor(state->syncLatestMessages());
        // The newest page takes this device's own records too, never as its own.
        QCOMPARE(idsOf(state->messages()), (QStringList{"known", "a", "b"}));
        QCOMPARE(state->messageById("b")->value("isMe").toBool(), false);
        // An added record enters both id sets, so later answers and live events can recognise it.
        QVERIFY(state->processedMessageIds.contains("a") && state->knownMessageIds().contains("b"));
        QCOMPARE(idsOf(rig.stored()), idsOf(state->messages()));

        srv.script("GET", route, 200,
                   QJsonObject{{"messages", QJsonArray{serverRecord("own", "2024-05-01T07:30:00Z", "me"),
                                                       serverRecord("a", "2024-05-01T07:10:00Z"), failed}}},
                   0, 1);
        QCoro::waitFor(state->forceRefreshCurrentConversation());
        QCOMPARE(srv.requests(route, "GET").last().toObject().value("query").toObject().value("limit"), QJsonValue("100"));
        // The refresh leaves this device's records out and calls every record sent.
        QCOMPARE(idsOf(state->messages()), (QStringList{"known", "a", "b", "late"}));
        const QJsonObject late = *state->messageById("late");
        // The server's "failed" is overridden, since a record that the server returns has been
        // sent.
        QCOMPARE(late.value("status").toString(), QStringLiteral("sent"));
        // The record has a fileUrl but no fileName, so there may be no file type: the key may be
        // missing or null.
        QVERIFY(!late.contains("fileType") || late.value("fileType").isNull());
        QCOMPARE(idsOf(rig.stored()), idsOf(state->messages()));
        state->dispose();
    }

    void healthCheckRecoversOnlyWhenSilent_data()
    {
        // The limit for silence lies between the two rows. Four minutes start nothing, six start a
        // recovery that runs the sync sequence twice; syncRuns counts its closing
        // force_sync_all_conversations events.
        QTest::addColumn<int>("silentMinutes");
        QTest::addColumn<int>("syncRuns");
        QTest::newRow("four minutes") << 4 << 0;
        QTest::newRow("six minutes") << 6 << 2;
    }
    void healthCheckRecoversOnlyWhenSilent()
    {
        QFETCH(int, silentMinutes);
        QFETCH(int, syncRuns);
        // The 120 s check stays far off; the test runs its ticks itself.
        TimeScale::setScaleForTesting(0.2);
        TestServer srv;
        QVERIFY(srv.start());
        ChatRig rig(srv.baseUrl());
        rig.prefs.setString("auth_token", "tok");
        QVERIFY(connectSocket(*rig.socket));
        auto state = rig.makeState();
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        QTRY_COMPARE_WITH_TIMEOUT(srv.requests("/api/messages/group/g1", "GET").size(), 1, 10000);
        // Drops the opening's requests, so the zero expected in the four minute row and the first
        // event in the other refer to the check alone.
        srv.reset();

        // Without a live message since opening, a check starts nothing.
        state->checkWebSocketHealth();
        QVERIFY(!state->connectionStale);

        // Puts the last live message into the past by the state's own clock instead of waiting.
        // With 4 this is 240 seconds ago, with 6 it is 360.
        state->lastMessageReceivedAt = state->now().addSecs(-60 * silentMinutes);
        // Kept to show later that the recovery subscribed anew and did not just send requests.
        const auto before = state->chatMessageSubscription;
        state->checkWebSocketHealth();
        if (syncRuns == 0) {
            QVERIFY(!state->connectionStale);
            // Gives a sync started by mistake time to reach the server; checking at once would
            // pass too early.
            QTest::qWait(200);
            QCOMPARE(srv.events("sync_group_messages").size(), 0);
        } else {
            QVERIFY(state->chatMessageSubscription != before);
            // The flag is already down again when the check returns, so marking the connection
            // stale and recovering happen within the one call.
            QVERIFY(!state->connectionStale);
            QTRY_COMPARE_WITH_TIMEOUT(srv.events("force_sync_all_conversations").size(), syncRuns, 10000);
            const QJsonObject p = payloadOf(srv.events("sync_group_messages").at(0));
            // The first run is the login sync with its own reason and a limit of 100, where the
            // reconnect sequence asks for 50.
            QCOMPARE(p.value("reason").toString(), QStringLiteral("login_sync_reconnect"));
            QCOMPARE(payloadOf(srv.events("force_sync_all_conversations").at(0)).value("sync_limit").toInt(), 100);
        }
        state->dispose();
    }
};

// Supplies main with the Qt application object that timers and sockets need. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestChatCatchUp)
#include "test_chat_catch_up.moc"
