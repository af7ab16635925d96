// The memory space without a window, against the test server: tabs and
// search, the local load, the full sync, the realtime events, moves and their
// order requests, removals, and what the cards open.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "api/chat_service.h"
#include "l10n/app_localizations.h"
#include "memory/memory_order_sender.h"
#include "memory/memory_provider.h"
#include "memory/memory_space_screen_state.h"
#include "rest/rest_fixture.h"
#include "storage/local_storage_service.h"
#include "utils/time_scale.h"

namespace {

// Malformed JSON, or JSON whose root is not an object, comes back as an empty object rather than
// an error. A typo in a literal therefore shows up later as a record without its keys.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A record without an id adds an empty string instead of being skipped, so the result has one
// entry per record and positions can be compared directly.
QStringList idsOf(const QList<MemoryRecord> &list)
{
    QStringList out;
    for (const MemoryRecord &r : list)
        out << r->value("id").toString();
    return out;
}

// The same for plain objects as the storage and the viewer lists hold them. The full sync test
// relies on the empty string here: its record without id appears as "" at the end of the expected
// list.
QStringList idsOf(const QList<QJsonObject> &list)
{
    QStringList out;
    for (const QJsonObject &r : list)
        out << r.value("id").toString();
    return out;
}

// A missing or non-numeric memoryOrder reads as 0, so a record that was not renumbered stands out
// against an expected run such as 4, 3, 2, 1.
QList<qint64> ordersOf(const QList<MemoryRecord> &list)
{
    QList<qint64> out;
    for (const MemoryRecord &r : list)
        out << r->value("memoryOrder").toInteger();
    return out;
}

// Builds a record in the local shape, with text and timestamp. All share one timestamp, so the
// expected order in a test follows from memoryOrder alone. Without a fileType argument the key is
// left out entirely, which files the record under Text.
QJsonObject memory(const QString &id, int order, const QString &fileType = QString())
{
    QJsonObject r{{"id", id}, {"text", id}, {"isMemory", true}, {"memoryOrder", order},
                  {"timestamp", "2024-01-01T00:00:00.000Z"}};
    if (!fileType.isEmpty())
        r.insert("fileType", fileType);
    return r;
}

// Puts the payload under "data", the usual envelope. The form with the keys at the event's root is
// built by hand in statusEventsChangeTheListInPlace.
QJsonObject statusEvent(const QJsonObject &data)
{
    return {{"type", "memory_status_updated"}, {"data", data}, {"timestamp", "2024-01-01T00:00:00"}};
}

QJsonObject orderEvent(const QJsonObject &data)
{
    return {{"type", "memory_order_updated"}, {"data", data}, {"timestamp", "2024-01-01T00:00:00"}};
}

} // namespace

// The storage, chat service and provider are built anew by init() for each test and dropped by
// cleanup(). A test creates its screen with open() as a local, so the screen is gone before
// cleanup() releases the services it points to. Tests then drive the screen directly and compare
// four places: its lists, the local storage, the test server's record of requests and messages,
// and the captured console.
class TestMemorySpaceState : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // Taken from the login reply in init(). It is also the key under which the group's memories
    // are stored, while its chat messages are stored under conversation().
    QString groupId;
    QString myId;
    std::unique_ptr<LocalStorageService> storage;
    std::shared_ptr<ChatService> chat;
    std::unique_ptr<MemoryProvider> provider;

    // The storage, preferences and provider go in as raw pointers and must outlive the returned
    // screen; the chat service is passed as a shared pointer. Give a group or a device to choose
    // the conversation. With neither, the screen has no memory key and loads nothing.
    std::unique_ptr<MemorySpaceScreenState> open(std::optional<QString> group, std::optional<QString> device = {})
    {
        MemorySpaceScreenState::Services services;
        services.storage = storage.get();
        services.chat = chat;
        services.preferences = fx.preferences.get();
        services.memory = provider.get();
        return std::make_unique<MemorySpaceScreenState>(services, group, device);
    }

    // Messages the server holds as if other devices had sent and pinned them.
    void seedServer(const QJsonArray &messages)
    {
        // This is a POST to the server's control path, not a call through ChatService, so it does
        // not count in patches().
        fx.server.call("POST", "/_control/sync/messages", QJsonObject{{"messages", messages}});
    }

    // Builds a message in the server's shape: content and createdAt where a local record has text
    // and timestamp. The full sync has to translate it, which
    // fullSyncReconcilesTheConversationAndTheList checks on s3.
    QJsonObject serverMemory(const QString &id, int order, const QString &content = QStringLiteral("c"))
    {
        return {{"id", id},         {"groupId", groupId},     {"sourceDeviceId", "other-device"},
                {"content", content}, {"isMemory", true},     {"memoryOrder", order},
                {"createdAt", "2024-02-01T00:00:00.000Z"}, {"convertedToMemoryAt", "2024-02-02T10:00:00"}};
    }

    QString conversation() const { return QStringLiteral("group_") + groupId; }

    // Asks isIdle() first because the spy catches only signals sent after it exists; with a sender
    // already idle the wait would run its full 60 seconds and report failure. Returns false on a
    // timeout, so callers wrap it in QVERIFY.
    bool waitIdle(MemoryOrderSender *sender)
    {
        if (sender->isIdle())
            return true;
        QSignalSpy idle(sender, &MemoryOrderSender::idle);
        return idle.wait(60000);
    }

    // The order requests are the PATCH requests counted here, in the sequence the server recorded
    // them. Filtering by method keeps the seeding POST and the sync's GET out of the count.
    QJsonArray patches()
    {
        QJsonArray out;
        for (const QJsonValue &r : fx.server.requests())
            if (r.toObject().value("method").toString() == QLatin1String("PATCH"))
                out.append(r);
        return out;
    }

    // Counts lines that begin with the text, not lines that merely contain it, so a summary line
    // mentioning failures is not mistaken for a single failure.
    int consoleCount(const QString &start) const
    {
        int n = 0;
        for (const QString &line : fx.console)
            n += line.startsWith(start) ? 1 : 0;
        return n;
    }

    // An unknown id gives an empty object. Checks on the result are written so that this fails
    // them: memoryOrder then reads 0, and isMemory read with a default of true does not equal
    // false.
    QJsonObject serverMessage(const QString &id)
    {
        for (const QJsonValue &m : fx.server.state().value("messages").toArray())
            if (m.toObject().value("id").toString() == id)
                return m.toObject();
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The opener texts and the formatted times are compared with their English wording, so the
        // language is fixed before any test runs.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
        // The zone has to be set in the environment by whoever starts the program. The expected
        // times in formatTimestamp_data hold for UTC+8 only, and a failure here makes Qt Test skip
        // the test functions instead of reporting wrong times one by one.
        QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Shanghai"));
    }

    // The order matters: the reset comes first, then the login that yields the ids, and only then
    // the storage and chat service, which are both given the fixture's preferences.
    void init()
    {
        fx.reset();
        const QJsonObject me = fx.loginLocally();
        groupId = me.value("group").toObject().value("id").toString();
        myId = me.value("device").toObject().value("id").toString();
        storage = std::make_unique<LocalStorageService>(*fx.preferences, fx.home->path() + QStringLiteral("/store"));
        chat = std::make_shared<ChatService>(fx.apiBase(), *fx.preferences, fx.http);
        provider = std::make_unique<MemoryProvider>();
    }

    // Waits for the sender of groupId, the one group in which these tests move cards. A test that
    // moves cards in another group would have to wait for that group's sender itself.
    void cleanup()
    {
        // Order requests still out would land in the next test's record.
        QVERIFY(waitIdle(provider->orderSender(groupId)));
        // Released in the reverse order of their creation in init().
        provider.reset();
        chat.reset();
        storage.reset();
    }

    // --- tabs and search ------------------------------------------------------------

    void categories_data()
    {
        // The column is a QJsonValue and not a string so that a missing key (Undefined), a JSON
        // null and a number can each have a row.
        QTest::addColumn<QJsonValue>("fileType");
        QTest::addColumn<int>("tab");
        QTest::newRow("image/png") << QJsonValue("image/png") << int(MemoryTab::Image);
        // The type is trimmed and lower-cased before it is compared: " VIDEO " becomes "video".
        QTest::newRow("capitals and blanks") << QJsonValue(" VIDEO ") << int(MemoryTab::Video);
        QTest::newRow("bare image") << QJsonValue("Image") << int(MemoryTab::Image);
        QTest::newRow("audio subtype") << QJsonValue("audio/mpeg") << int(MemoryTab::Audio);
        QTest::newRow("document") << QJsonValue("document") << int(MemoryTab::File);
        // The part before the slash has to match as a whole word. "images" begins with "image" but
        // is not equal to it, so it falls to File, the tab for every type present but not
        // recognised.
        QTest::newRow("images without slash is a file") << QJsonValue("images") << int(MemoryTab::File);
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << int(MemoryTab::Text);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << int(MemoryTab::Text);
        // Nothing is left after trimming, so this counts as having no type, like a missing key or
        // null.
        QTest::newRow("blank") << QJsonValue("  ") << int(MemoryTab::Text);
        // A value that is neither absent nor null counts as a type even if it is not a string,
        // hence File and not Text.
        QTest::newRow("a number") << QJsonValue(3) << int(MemoryTab::File);
        QTest::newRow("mixed case with subtype") << QJsonValue("Video/MP4") << int(MemoryTab::Video);
        QTest::newRow("tab and newline around") << QJsonValue("\tAUDIO\n") << int(MemoryTab::Audio);
        QTest::newRow("bare subtype slash") << QJsonValue("image/") << int(MemoryTab::Image);
        QTest::newRow("longer word is a file") << QJsonValue("audiobook") << int(MemoryTab::File);
        // Trimming applies to the ends of the whole value, before the cut at the slash. What
        // stands before the slash here is "image " with its blank, which is not "image".
        QTest::newRow("blank inside is a file") << QJsonValue("image /png") << int(MemoryTab::File);
        // The no-break space at the front counts as a blank and is trimmed. The accented letter
        // stands after the slash and has no say in the tab, so "image" remains.
        QTest::newRow("non-ASCII lower-cased") << QJsonValue(QStringLiteral("\u00A0IMAGE/\u00E9")) << int(MemoryTab::Image);
        QTest::newRow("non-ASCII word is a file") << QJsonValue(QStringLiteral("vid\u00E9o")) << int(MemoryTab::File);
    }

    void categories()
    {
        QFETCH(QJsonValue, fileType);
        QFETCH(int, tab);
        // The record has an id and an order but no text, so the tab can follow from fileType
        // alone.
        QJsonObject r{{"id", "x"}, {"memoryOrder", 1}};
        if (!fileType.isUndefined())
            r.insert("fileType", fileType);
        storage->saveMemories(groupId, {r});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        // Goes through all five kind tabs, not just the expected one: a record must show in
        // exactly one of them, and once under All.
        for (const MemoryTab t : {MemoryTab::Text, MemoryTab::Image, MemoryTab::Video, MemoryTab::File, MemoryTab::Audio})
            QCOMPARE(s->list(t).size(), t == MemoryTab(tab) ? 1 : 0);
        QCOMPARE(s->allMemories().size(), 1);
    }

    void searchNarrowsEveryTab()
    {
        // The orders 4 to 1 fix the positions as t1, i1, f1 and the record without id. The last
        // one is at index 3, which the cell key check below depends on.
        storage->saveMemories(groupId, {QJsonObject{{"id", "t1"}, {"text", "Meeting at noon"}, {"memoryOrder", 4}},
                                        QJsonObject{{"id", "i1"}, {"fileType", "image/png"}, {"fileName", "holiday photo.png"},
                                                    {"memoryOrder", 3}},
                                        QJsonObject{{"id", "f1"}, {"fileType", "document"}, {"fileName", "report.pdf"},
                                                    {"memoryOrder", 2}},
                                        QJsonObject{{"text", "noblank"}, {"memoryOrder", 1}}});
        auto s = open(groupId);
        QSignalSpy changed(s.get(), &MemorySpaceScreenState::changed);
        await(s->loadLocalMemories());
        // Without a search the All tab is the memory list itself.
        QCOMPARE(idsOf(s->allMemories()), idsOf(s->originalMemories()));

        // The load has already emitted changed, so the spy is emptied first. After that, one new
        // query must give exactly one signal.
        changed.clear();
        // The search ignores case and looks at file names as well as texts: "REPORT" finds
        // "report.pdf", which has no text at all.
        s->setSearchQuery(QStringLiteral("REPORT"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(idsOf(s->allMemories()), QStringList{"f1"});
        QCOMPARE(s->fileMemories().size(), 1);
        QCOMPARE(s->textMemories().size(), 0);

        // One blank, not trimmed: only texts and names holding a blank.
        s->setSearchQuery(QStringLiteral(" "));
        // "Meeting at noon" and "holiday photo.png" hold a blank; "report.pdf" and "noblank" do
        // not. Had the query been trimmed to nothing, all four would show.
        QCOMPARE(idsOf(s->allMemories()), (QStringList{"t1", "i1"}));
        QCOMPARE(s->imageMemories().size(), 1);

        s->setSearchQuery(QStringLiteral("nothing like it"));
        for (const MemoryTab t : {MemoryTab::All, MemoryTab::Text, MemoryTab::Image, MemoryTab::Video, MemoryTab::File,
                                  MemoryTab::Audio})
            QVERIFY(s->list(t).isEmpty());
        // A search narrows what the tabs show and leaves the underlying list alone, so clearing
        // the query can bring all four records back.
        QCOMPARE(s->originalMemories().size(), 4);

        // Cells of records without id are told apart by position.
        s->setSearchQuery(QString());
        QCOMPARE(MemorySpaceScreenState::cellKey(s->allMemories().at(3), 3), QStringLiteral("memory_unknown_3"));
        QCOMPARE(MemorySpaceScreenState::cellKey(s->allMemories().at(0), 0), QStringLiteral("memory_t1"));
    }

    // --- local load -------------------------------------------------------------------

    void localLoadShowsTheStoredListInOrder()
    {
        // Stored as c, t, a, b with the orders 1, none, 3, 2. The larger number comes first and a
        // record without one goes last, which gives a, b, c, t.
        storage->saveMemories(groupId, {memory("c", 1), obj(R"({"id":"t","createdAt":"2024-01-01T00:00:00Z"})"),
                                        memory("a", 3), memory("b", 2)});
        auto s = open(groupId);
        QList<bool> loading;
        // Notes the loading flag at each changed signal. The first must be true and the last
        // false, so the view is told both when loading begins and when it has ended.
        connect(s.get(), &MemorySpaceScreenState::changed, this, [&] { loading << s->isLoading(); });
        await(s->loadLocalMemories());
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"a", "b", "c", "t"}));
        QCOMPARE(loading.first(), true);
        QCOMPARE(loading.last(), false);
        // The lists share their records.
        QVERIFY(s->allMemories().first() == s->originalMemories().first());
        QVERIFY(s->textMemories().first() == s->originalMemories().first());

        // Without group and device: nothing to load, not loading.
        auto none = open(std::nullopt);
        await(none->loadLocalMemories());
        QVERIFY(!none->isLoading());
        QVERIFY(none->originalMemories().isEmpty());
        QVERIFY(!none->memoryKey());
    }

    // Opening again sorts and files as the last opening did only while the
    // stored list is the same, and never hands out a record changed before.
    void reopeningFollowsTheStoredList()
    {
        storage->saveMemories(groupId, {memory("c", 1), memory("b", 2, "image"), memory("a", 3)});
        {
            // The inner scope closes the first screen before the second one opens, as leaving and
            // re-entering the space would.
            auto first = open(groupId);
            await(first->loadLocalMemories());
            QCOMPARE(idsOf(first->allMemories()), (QStringList{"a", "b", "c"}));
            // Changes a record through the shared pointer without saving it. The next screen must
            // not see "touched", so it may not be given the same record object again.
            first->allMemories().first()->insert("touched", true);
        }
        auto again = open(groupId);
        await(again->loadLocalMemories());
        QCOMPARE(idsOf(again->allMemories()), (QStringList{"a", "b", "c"}));
        QCOMPARE(idsOf(again->imageMemories()), (QStringList{"b"}));
        QVERIFY(!again->allMemories().first()->contains("touched"));

        // The same number of records, in another order and of other kinds.
        storage->saveMemories(groupId, {memory("b", 2), memory("a", 1), memory("c", 5, "video/mp4")});
        auto changed = open(groupId);
        await(changed->loadLocalMemories());
        QCOMPARE(idsOf(changed->allMemories()), (QStringList{"c", "b", "a"}));
        QVERIFY(changed->imageMemories().isEmpty());
        QCOMPARE(idsOf(changed->videoMemories()), (QStringList{"c"}));
        QCOMPARE(idsOf(changed->textMemories()), (QStringList{"b", "a"}));
    }

    // --- full sync ----------------------------------------------------------------------

    void fullSyncAsksForOnePageOfTheGroup()
    {
        auto s = open(groupId);
        await(s->fullSyncMemoryMessages());
        // Query values arrive as strings, hence "1000" and "0". The whole object is compared, so
        // an extra parameter fails the test too.
        const QJsonObject query = fx.lastRequest(QStringLiteral("/api/messages/memory")).value("query").toObject();
        QCOMPARE(query, (QJsonObject{{"limit", "1000"}, {"offset", "0"}, {"groupId", groupId}}));
    }

    void fullSyncReconcilesTheConversationAndTheList()
    {
        // One stored message for each case: m1 is flagged but absent from the server's list,
        // local_1 is flagged but still being sent, m2 is pinned on the server and not yet here,
        // and the last has no id to match by.
        storage->saveChatMessages(conversation(),
                                  {QJsonObject{{"id", "m1"}, {"text", "stale"}, {"isMemory", true}, {"isConvertedToMemory", true},
                                               {"timestamp", "2024-01-01T00:00:00.000Z"}},
                                   QJsonObject{{"id", "local_1"}, {"text", "pinned while sending"}, {"isMemory", true},
                                               {"status", "sending"}, {"timestamp", "2024-01-01T00:00:01.000Z"}},
                                   QJsonObject{{"id", "m2"}, {"text", "now pinned"}, {"timestamp", "2024-01-02T00:00:00.000Z"}},
                                   QJsonObject{{"text", "no id"}}});
        seedServer({serverMemory("m2", 2, "now pinned"), serverMemory("s3", 5, "server only"),
                    serverMemory("s4", 1, "also server only")});
        auto s = open(groupId);
        // The spy is set before the local load, so the single save counted at the end also shows
        // that loading saved nothing.
        QSignalSpy memoriesSaved(storage.get(), &LocalStorageService::memoriesSaved);
        await(s->loadLocalMemories());
        await(s->fullSyncMemoryMessages());

        // Sorted by the server's orders 5, 2 and 1. The pin local_1 keeps its flag in the
        // conversation but is not in this list, which holds the server's three.
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"s3", "m2", "s4"}));
        QCOMPARE(idsOf(s->textMemories()), (QStringList{"s3", "m2", "s4"}));
        const QJsonObject s3 = *s->originalMemories().at(0);
        QCOMPARE(s3.value("text").toString(), QStringLiteral("server only"));
        QCOMPARE(s3.value("serverId").toString(), QStringLiteral("s3"));
        QCOMPARE(s3.value("isMemory").toBool(), true);
        QCOMPARE(s3.value("convertedToMemoryAt").toString(), QStringLiteral("2024-02-02T10:00:00"));

        // The stored conversation: the missing ones at its front (the last one
        // inserted first), the stale flag gone, the local-only pin kept.
        const QList<QJsonObject> stored = storage->loadChatMessages(conversation());
        QCOMPARE(idsOf(stored), (QStringList{"s3", "s4", "m1", "local_1", "m2", ""}));
        // Read with a default of true, so a missing key would fail. The sync has to write an
        // explicit false for m1, on both flags.
        QCOMPARE(stored.at(2).value("isMemory").toBool(true), false);
        QCOMPARE(stored.at(2).value("isConvertedToMemory").toBool(true), false);
        QCOMPARE(stored.at(3).value("isMemory").toBool(), true);
        QCOMPARE(stored.at(4).value("isMemory").toBool(), true);
        QCOMPARE(stored.at(4).value("convertedToMemoryAt").toString(), QStringLiteral("2024-02-02T10:00:00"));

        // The memory list is stored, as this screen's.
        QCOMPARE(memoriesSaved.size(), 1);
        // The signal's third argument names the writer. The screen saves as "memory", while
        // anotherWritersSaveIsFoldedIn saves as "chat" to stand for someone else.
        QCOMPARE(memoriesSaved.at(0).at(2).toString(), QStringLiteral("memory"));
        QCOMPARE(idsOf(storage->loadMemories(groupId)), (QStringList{"s3", "m2", "s4"}));
    }

    // The server shows at most 1000; a memory beyond them keeps its flag.
    void fullPageUnflagsNothing()
    {
        QJsonArray many;
        // Fills the page to the limit of 1000 with distinct orders: p0 has 1000 and p999 has 1.
        // With a full page, a message's absence from the answer does not prove that it was
        // unpinned.
        for (int i = 0; i < 1000; ++i)
            many.append(serverMemory(QStringLiteral("p%1").arg(i), 1000 - i));
        seedServer(many);
        storage->saveChatMessages(conversation(), {QJsonObject{{"id", "beyond"}, {"isMemory", true},
                                                               {"timestamp", "2023-01-01T00:00:00.000Z"}}});
        auto s = open(groupId);
        await(s->fullSyncMemoryMessages());
        QCOMPARE(s->originalMemories().size(), 1000);
        const QList<QJsonObject> stored = storage->loadChatMessages(conversation());
        // The 1000 server messages missing from the conversation are added in front of the one
        // already there, so "beyond" is now last of 1001.
        QCOMPARE(stored.size(), 1001);
        QCOMPARE(stored.last().value("id").toString(), QStringLiteral("beyond"));
        QCOMPARE(stored.last().value("isMemory").toBool(), true);
    }

    void emptyServerListEmptiesTheTabsAndWritesNothing()
    {
        storage->saveMemories(groupId, {memory("a", 2), memory("b", 1, "image/png")});
        storage->saveChatMessages(conversation(), {memory("a", 2)});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        QCOMPARE(s->originalMemories().size(), 2);
        QSignalSpy memoriesSaved(storage.get(), &LocalStorageService::memoriesSaved);
        QSignalSpy conversationSaved(storage.get(), &LocalStorageService::conversationSaved);
        // The server was given no messages in this test, so it answers with an empty list.
        await(s->fullSyncMemoryMessages());
        for (const MemoryTab t : {MemoryTab::All, MemoryTab::Text, MemoryTab::Image})
            QVERIFY(s->list(t).isEmpty());
        QVERIFY(s->originalMemories().isEmpty());
        QCOMPARE(memoriesSaved.size(), 0);
        QCOMPARE(conversationSaved.size(), 0);
        // The stored list and the conversation are left as they were although the tabs are empty,
        // so a later local load still finds a and b.
        QCOMPARE(idsOf(storage->loadMemories(groupId)), (QStringList{"a", "b"}));
    }

    // A device conversation without this device's server record has no id.
    void noConversationIdChangesNothing()
    {
        seedServer({QJsonObject{{"id", "d1"}, {"sourceDeviceId", myId}, {"targetDeviceId", "peer"}, {"content", "x"},
                                {"isMemory", true}, {"memoryOrder", 1}}});
        // A device conversation stores its memories under the device's id, here "peer".
        storage->saveMemories(QStringLiteral("peer"), {memory("old", 1)});
        fx.preferences->remove(QStringLiteral("server_device_data"));
        auto s = open(std::nullopt, QStringLiteral("peer"));
        await(s->loadLocalMemories());
        QSignalSpy memoriesSaved(storage.get(), &LocalStorageService::memoriesSaved);
        QSignalSpy conversationSaved(storage.get(), &LocalStorageService::conversationSaved);
        await(s->fullSyncMemoryMessages());
        // The request is still made once. Its answer is dropped because there is no conversation
        // to apply it to, so the list keeps showing "old" instead of d1.
        QCOMPARE(fx.requests(QStringLiteral("/api/messages/memory")).size(), 1);
        QCOMPARE(idsOf(s->originalMemories()), QStringList{"old"});
        QCOMPARE(memoriesSaved.size() + conversationSaved.size(), 0);
    }

    void closedMidSyncSavesNothing()
    {
        seedServer({serverMemory("s1", 1)});
        // The answer is held back for 1500 ms, so the screen is destroyed below while the request
        // is still out.
        fx.server.script("GET", "/api/messages/memory", 200,
                         QJsonObject{{"success", true}, {"data", QJsonObject{{"messages", QJsonArray{serverMemory("s1", 1)}}}}},
                         1500);
        auto s = open(groupId);
        QSignalSpy memoriesSaved(storage.get(), &LocalStorageService::memoriesSaved);
        QSignalSpy conversationSaved(storage.get(), &LocalStorageService::conversationSaved);
        s->fullSyncMemoryMessages();
        s.reset();
        // The console line says that the page was closed and the sync result dropped. It has to be
        // awaited first: until the answer has come in, finding no saves would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(fx.consoleContains(QStringLiteral("页面已关闭，放弃记忆同步结果")), 30000);
        QCOMPARE(memoriesSaved.size() + conversationSaved.size(), 0);
        QVERIFY(storage->loadMemories(groupId).isEmpty());
    }

    // --- realtime events ------------------------------------------------------------------

    void statusEventsOfAnotherGroupAreIgnored()
    {
        storage->saveMemories(groupId, {memory("a", 2), memory("b", 1)});
        seedServer({serverMemory("s1", 1)});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        s->handleChatEvent(statusEvent({{"messageId", "a"}, {"isMemory", false}, {"groupId", "other"},
                                        {"allMemoryIds", QJsonArray{"s1"}}}));
        // An event that names no group at all is ignored like one of another group, so b stays.
        s->handleChatEvent(statusEvent({{"messageId", "b"}, {"isMemory", false}}));
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"a", "b"}));

        // Of the own group, with any ids: a full sync, the server's list shows.
        s->handleChatEvent(statusEvent({{"messageId", "a"}, {"groupId", groupId}, {"allMemoryIds", QJsonArray{"nothing"}}}));
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(s->originalMemories()), QStringList{"s1"}, 30000);
        // One request in total, so the earlier event of the other group, which also carried
        // allMemoryIds, started no sync.
        QCOMPARE(fx.requests(QStringLiteral("/api/messages/memory")).size(), 1);
        QVERIFY(fx.consoleContains(QStringLiteral("[MEMORY_SPACE] 📋 收到完整记忆ID列表: 1个")));
    }

    void statusEventsChangeTheListInPlace()
    {
        storage->saveMemories(groupId, {memory("a", 2), memory("b", 1)});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        QSignalSpy memoriesSaved(storage.get(), &LocalStorageService::memoriesSaved);
        // Holds on to the shared record itself, to show that the event updates this very object
        // and does not replace it with a new one.
        const MemoryRecord a = s->originalMemories().first();
        // The payload keys may sit at the event's root.
        s->handleChatEvent(QJsonObject{{"type", "memory_status_updated"}, {"messageId", "a"}, {"isMemory", true},
                                       {"groupId", groupId},
                                       {"message", QJsonObject{{"id", "a"}, {"convertedToMemoryAt", "2024-09-09T09:09:09"}}}});
        QCOMPARE(a->value("convertedToMemoryAt").toString(), QStringLiteral("2024-09-09T09:09:09"));
        QVERIFY(s->originalMemories().first() == a);

        // The embedded message is in the server's shape, so content has to become text. It carries
        // no memoryOrder and is therefore placed after a and b, despite being the newest.
        s->handleChatEvent(statusEvent({{"messageId", "n"}, {"isMemory", true}, {"groupId", groupId},
                                        {"message", QJsonObject{{"id", "n"}, {"content", "new pin"},
                                                                {"createdAt", "2030-01-01T00:00:00Z"}}}}));
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"a", "b", "n"}));
        QCOMPARE(s->originalMemories().last()->value("text").toString(), QStringLiteral("new pin"));

        s->handleChatEvent(statusEvent({{"messageId", "a"}, {"isMemory", false}, {"groupId", groupId}}));
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"b", "n"}));
        // Adding, updating and removing through status events changes the lists in memory only;
        // none of the three events saves the memory list.
        QCOMPARE(memoriesSaved.size(), 0);
    }

    // Another device's pin does not undo the order dragged here.
    void statusEventKeepsTheDragOrder()
    {
        QList<QJsonObject> four;
        const QStringList names{"A", "B", "C", "D"};
        // A gets January 1 and D January 4, and none has a memoryOrder. The time of pinning
        // decides then, newest first, so the list starts as D, C, B, A.
        for (int i = 0; i < 4; ++i)
            four << QJsonObject{{"id", names[i]}, {"convertedToMemoryAt", QStringLiteral("2024-01-0%1T00:00:00").arg(i + 1)}};
        storage->saveMemories(groupId, four);
        auto s = open(groupId);
        await(s->loadLocalMemories());
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"D", "C", "B", "A"}));
        // Takes D out of position 0 and puts it in at position 2, which gives C, B, D, A. The move
        // also numbers the records.
        s->performDrag(0, 2);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"C", "B", "D", "A"}));
        // E has the latest date but no number, so it goes below the four numbered by the drag.
        // Sorting by date again would have put E and D on top.
        s->handleChatEvent(statusEvent({{"messageId", "E"}, {"isMemory", true}, {"groupId", groupId},
                                        {"message", QJsonObject{{"id", "E"}, {"convertedToMemoryAt", "2030-01-01T00:00:00"}}}}));
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"C", "B", "D", "A", "E"}));
    }

    // Events held for the local load keep only the newest; the full sync
    // after the load brings the server's list whatever the dropped ones said.
    void earlyEventsAreBounded()
    {
        storage->saveMemories(groupId, {memory("a", 1)});
        auto s = open(groupId);
        // Three times the limit, so two thirds are dropped. With a limit of 10, for example, 30
        // events would be sent, n0 to n19 dropped and n20 to n29 kept.
        const qsizetype sent = 3 * MemorySpaceScreenState::kMaxEarlyEvents;
        for (qsizetype i = 0; i < sent; ++i) {
            const QString id = QStringLiteral("n%1").arg(i);
            s->handleChatEvent(statusEvent({{"messageId", id}, {"isMemory", true}, {"groupId", groupId},
                                            {"message", QJsonObject{{"id", id}, {"convertedToMemoryAt", "2030-01-01T00:00:00"}}}}));
        }
        await(s->loadLocalMemories());
        const QStringList ids = idsOf(s->originalMemories());
        // The stored record a, plus one for each event still held. The checks below pin down both
        // ends: the oldest kept is number sent minus the limit, the newest is sent minus 1.
        QCOMPARE(ids.size(), 1 + MemorySpaceScreenState::kMaxEarlyEvents);
        QVERIFY(ids.contains("a"));
        QVERIFY(!ids.contains("n0"));
        QVERIFY(ids.contains(QStringLiteral("n%1").arg(sent - MemorySpaceScreenState::kMaxEarlyEvents)));
        QVERIFY(ids.contains(QStringLiteral("n%1").arg(sent - 1)));
        QVERIFY(fx.consoleContains(QStringLiteral("已舍弃最早的%1条").arg(sent - MemorySpaceScreenState::kMaxEarlyEvents)));

        // The server is given n0, one of the dropped ones. After the sync it is the whole list, so
        // losing early events leaves no lasting gap.
        seedServer({serverMemory("n0", 1)});
        await(s->fullSyncMemoryMessages());
        QCOMPARE(idsOf(s->originalMemories()), QStringList{"n0"});
    }

    void orderEvents()
    {
        storage->saveMemories(groupId, {memory("a", 3), memory("b", 2), memory("c", 1)});
        auto s = open(groupId);
        // Before the load: nothing is saved over the stored list ...
        QSignalSpy memoriesSaved(storage.get(), &LocalStorageService::memoriesSaved);
        // The list is still empty at this point. Saving now would overwrite the three stored
        // records, so the event has to be held until the load is done.
        s->handleChatEvent(orderEvent({{"messageId", "c"}, {"memoryOrder", 9}, {"convertedToMemoryAt", "2024-01-01T00:00:00"},
                                       {"groupId", groupId}}));
        QCOMPARE(memoriesSaved.size(), 0);
        // ... and the event applies once the list is there.
        await(s->loadLocalMemories());
        // With its new order 9, c moves ahead of a with 3 and b with 2. The held event leads to
        // one save, made after it was applied.
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"c", "a", "b"}));
        QCOMPARE(memoriesSaved.size(), 1);
        const QList<QJsonObject> stored = storage->loadMemories(groupId);
        QCOMPARE(idsOf(stored), (QStringList{"c", "a", "b"}));
        QCOMPARE(stored.first().value("memoryOrder").toInt(), 9);

        // Without convertedToMemoryAt: nothing.
        s->handleChatEvent(orderEvent({{"messageId", "b"}, {"memoryOrder", 99}, {"groupId", groupId}}));
        QCOMPARE(memoriesSaved.size(), 1);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"c", "a", "b"}));
        // Another group: nothing.
        s->handleChatEvent(orderEvent({{"messageId", "b"}, {"memoryOrder", 99}, {"convertedToMemoryAt", "x"}, {"groupId", "g2"}}));
        QCOMPARE(memoriesSaved.size(), 1);
        // A record the list does not hold: the list is still saved.
        s->handleChatEvent(orderEvent({{"messageId", "zz"}, {"memoryOrder", 99}, {"convertedToMemoryAt", "x"}, {"groupId", groupId}}));
        QCOMPARE(memoriesSaved.size(), 2);
        QCOMPARE(storage->loadMemories(groupId).size(), 3);
    }

    // The chat's save of the same list is folded in; the order made here stays.
    void anotherWritersSaveIsFoldedIn()
    {
        storage->saveMemories(groupId, {memory("a", 3), memory("b", 2), memory("c", 1)});
        auto s = open(groupId);
        // start() gives nothing to await here, so the test polls isLoaded() before another writer
        // saves.
        s->start();
        QTRY_VERIFY_WITH_TIMEOUT(s->isLoaded(), 30000);
        QJsonObject a = memory("a", 1);
        a.insert("text", "edited elsewhere");
        storage->saveMemories(groupId, {memory("b", 9), a, memory("d", 0)}, QStringLiteral("chat"));
        // The incoming orders 9, 1 and 0 would give b, a, d. The screen keeps its own order of a
        // before b, drops c, which the save lacks, and puts the new d last. The comparison does
        // not wait, so the save has to be folded in before saveMemories() returns.
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"a", "b", "d"}));
        QCOMPARE(s->originalMemories().first()->value("text").toString(), QStringLiteral("edited elsewhere"));
    }

    // --- moves ---------------------------------------------------------------------------------

    void movesRenumberAndSendInListOrder()
    {
        seedServer({serverMemory("A", 4), serverMemory("B", 3), serverMemory("C", 2), serverMemory("D", 1)});
        storage->saveMemories(groupId, {memory("A", 4), memory("B", 3), memory("C", 2), memory("D", 1)});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        const MemoryRecord a = s->originalMemories().first();
        // A leaves position 0 and is inserted at position 2 of what remains, giving B, C, A, D.
        // The list is then numbered from its length down to 1.
        s->performDrag(0, 2);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"B", "C", "A", "D"}));
        QCOMPARE(ordersOf(s->originalMemories()), (QList<qint64>{4, 3, 2, 1}));
        QCOMPARE(a->value("memoryOrder").toInt(), 2); // written into the record itself
        // Checked before waiting for the sender: the new order is in the local storage at once and
        // does not depend on the server's answers.
        QCOMPARE(idsOf(storage->loadMemories(groupId)), (QStringList{"B", "C", "A", "D"}));
        MemoryOrderSender *sender = provider->orderSender(groupId);
        QVERIFY(waitIdle(sender));
        QJsonArray sent = patches();
        // Every record of the list is sent, even D, whose number is 1 before and after the move.
        // The requests go from the top down, B with 4 first and D with 1 last.
        QCOMPARE(sent.size(), 4);
        const QStringList names{"B", "C", "A", "D"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(sent.at(i)["path"].toString(), QStringLiteral("/api/messages/%1/memory-order").arg(names[i]));
            QCOMPARE(sent.at(i)["body"]["memoryOrder"].toInt(), 4 - i);
        }

        s->performDrag(3, 0);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"D", "B", "C", "A"}));
        QVERIFY(waitIdle(sender));
        QCOMPARE(serverMessage("D").value("memoryOrder").toInt(), 4);
        QCOMPARE(serverMessage("A").value("memoryOrder").toInt(), 1);
        // Dropping a card on its own position leaves the order as it is.
        s->performDrag(1, 1);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"D", "B", "C", "A"}));
    }

    void imageTabMoveKeepsTheOtherKindsInPlace()
    {
        storage->saveMemories(groupId, {memory("T1", 6), memory("I1", 5, "image/png"), memory("T2", 4),
                                        memory("I2", 3, "image"), memory("F1", 2, "document"), memory("I3", 1, "IMAGE/JPEG")});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        QCOMPARE(idsOf(s->imageMemories()), (QStringList{"I1", "I2", "I3"}));
        // The two indexes count within the Image tab and have to be mapped to the whole list. I1
        // sits at 1 and the target I3 at 5, so I1 is taken out and inserted at 5, right after I3.
        // The other kinds keep their order among themselves.
        s->performDrag(0, 2, MemoryTab::Image);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"T1", "T2", "I2", "F1", "I3", "I1"}));
        QCOMPARE(idsOf(s->imageMemories()), (QStringList{"I2", "I3", "I1"}));
        // Upwards the card lands right before its target: I1 goes from 5 to I2's place at 2. It
        // does not return to its first position, since T2 has moved ahead of it in the meantime.
        s->performDrag(2, 0, MemoryTab::Image);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"T1", "T2", "I1", "I2", "F1", "I3"}));
    }

    // A second move replaces what is left of the first: the server ends with
    // the second's numbers, sent after the one request already out.
    void twoQuickMovesLeaveTheSecondsNumbers()
    {
        seedServer({serverMemory("A", 4), serverMemory("B", 3), serverMemory("C", 2), serverMemory("D", 1)});
        storage->saveMemories(groupId, {memory("A", 4), memory("B", 3), memory("C", 2), memory("D", 1)});
        // Requests pass through to the real handler 200 ms late, so the first one is still out
        // when the second move is made.
        fx.server.script(QJsonObject{{"method", "PATCH"}, {"pathPrefix", "/api/messages/"}, {"action", "pass"}, {"delayMs", 200}});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        s->performDrag(0, 2); // B, C, A, D
        s->performDrag(3, 0); // D, B, C, A
        MemoryOrderSender *sender = provider->orderSender(groupId);
        QVERIFY(waitIdle(sender));
        const QJsonArray sent = patches();
        QStringList seen;
        for (const QJsonValue &r : sent)
            seen << r["path"].toString() + QLatin1Char('=') + QString::number(r["body"]["memoryOrder"].toInt());
        // One request of the first move plus four of the second. The list of paths and numbers is
        // printed if the count is off, as the bare number would not show which request was extra
        // or missing.
        QVERIFY2(sent.size() == 5, qPrintable(seen.join(' ')));
        QCOMPARE(sent.at(0)["path"].toString(), QStringLiteral("/api/messages/B/memory-order"));
        const QStringList last{"D", "B", "C", "A"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(sent.at(i + 1)["path"].toString(), QStringLiteral("/api/messages/%1/memory-order").arg(last[i]));
            // B shows why the sequence matters. It was sent as 4 by the first move and as 3 by the
            // second, and the server has to end with 3.
            QCOMPARE(serverMessage(last[i]).value("memoryOrder").toInt(), 4 - i);
        }
    }

    // The sender outlives its screen.
    void orderRequestsFinishAfterTheScreenCloses()
    {
        seedServer({serverMemory("A", 2), serverMemory("B", 1)});
        storage->saveMemories(groupId, {memory("A", 2), memory("B", 1)});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        s->performDrag(0, 1);
        // Closes the screen right after the move. The sender belongs to the provider, which is
        // still there, so both requests can finish.
        s.reset();
        QVERIFY(waitIdle(provider->orderSender(groupId)));
        QCOMPARE(serverMessage("B").value("memoryOrder").toInt(), 2);
        QCOMPARE(serverMessage("A").value("memoryOrder").toInt(), 1);
    }

    void hundredTwentyMovesLogTheFirstFiftyFailures()
    {
        QList<QJsonObject> many;
        for (int i = 0; i < 120; ++i)
            many << memory(QStringLiteral("n%1").arg(i), 120 - i);
        storage->saveMemories(groupId, many); // unknown to the server: every request fails
        auto s = open(groupId);
        await(s->loadLocalMemories());
        // Swapping just the first two cards still renumbers and sends all 120 records.
        s->performDrag(0, 1);
        QVERIFY(waitIdle(provider->orderSender(groupId)));
        const QJsonArray sent = patches();
        QCOMPARE(sent.size(), 120);
        const QList<MemoryRecord> &order = s->originalMemories();
        for (int i = 0; i < 120; ++i)
            QCOMPARE(sent.at(i)["path"].toString(),
                     QStringLiteral("/api/messages/%1/memory-order").arg(order.at(i)->value("id").toString()));
        // Failures are logged one by one for the first 50 requests, and the remaining 70 are
        // covered by a single closing line. The record at index 50, the 51st, fails as well but
        // must leave no line of its own.
        QCOMPARE(consoleCount(QStringLiteral("❌ 记忆排序请求失败 (")), 50);
        QVERIFY(fx.consoleContains(QStringLiteral("✅ 记忆排序已发送: 50条, 失败50条")));
        QVERIFY(fx.consoleContains(QStringLiteral("✅ 其余70条记忆排序已发送")));
        QVERIFY(!fx.consoleContains(QStringLiteral("❌ 记忆排序请求失败 (") + order.at(50)->value("id").toString()));
    }

    // --- drag ----------------------------------------------------------------------------------------

    void dragStepsDecideTheOutcome()
    {
        storage->saveMemories(groupId, {memory("A", 3), memory("B", 2), memory("C", 1)});
        auto s = open(groupId);
        await(s->loadLocalMemories());

        s->startDrag(MemoryTab::All, 0);
        QVERIFY(s->isDragging());
        QVERIFY(!s->dragEnter(0)); // itself
        QVERIFY(!s->dragEnter(7)); // no record
        QVERIFY(s->dragEnter(2));
        QCOMPARE(s->dragTargetIndex(), 2);
        // Leaving a card that is not the current target changes nothing, so a late leave from a
        // card passed earlier does not clear the target set since.
        s->dragLeave(1);
        QCOMPARE(s->dragTargetIndex(), 2);
        s->dragLeave(2);
        QVERIFY(!s->dragTargetIndex());
        // Released with no target left: the drag ends without a move and the order stays A, B, C.
        QCOMPARE(s->endDrag(), MemorySpaceScreenState::DragOutcome::None);
        QVERIFY(!s->isDragging());
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"A", "B", "C"}));

        // Released over a card: one move, not a second one at the drag's end.
        s->startDrag(MemoryTab::All, 0);
        QVERIFY(s->dragEnter(2));
        // dropOn() makes the move, and the endDrag() that follows must not repeat it. A second
        // move from 0 to 2 would turn B, C, A into C, A, B and send more than the three requests
        // counted below.
        s->dropOn(2);
        s->endDrag();
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"B", "C", "A"}));
        QVERIFY(waitIdle(provider->orderSender(groupId)));
        QCOMPARE(patches().size(), 3);
    }

    // --- removals --------------------------------------------------------------------------------------

    void trashRemovesAtOnceById()
    {
        seedServer({serverMemory("B", 2)});
        storage->saveMemories(groupId, {memory("A", 3), memory("B", 2, "image/png"), memory("C", 1)});
        storage->saveChatMessages(conversation(), {QJsonObject{{"id", "B"}, {"isMemory", true}, {"isConvertedToMemory", true}}});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        QSignalSpy removed(s.get(), &MemorySpaceScreenState::memoryRemoved);
        s->startDrag(MemoryTab::All, 1);
        QVERIFY(s->trashEnter());
        // Ending the drag over the trash removes the record within this call: the lists,
        // removingIds() and the storage are checked right after it, with no fade to wait for. Only
        // the server request follows later.
        QCOMPARE(s->endDrag(), MemorySpaceScreenState::DragOutcome::Removed);
        QCOMPARE(idsOf(s->originalMemories()), (QStringList{"A", "C"}));
        QVERIFY(s->imageMemories().isEmpty());
        QVERIFY(s->removingIds().isEmpty());
        QCOMPARE(idsOf(storage->loadMemories(groupId)), (QStringList{"A", "C"}));
        QCOMPARE(storage->loadChatMessages(conversation()).first().value("isMemory").toBool(true), false);
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests(QStringLiteral("/api/messages/B/memory")).size(), 1, 30000);
        QCOMPARE(fx.lastRequest(QStringLiteral("/api/messages/B/memory"))["body"].toObject(), (QJsonObject{{"isMemory", false}}));
        QCOMPARE(serverMessage("B").value("isMemory").toBool(true), false);
        // Removal through the trash does not emit memoryRemoved, unlike the confirmed removal
        // tested next.
        QCOMPARE(removed.size(), 0);
    }

    void confirmedRemoval_data()
    {
        QTest::addColumn<QJsonValue>("serverId");
        // The id under which the server and the stored conversation know the message. It is
        // serverId if that is present and not empty, otherwise the record's own id.
        QTest::addColumn<QString>("flagged");
        QTest::addColumn<bool>("closeMidFade");
        QTest::newRow("by serverId") << QJsonValue("s-x") << "s-x" << false;
        QTest::newRow("no serverId: by id") << QJsonValue(QJsonValue::Undefined) << "x" << false;
        QTest::newRow("empty serverId: by id") << QJsonValue("") << "x" << false;
        QTest::newRow("closed during the fade") << QJsonValue("s-x") << "s-x" << true;
    }

    void confirmedRemoval()
    {
        QFETCH(QJsonValue, serverId);
        QFETCH(QString, flagged);
        QFETCH(bool, closeMidFade);
        TimeScale::setScaleForTesting(10.0); // a fade that lasts while the test looks
        QJsonObject x = memory("x", 2, "video/mp4");
        if (!serverId.isUndefined())
            x.insert("serverId", serverId);
        storage->saveMemories(groupId, {memory("A", 3), x, memory("C", 1)});
        // C is flagged too and serves as a control: removing x must leave the other message's flag
        // alone.
        storage->saveChatMessages(conversation(), {QJsonObject{{"id", flagged}, {"isMemory", true}, {"isConvertedToMemory", true}},
                                                   QJsonObject{{"id", "C"}, {"isMemory", true}}});
        auto s = open(groupId);
        await(s->loadLocalMemories());
        QSignalSpy removed(s.get(), &MemorySpaceScreenState::memoryRemoved);
        const MemoryRecord record = s->originalMemories().at(1);
        s->removeFromMemory(record);
        // During the fade the record is marked as being removed but stays in its tab, so the card
        // can still be drawn.
        QVERIFY(s->isRemoving(record));
        QCOMPARE(s->videoMemories().size(), 1);
        // Closing the screen must not cancel a removal already confirmed. The request, the stored
        // list and the conversation are checked in the same way in both cases.
        if (closeMidFade)
            s.reset();

        // Unknown to the server: its "not found" is not logged here.
        const QString path = QStringLiteral("/api/messages/%1/memory").arg(flagged);
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests(path).size(), 1, 30000);
        QCOMPARE(fx.lastRequest(path)["body"].toObject(), (QJsonObject{{"isMemory", false}}));
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(storage->loadMemories(groupId)), (QStringList{"A", "C"}), 30000);
        const QList<QJsonObject> stored = storage->loadChatMessages(conversation());
        QCOMPARE(stored.first().value("isMemory").toBool(true), false);
        // Only isMemory is cleared here; isConvertedToMemory stays set. The full sync differs, as
        // it clears both flags on a stale message.
        QCOMPARE(stored.first().value("isConvertedToMemory").toBool(), true);
        QCOMPARE(stored.last().value("isMemory").toBool(), true);
        QVERIFY(!fx.consoleContains(QStringLiteral("[MEMORY_SPACE] ❌ 取消服务器记忆标记失败")));
        // The signal and the lists can be checked only while the screen exists; after a reset s is
        // null.
        if (!closeMidFade) {
            QCOMPARE(removed.size(), 1);
            QCOMPARE(idsOf(s->originalMemories()), (QStringList{"A", "C"}));
            QVERIFY(s->videoMemories().isEmpty());
            QVERIFY(s->removingIds().isEmpty());
        }
    }

    // --- what the cards open and show ---------------------------------------------------------------------

    void viewerListsAndStartIndexes()
    {
        QTemporaryDir dir;
        const QString clip = dir.filePath("clip.mp4");
        // Opening a video depends on whether its file exists, so v1 gets a real one. The content
        // plays no part in these checks.
        QFile f(clip);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not really a video");
        f.close();
        QJsonObject v1 = memory("v1", 6, "video");
        v1.insert("filePath", clip);
        QJsonObject v2 = memory("v2", 5, "video/mp4");
        v2.insert("filePath", dir.filePath("missing.mp4"));
        QJsonObject blanks = memory("v3", 4, " video "); // a video card, but not in the viewer's list
        QJsonObject i1 = memory("i1", 3, "image/png");
        i1.insert("filePath", "/nowhere/a.png");
        QJsonObject i2 = memory("i2", 2, "IMAGE");
        i2.insert("fileName", "beach.png");
        storage->saveMemories(groupId, {v1, v2, blanks, i1, i2, memory("t", 1)});
        auto s = open(groupId);
        await(s->loadLocalMemories());

        // Index 4 of the whole list is i2. The viewer gets the images alone, so the start index is
        // counted within i1, i2 and comes out as 1.
        const auto image = s->imagePreviewFor(s->originalMemories().at(4));
        QVERIFY(image);
        QCOMPARE(image->initialIndex, 1);
        QCOMPARE(idsOf(image->mediaList), (QStringList{"i1", "i2"}));
        // The viewer's entries are rewritten: "image/png" becomes plain "image", and filePath is
        // handed over as localFilePath.
        QCOMPARE(image->mediaList.at(0).value("fileType").toString(), QStringLiteral("image"));
        QCOMPARE(image->mediaList.at(0).value("localFilePath").toString(), QStringLiteral("/nowhere/a.png"));
        // The viewer follows the search. Only "beach.png" matches, so the list shrinks to i2, and
        // i1, now filtered out, has no preview to open.
        s->setSearchQuery(QStringLiteral("beach"));
        QCOMPARE(s->imagePreviewFor(s->originalMemories().at(4))->mediaList.size(), 1);
        QVERIFY(!s->imagePreviewFor(s->originalMemories().at(3)));
        s->setSearchQuery(QString());

        auto video = s->videoPlayerFor(s->originalMemories().at(0));
        QCOMPARE(video.outcome, MemorySpaceScreenState::VideoOpening::Open);
        // v3 is missing because its type " video " is not trimmed for this list, although the tabs
        // do trim it.
        QCOMPARE(idsOf(video.viewer.mediaList), (QStringList{"v1", "v2"}));
        QCOMPARE(video.viewer.mediaList.at(1).value("fileType").toString(), QStringLiteral("video"));
        QCOMPARE(video.viewer.mediaList.at(0).value("localFilePath").toString(), clip);
        video = s->videoPlayerFor(s->originalMemories().at(1));
        QCOMPARE(video.viewer.initialIndex, 1);
        QCOMPARE(video.outcome, MemorySpaceScreenState::VideoOpening::FileMissing);
        // Not in the list: the first video decides.
        QCOMPARE(MemorySpaceScreenState::kindOf(*s->originalMemories().at(2)), MemoryKind::Video);
        // v3 has no place in the list, so the start falls back to index 0. That is v1, whose file
        // exists, and the outcome is Open.
        video = s->videoPlayerFor(s->originalMemories().at(2));
        QCOMPARE(video.viewer.initialIndex, 0);
        QCOMPARE(video.outcome, MemorySpaceScreenState::VideoOpening::Open);

        storage->saveMemories(QStringLiteral("novideo"), {memory("t", 1)});
        auto none = open(QStringLiteral("novideo"));
        await(none->loadLocalMemories());
        QCOMPARE(none->videoPlayerFor(none->originalMemories().first()).outcome, MemorySpaceScreenState::VideoOpening::NoVideo);
    }

    void openerTexts_data()
    {
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("hasUrl");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("cannot");
        QTest::addColumn<QString>("failed");
        QTest::newRow("audio to download") << true << true
            << "Audio file needs to be downloaded first, please download it from the chat page"
            << "Cannot play audio: Unknown error" << "Failed to play audio: boom";
        QTest::newRow("audio gone") << true << false << "Audio file path does not exist"
            << "Cannot play audio: Unknown error" << "Failed to play audio: boom";
        QTest::newRow("file to download") << false << true
            << "File needs to be downloaded first, please open it from the chat page"
            << "Cannot open file: Unknown error" << "Failed to open file: boom";
        QTest::newRow("file gone") << false << false << "File path does not exist" << "Cannot open file: Unknown error"
            << "Failed to open file: boom";
    }

    void openerTexts()
    {
        QFETCH(bool, audio);
        QFETCH(bool, hasUrl);
        QFETCH(QString, missing);
        QFETCH(QString, cannot);
        QFETCH(QString, failed);
        // The path leads nowhere, so the text depends on fileUrl: with one the file can still be
        // downloaded, without one it is simply gone.
        QJsonObject r{{"id", "x"}, {"filePath", "/nowhere/file.bin"}};
        if (hasUrl)
            r.insert("fileUrl", "/api/files/1");
        const auto opening = MemorySpaceScreenState::fileOpeningFor(r, audio);
        QCOMPARE(opening.missingText, missing);
        // With no error message to show, the text falls back to "Unknown error" instead of ending
        // after the colon.
        QCOMPARE(opening.cannotOpenText(QString()), cannot);
        QCOMPARE(opening.failedText(QStringLiteral("boom")), failed);

        // With a file that does exist, missingText must be empty, whatever the url says. The name
        // is available only after open(), which creates the file.
        QTemporaryFile file;
        QVERIFY(file.open());
        r.insert("filePath", file.fileName());
        QVERIFY(MemorySpaceScreenState::fileOpeningFor(r, audio).missingText.isEmpty());
    }

    void formatTimestamp_data()
    {
        // Now: 2024-03-10 12:00 in Asia/Shanghai (04:00 UTC).
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << QJsonValue("2024-03-10T03:59:01Z") << "Just now";
        // A time without a zone is read as local time: 11:55 against 12:00 is 5 minutes. Read as
        // UTC it would lie almost 8 hours ahead.
        QTest::newRow("5 min, zone-less local") << QJsonValue("2024-03-10T11:55:00") << "5 minutes ago";
        QTest::newRow("3 h, milliseconds") << QJsonValue(1710032400000.0) << "3 hours ago"; // 09:00 local
        // 03:00 UTC is 11:00 local time on March 9, 25 hours before now. The clock time shown is
        // the local one.
        QTest::newRow("25 h: local clock") << QJsonValue("2024-03-09T03:00:00.000Z") << "Yesterday 11:00";
        QTest::newRow("3 days") << QJsonValue("2024-03-07T04:00:00Z") << "3 days ago";
        // 20:30 UTC plus 8 hours passes midnight, so the date shown is March 2 and not March 1.
        QTest::newRow("8 days: local date and clock") << QJsonValue("2024-03-01T20:30:00Z") << "2024-03-02 04:30";
        QTest::newRow("future") << QJsonValue("2024-03-10T06:00:00Z") << "-2 hours ago";
        QTest::newRow("unreadable") << QJsonValue("yesterday") << "Unknown time";
        QTest::newRow("none") << QJsonValue(QJsonValue::Null) << "Unknown time";
        // Strings and numbers are read as times; a boolean is neither and ends as unknown, like
        // null.
        QTest::newRow("a boolean") << QJsonValue(true) << "Unknown time";
    }

    void formatTimestamp()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        // The current time is passed in, so the rows do not depend on when the test runs. It is
        // built in local time, which matches the expected texts only in the zone checked by
        // initTestCase().
        const QDateTime now(QDate(2024, 3, 10), QTime(12, 0));
        QCOMPARE(MemorySpaceScreenState::formatTimestamp(value, now), text);
    }
};

// Runs on a QCoreApplication, so no display is needed while signals, timers and the network still
// have an event loop. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestMemorySpaceState)
#include "test_memory_space_state.moc"
