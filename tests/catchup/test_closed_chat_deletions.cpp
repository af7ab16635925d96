// A deletion from another device while no screen shows its conversation
// leaves the stored file; a screen that holds the conversation applies it
// alone.
#include <QtTest>
#include <optional>

#include "chat/chat_rig.h"
#include "chat/closed_chat_deletions.h"
#include "storage/held_write.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {

QJsonObject serverRecord(const QString &id, const QString &createdAt)
{
    return QJsonObject{{"id", id}, {"content", "text " + id}, {"createdAt", createdAt}, {"sourceDeviceId", "other"},
                       {"groupId", "g1"}};
}

QJsonObject deletion(const QString &id, const QString &groupId)
{
    QJsonObject payload{{"messageId", id}};
    if (!groupId.isEmpty())
        payload.insert("groupId", groupId);
    return payload;
}

// Three stored messages in g1 and one in g2, the realtime connection up.
struct DeletionRig
{
    TestServer srv;
    std::unique_ptr<ChatRig> chat;
    std::unique_ptr<ClosedChatDeletions> deletions;

    bool start()
    {
        if (!srv.start())
            return false;
        chat = std::make_unique<ChatRig>(srv.baseUrl());
        chat->prefs.setString("auth_token", "tok");
        deletions = std::make_unique<ClosedChatDeletions>(*chat->socket, chat->storage);
        chat->writeFile({textMessage("m1", "2024-05-01T07:00:00.000Z"), textMessage("m2", "2024-05-01T07:10:00.000Z"),
                         textMessage("m3", "2024-05-01T07:20:00.000Z")});
        chat->writeFile({textMessage("m9", "2024-05-01T07:00:00.000Z")}, "group_g2");
        return connectSocket(*chat->socket);
    }
    std::unique_ptr<ChatScreenState> open(const QString &groupId)
    {
        ChatScreenState::Services services = chat->stateServices();
        services.closedDeletions = deletions.get();
        return std::make_unique<ChatScreenState>(ChatRig::conversation(groupId), services);
    }
    // As the server sends it: a generic "message" of that type.
    void push(const QString &type, const QString &id, const QString &groupId)
    {
        QJsonObject message = deletion(id, groupId);
        message.insert("type", type);
        QCOMPARE(srv.emitEvent("message", QJsonArray{message}), 1);
    }
};

} // namespace

class TestClosedChatDeletions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Console::setSinkForTesting([](const QString &) {}); }
    void init() { TimeScale::setScaleForTesting(0.01); }

    void storedConversationLosesTheMessage_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("deleted") << "message_deleted";
        QTest::newRow("permanently deleted") << "message_permanently_deleted";
    }
    void storedConversationLosesTheMessage()
    {
        QFETCH(QString, type);
        DeletionRig rig;
        QVERIFY(rig.start());
        // Only the named group's conversation is touched, and nothing without a group.
        rig.push(type, "m9", "g1");
        rig.push(type, "m9", "");
        rig.push(type, "m2", "g1");
        QTRY_COMPARE(idsOf(rig.chat->stored()), (QStringList{"m1", "m3"}));
        QCOMPARE(idsOf(rig.chat->stored("group_g2")), QStringList{"m9"});

        // Reopened, with the server's newest page (which no longer lists it) merged in.
        rig.srv.script("GET", "/api/messages/group/g1", 200,
                       QJsonObject{{"messages", QJsonArray{serverRecord("m1", "2024-05-01T07:00:00Z"),
                                                           serverRecord("m3", "2024-05-01T07:20:00Z"),
                                                           serverRecord("m4", "2024-05-01T07:30:00Z")}}});
        auto state = rig.open("g1");
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        QVERIFY(!state->containsMessage("m2"));
        QTRY_VERIFY(state->containsMessage("m4"));
        QVERIFY(!state->containsMessage("m2"));
        QTRY_COMPARE(idsOf(rig.chat->stored()), (QStringList{"m1", "m3", "m4"}));
        state->dispose();
    }

    void screenThatHoldsTheConversationAppliesItAlone()
    {
        DeletionRig rig;
        QVERIFY(rig.start());
        QSignalSpy removed(&rig.chat->storage, &LocalStorageService::chatMessagesRemoved);
        auto state = rig.open("g1");
        state->initState();
        QTRY_VERIFY(rig.deletions->isHeld("group_g1"));

        rig.push("message_deleted", "m2", "g1");
        QTRY_VERIFY(!state->containsMessage("m2"));
        QTRY_COMPARE(idsOf(rig.chat->stored()), (QStringList{"m1", "m3"}));
        QCOMPARE(removed.count(), 0);

        // Closed, with another group's screen open: the file is ours again.
        state->dispose();
        state.reset();
        auto other = rig.open("g2");
        other->initState();
        QTRY_VERIFY(rig.deletions->isHeld("group_g2"));
        QVERIFY(!rig.deletions->isHeld("group_g1"));
        rig.push("message_deleted", "m3", "g1");
        // Announced once the file lacks it; the file is in place a moment before.
        QTRY_COMPARE(removed.count(), 1);
        QCOMPARE(idsOf(rig.chat->stored()), QStringList{"m1"});
        other->dispose();
    }

    // A screen that opens the conversation while its deletions are gathered,
    // or while their rewrite of the file is under way, never shows them, and
    // what it saves meanwhile stays.
    void screenOpenedWhileDeletionsWait_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::newRow("gathered") << false;
        QTest::newRow("being written") << true;
    }
    void screenOpenedWhileDeletionsWait()
    {
        QFETCH(bool, writing);
        ChatRig chat;
        chat.writeFile({textMessage("m1", "2024-05-01T07:00:00.000Z"), textMessage("m2", "2024-05-01T07:10:00.000Z"),
                        textMessage("m3", "2024-05-01T07:20:00.000Z"), textMessage("m4", "2024-05-01T07:30:00.000Z")});
        ClosedChatDeletions deletions(*chat.socket, chat.storage);
        std::optional<HeldWrite> write;
        if (writing)
            write.emplace(chat.fileOf());
        QSignalSpy removed(&chat.storage, &LocalStorageService::chatMessagesRemoved);
        for (const char *id : {"m2", "m3"})
            Q_EMIT chat.socket->onChatMessage(QJsonObject{{"type", "message_deleted"}, {"data", deletion(id, "g1")}});
        if (write)
            QTRY_VERIFY(write->held());

        ChatScreenState::Services services = chat.stateServices();
        services.closedDeletions = &deletions;
        ChatScreenState state(ChatRig::conversation(), services);
        state.initState();
        QVERIFY(state.firstLoadDone());
        QCOMPARE(idsOf(state.messages()), (QStringList{"m1", "m4"}));
        // A sync answer reaches the screen, which stores it.
        state.handleChatEvent(QJsonObject{
            {"type", "sync_group_messages_response"},
            {"data", QJsonObject{{"messages", QJsonArray{serverRecord("m5", "2024-05-01T07:40:00Z")}}}}});
        QVERIFY(state.containsMessage("m5"));
        if (write)
            write->release();

        // Announced once the file lacks them.
        QTRY_COMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(1).toStringList(), (QStringList{"m2", "m3"}));
        QCOMPARE(idsOf(state.messages()), (QStringList{"m1", "m4", "m5"}));
        QCOMPARE(idsOf(chat.stored()), (QStringList{"m1", "m4", "m5"}));
        QCOMPARE(idsOf(chat.storage.loadChatMessages("group_g1")), (QStringList{"m1", "m4", "m5"}));
        state.dispose();
    }

    // Before the screen follows the chat stream, the stored file takes the
    // deletion and the screen folds it in.
    void deletionBeforeTheScreenSubscribes()
    {
        TimeScale::setScaleForTesting(1.0);
        ChatRig chat;
        chat.writeFile({textMessage("m1", "2024-05-01T07:00:00.000Z"), textMessage("m2", "2024-05-01T07:10:00.000Z")});
        ClosedChatDeletions deletions(*chat.socket, chat.storage);
        ChatScreenState::Services services = chat.stateServices();
        services.closedDeletions = &deletions;
        ChatScreenState state(ChatRig::conversation(), services);
        state.initState();
        QVERIFY(!deletions.isHeld("group_g1"));
        Q_EMIT chat.socket->onChatMessage(QJsonObject{{"type", "message_deleted"}, {"data", deletion("m2", "g1")}});
        QTRY_VERIFY(state.firstLoadDone());
        QTRY_VERIFY(!state.containsMessage("m2"));
        QCOMPARE(idsOf(chat.stored()), QStringList{"m1"});
        state.dispose();
    }
};

QTEST_MAIN(TestClosedChatDeletions)
#include "test_closed_chat_deletions.moc"
