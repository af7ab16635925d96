// A message deleted on this device only is not deleted at the server, which
// goes on listing it in every answer: it stays gone after a restart all the
// same.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUuid>
#include <QtTest>
#include <memory>

#include "chat/chat_actions.h"
#include "chat/chat_rig.h"
#include "chat/message_action_controller.h"
#include "l10n/app_localizations.h"
#include "net/api_client.h"
#include "platform/preferences_store.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/offline_sync_service.h"
#include "realtime/realtime_credentials.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "support/file_bytes.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {

// One run of the application over a home that outlives it: preferences,
// storage and connection of its own, as a new process has them.
struct Run
{
    TestServer &srv;
    PreferencesStore prefs;
    LocalStorageService storage;
    ApiClient http;
    QTcpServer reachable; // what the connection's network check reaches
    std::unique_ptr<WebSocketManager> manager;
    std::unique_ptr<WebSocketService> socket;

    Run(const QString &home, TestServer &server)
        : srv(server),
          prefs(home + QStringLiteral("/prefs.json")),
          storage(prefs, home + QStringLiteral("/root"))
    {
        reachable.listen(QHostAddress::LocalHost, 0);
        manager = std::make_unique<WebSocketManager>(WebSocketManager::Settings{
            srv.baseUrl(), {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
        socket = std::make_unique<WebSocketService>(manager.get(), RealtimeCredentials::fromPreferences(&prefs));
    }
    ~Run()
    {
        socket.reset();
        manager.reset();
    }

    QString token() { return prefs.getString(QStringLiteral("auth_token")).value_or(QString()); }
    QString deviceId()
    {
        const QString device = prefs.getString(QStringLiteral("server_device_data")).value_or(QString());
        return QJsonDocument::fromJson(device.toUtf8()).object().value("id").toString();
    }
    QString apiBase() const { return srv.baseUrl() + QStringLiteral("/api"); }

    // Registers with the server and stores the token and the device, as a
    // registration does; gives the device's own group.
    QString registerDevice()
    {
        const QJsonObject reply = srv.call("POST", "/api/device-auth/register",
                                           QJsonObject{{"deviceId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                       {"name", "本机"},
                                                       {"type", "Linux电脑"},
                                                       {"platform", "Linux"},
                                                       {"model", "PC"}})
                                      .toObject();
        prefs.setString("auth_token", reply.value("token").toString());
        prefs.setString("server_device_data",
                        QString::fromUtf8(QJsonDocument(reply.value("device").toObject()).toJson(QJsonDocument::Compact)));
        return reply.value("group").toObject().value("id").toString();
    }
    QString createGroup(const QString &name)
    {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(apiBase() + QStringLiteral("/device-auth/create-group"));
        ApiClient::setHeader(request.headers, "Authorization", "Bearer " + token().toUtf8());
        ApiClient::setHeader(request.headers, "Content-Type", "application/json");
        request.body = QJsonDocument(QJsonObject{{"groupName", name}}).toJson(QJsonDocument::Compact);
        const HttpResponse reply = QCoro::waitFor(http.send(request));
        return reply.jsonObject().value("group").toObject().value("id").toString();
    }
    bool connect() { return QCoro::waitFor(manager->initialize(deviceId(), token())); }

    std::unique_ptr<ChatScreenState> open(const QString &groupId)
    {
        ChatScreenState::Services s;
        s.socket = socket.get();
        s.connection = manager.get();
        s.storage = &storage;
        s.preferences = &prefs;
        s.serverBaseUrl = srv.baseUrl();
        s.http = &http;
        auto state = std::make_unique<ChatScreenState>(ChatRig::conversation(groupId), s);
        ChatActions::Screen screen;
        screen.confirm = [](QString, QString, QString, bool) -> QCoro::Task<bool> { co_return true; };
        state->actions()->setScreen(std::move(screen));
        return state;
    }
};

QJsonObject serverMessage(const QString &id, const QString &groupId, const QString &createdAt)
{
    return QJsonObject{{"id", id}, {"groupId", groupId}, {"sourceDeviceId", "dev_other"}, {"content", "text " + id},
                       {"createdAt", createdAt}};
}

// Within the start-up sync's window: minutes after an hour ago, as the server writes times.
QString minutesAfter(int minutes)
{
    static const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
    return base.addSecs(minutes * 60).toString(Qt::ISODateWithMs);
}

} // namespace

class TestDeviceDeletions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }
    void init() { TimeScale::setScaleForTesting(0.01); }

    // The server lists the message in its offline pull, its newest pages, an
    // older page and its sync answers; none of them brings it back after the
    // restart, in the list or in the file, while the other messages they
    // bring come in, also to another conversation, which is left as it was.
    void deletedHereStaysGoneAfterARestart()
    {
        TestServer srv;
        QVERIFY(srv.start());
        TempHome home;
        QString group;
        QString other;
        const QList<QJsonObject> stored{textMessage("gone", minutesAfter(0)), textMessage("m1", minutesAfter(10)),
                                        textMessage("m2", minutesAfter(20))};
        {
            Run first(home.path(), srv);
            group = first.registerDevice();
            other = first.createGroup("另一个群组");
            QVERIFY(!group.isEmpty() && !other.isEmpty());
            QVERIFY(first.storage.saveChatMessages("group_" + group, stored));
            QVERIFY(first.storage.saveChatMessages("group_" + other, {textMessage("b1", minutesAfter(0))}));

            auto state = first.open(group);
            QList<ChatNotice> notices;
            connect(state.get(), &ChatScreenState::noticeRequested, [&](const ChatNotice &n) { notices << n; });
            state->initState();
            QTRY_VERIFY(state->firstLoadDone());
            QCoro::waitFor(state->actions()->messages().deleteSingleMessage(*state->messageById("gone")));
            QVERIFY(!state->containsMessage("gone"));
            QCOMPARE(notices.last().text, AppLocalizations::of().messageDeleted());
            QVERIFY(srv.requests("/api/messages/gone", "DELETE").isEmpty());
            state->dispose();
        }
        const QJsonArray onServer{serverMessage("gone", group, minutesAfter(0)), serverMessage("m1", group, minutesAfter(10)),
                                  serverMessage("m2", group, minutesAfter(20)), serverMessage("m3", group, minutesAfter(30)),
                                  serverMessage("b1", other, minutesAfter(0)), serverMessage("b2", other, minutesAfter(40))};
        srv.call("POST", "/_control/sync/messages", QJsonObject{{"messages", onServer}});

        Run second(home.path(), srv);
        const QString conversation = "group_" + group;
        const QString otherFile = second.storage.getPermanentStoragePath() + "/chat_data/chat_group_" + other + ".json";
        QVERIFY(second.connect());
        // The start-up sync: the offline pull over REST, then the answers to
        // "sync_messages_since".
        OfflineSyncService offline(second.apiBase(), second.prefs, second.http);
        EnhancedSyncManager sync(EnhancedSyncManager::Services{&offline, &second.storage, second.manager.get(),
                                                               &second.prefs, &second.http, second.apiBase(), {}});
        QCoro::waitFor(sync.initialize());
        QVERIFY(QCoro::waitFor(sync.performAppStartupSync()).isSuccess);
        QCOMPARE(idsOf(second.storage.loadChatMessages(conversation)), (QStringList{"m1", "m2", "m3"}));
        QCOMPARE(idsOf(second.storage.loadChatMessages("group_" + other)), (QStringList{"b1", "b2"}));
        QVERIFY(!QFile::exists(second.storage.getPermanentStoragePath() + "/chat_data/deleted_group_" + other + ".ids"));
        const QByteArray otherBefore = fileBytes(otherFile);

        auto state = second.open(group);
        state->initState();
        QTRY_VERIFY(state->firstLoadDone());
        QCOMPARE(idsOf(state->messages()), (QStringList{"m1", "m2", "m3"}));
        QVERIFY(state->knownMessageIds().contains("gone"));
        QTRY_VERIFY(bool(state->chatMessageSubscription));

        QCoro::waitFor(state->syncLatestMessages());
        QCoro::waitFor(state->forceRefreshCurrentConversation());
        // An older page before m1 holds only the deleted message.
        QCoro::waitFor(state->loadMoreHistory());
        QVERIFY(!state->hasMoreHistory);
        // The screen follows the chat stream before this spy: an answer the
        // spy has seen has been merged.
        QSignalSpy answers(second.socket.get(), &WebSocketService::onChatMessage);
        const auto answered = [&answers](const QString &type) {
            for (const QList<QVariant> &args : std::as_const(answers))
                if (args.at(0).toJsonObject().value("type").toString() == type)
                    return true;
            return false;
        };
        state->requestOfflineMessageSync();
        state->requestMissedMessages();
        QTRY_VERIFY(answered("offline_messages") && answered("recent_messages") && answered("group_messages_synced"));

        QCOMPARE(idsOf(state->messages()), (QStringList{"m1", "m2", "m3"}));
        QCOMPARE(idsOf(second.storage.loadChatMessages(conversation)), (QStringList{"m1", "m2", "m3"}));
        QCOMPARE(fileBytes(otherFile), otherBefore);
        state->dispose();
    }
};

QTEST_MAIN(TestDeviceDeletions)
#include "test_device_deletions.moc"
