// Every REST call the services make, as the server receives it: method, path,
// query, exactly the application's headers, the body with its key order, and
// what the operation hands back.
#include <QtTest>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <functional>

#include "api/app_version_service.h"
#include "api/chat_service.h"
#include "api/device_auth_service.h"
#include "api/group_service.h"
#include "api/message_actions_service.h"
#include "config/app_config.h"
#include "net/network_optimization_service.h"
#include "rest_fixture.h"
#include "support/fake_clipboard.h"
#include "support/fake_url_opener.h"

namespace {
// What one row needs: the services on the test server and the ids it made.
struct Env {
    // The seven pointers are borrowed: they point at locals of eachCall and are filled there by
    // position, so their order here must match the braces that build the Env. A row may use them
    // only until eachCall returns.
    RestFixture *fx;
    DeviceAuthService *auth;
    GroupService *groups;
    ChatService *chat;
    MessageActionsService *actions;
    NetworkOptimizationService *probe;
    AppVersionService *versions;
    // These strings stay empty after the Env is built and are assigned one by one once both
    // devices, the first message and the upload file exist. A row that read one earlier would send
    // an empty id.
    QString token, uuid, serverId, groupId, otherId, otherGroupId, otherJoinCode, messageId, filePath;
};

// Rows are written as brace lists, so a field inserted in the middle shifts the meaning of every
// row. New fields belong at the end with a default, as with multipart.
struct Row {
    const char *name;
    // The outcome must be either a bool, which has to be true, or an object whose "success" is
    // true. Calls that return something else are folded into a bool inside the row, as rows 03 and
    // 09 do.
    std::function<QCoro::Task<QJsonValue>(Env &)> call;
    QString method;
    // A function and not a plain text, because the ids in most paths are known only after the
    // devices have registered for this row.
    std::function<QString(const Env &)> path;
    // Values are texts even for numbers, since a query string carries no types: a limit of 100 is
    // expected as "100". An empty object demands that the request had no query at all.
    QJsonObject query;
    // Expected headers, lower-case; "<token>", "<uuid>", "<server>" and
    // "<multipart>" stand for the values of the run.
    QList<std::pair<QString, QString>> headers;
    // Expected JSON body text, keys in order ("" for none); "<...>" as above.
    std::function<QString(const Env &)> body;
    // Switches the body check from JSON text to the form's fields and file. Rows that set it still
    // need a callable body, so they pass fixed("").
    bool multipart = false;
};

// Turns the markers of a row into this run's values, for example "/api/messages/<other>/file" into
// the path with the second device's id. A text without markers comes back unchanged. "<multipart>"
// is not handled here, because eachCall compares that header by its beginning.
QString fill(QString text, const Env &env)
{
    // The text was taken by value, so replacing in place leaves the table's own strings untouched
    // for the rows that follow.
    return text.replace(QStringLiteral("<token>"), env.token)
        .replace(QStringLiteral("<uuid>"), env.uuid)
        .replace(QStringLiteral("<server>"), env.serverId)
        .replace(QStringLiteral("<group>"), env.groupId)
        .replace(QStringLiteral("<other>"), env.otherId)
        .replace(QStringLiteral("<message>"), env.messageId);
}

// Keeps the pointer and not a copy of the characters. The table lives until the program ends, so
// the argument has to be a string literal or something that lasts as long.
auto fixed(const char *text)
{
    // The markers are filled in when the row runs, not when the table is built, so one table
    // serves rows with different ids.
    return [text](const Env &env) { return fill(QString::fromUtf8(text), env); };
}

// Gives services with different result types one common type for the table. T must convert to
// QJsonValue, which bool and QJsonObject do; other results need a coroutine of their own in the
// row.
template <typename T>
QCoro::Task<QJsonValue> toValue(QCoro::Task<T> task)
{
    // The task is a by-value parameter and so lives in this coroutine's frame until it has
    // finished. An exception raised by the service passes through to the caller's await.
    const T value = co_await std::move(task);
    co_return QJsonValue(value);
}

// Used where a request has no body. The header comparison is exact, so a content type sent along
// with these calls would fail the row.
const QList<std::pair<QString, QString>> kBearer = {{"authorization", "Bearer <token>"}};
// The device service's calls with a JSON type carry no device id header, unlike the two sets
// below.
const QList<std::pair<QString, QString>> kBearerJson = {{"authorization", "Bearer <token>"},
                                                        {"content-type", "application/json"}};
// The group service names the device by its own derived id, "<uuid>", while the chat set below
// uses the id the server assigned. Swapping the two would still look plausible but fails the
// comparison.
const QList<std::pair<QString, QString>> kGroupSet = {
    {"authorization", "Bearer <token>"}, {"x-device-id", "<uuid>"}, {"content-type", "application/json"}};
// "<server>" is the id from the registration reply, so this set depends on the stored device
// record and not on the machine.
const QList<std::pair<QString, QString>> kChatSet = {
    {"authorization", "Bearer <token>"}, {"x-device-id", "<server>"}, {"content-type", "application/json"}};
// The boundary after "multipart/form-data" is not known in advance, hence a marker that eachCall
// checks by prefix.
const QList<std::pair<QString, QString>> kUploadSet = {
    {"authorization", "Bearer <token>"}, {"x-device-id", "<server>"}, {"content-type", "<multipart>"}};

// Both the data function and the test body go through this table by index, so they must see the
// same rows in the same order.
const QList<Row> &rows()
{
    // Built on the first call and kept. The lambdas capture nothing and get the Env as an
    // argument, which is what lets rows outlive the locals of any single run.
    static const QList<Row> table = {
        {"01 health check", [](Env &e) { return toValue(e.auth->testNetworkConnection()); }, "GET",
         fixed("/api/health"), {}, {{"content-type", "application/json"}}, fixed("")},
        {"02 origin health", [](Env &e) { return toValue(e.probe->checkHttpConnectivity()); }, "GET",
         fixed("/health"), {}, {{"user-agent", "Parvela/1.0"}}, fixed("")},
        {"03 version check",
         [](Env &e) -> QCoro::Task<QJsonValue> {
             // The result is a struct, so the row reduces it to one bool: the version must be the
             // configured 1.1.0 and no update may be asked for. The Env is held by reference
             // across the wait, which works because eachCall waits for the task before leaving.
             const VersionCheckResult r = co_await e.versions->checkForUpdate();
             co_return QJsonValue(r.currentVersion == QLatin1String("1.1.0") && !r.needsUpdate);
         },
         "GET", fixed("/api/app/version-check"),
         QJsonObject{{"platform", "linux"}, {"current_version", "1.1.0"}, {"current_build", "1"}},
         {{"content-type", "application/json"}, {"user-agent", "Parvela/1.1.0"}}, fixed("")},
        {"04 register", [](Env &e) { return toValue(e.auth->registerDevice()); }, "POST",
         fixed("/api/device-auth/register"), {}, {{"content-type", "application/json"}, {"accept-language", "en"}},
         fixed("{\"deviceId\":\"<uuid>\",\"name\":\"test-host\",\"type\":\"Linux电脑\",\"platform\":\"Linux 6.1.0-test\","
               "\"model\":\"Test Model 1\",\"language\":\"en\"}")},
        {"05 profile", [](Env &e) { return toValue(e.auth->getProfile()); }, "GET",
         fixed("/api/device-auth/profile"), {}, kBearer, fixed("")},
        {"06 group devices", [](Env &e) { return toValue(e.auth->getGroupDevices(e.groupId)); }, "GET",
         fixed("/api/device-auth/group-devices/<group>"), {}, kBearer, fixed("")},
        {"07 leave through the device service", [](Env &e) { return toValue(e.auth->leaveGroup(e.otherGroupId)); },
         "POST", fixed("/api/device-auth/leave-group"), {}, kBearerJson,
         [](const Env &e) { return QStringLiteral("{\"groupId\":\"%1\"}").arg(e.otherGroupId); }},
        {"08 leave through the group service", [](Env &e) { return toValue(e.groups->leaveGroup(e.otherGroupId)); },
         "POST", fixed("/api/device-auth/leave-group"), {}, kGroupSet,
         [](const Env &e) { return QStringLiteral("{\"groupId\":\"%1\"}").arg(e.otherGroupId); }},
        {"09 id migration",
         [](Env &e) -> QCoro::Task<QJsonValue> {
             // Nothing is returned that could be compared, so success is read from the console
             // line. The expected body stops right after the opening quote of "timestamp", since
             // the time differs with each run; that is enough because eachCall looks for the body
             // as a piece of the record and not as the whole text.
             co_await e.auth->notifyServerDeviceIdMigration(QStringLiteral("ios_a"), QStringLiteral("ios_b"));
             co_return QJsonValue(e.fx->consoleContains(QStringLiteral("✅ 服务器设备ID迁移成功")));
         },
         "POST", fixed("/api/device-auth/migrate-device-id"), {}, kBearerJson,
         fixed("{\"oldDeviceId\":\"ios_a\",\"newDeviceId\":\"ios_b\",\"migrationReason\":\"iOS设备信息变化\","
               "\"timestamp\":\"")},
        {"10 logout", [](Env &e) { return toValue(e.auth->logout()); }, "POST", fixed("/api/device-auth/logout"), {},
         kBearerJson, fixed("")},
        {"11 groups", [](Env &e) { return toValue(e.groups->getGroups()); }, "GET", fixed("/api/device-auth/groups"),
         {}, kGroupSet, fixed("")},
        {"12 create group", [](Env &e) { return toValue(e.groups->createGroup(QStringLiteral("新群组"))); }, "POST",
         fixed("/api/device-auth/create-group"), {}, kGroupSet, fixed("{\"groupName\":\"新群组\"}")},
        {"13 join group",
         [](Env &e) {
             // The argument is a JSON text with a type, a join code and a group id. The expected
             // body below holds just the code and the id, so the service has to unpack the text
             // and drop the type.
             return toValue(e.groups->joinGroup(QStringLiteral("{\"type\":\"parvela_group_join\",\"joinCode\":\"%1\","
                                                               "\"groupId\":\"%2\"}")
                                                    .arg(e.otherJoinCode, e.otherGroupId)));
         },
         "POST", fixed("/api/device-auth/join-group"), {}, kGroupSet,
         [](const Env &e) {
             // Built with arg and not with fixed, because fill knows no marker for the other
             // group's id or join code.
             return QStringLiteral("{\"joinCode\":\"%1\",\"groupId\":\"%2\"}").arg(e.otherJoinCode, e.otherGroupId);
         }},
        {"14 group details", [](Env &e) { return toValue(e.groups->getGroupDetails(e.groupId)); }, "GET",
         fixed("/api/device-auth/groups/<group>"), {}, kGroupSet, fixed("")},
        {"15 group members", [](Env &e) { return toValue(e.groups->getGroupMembers(e.groupId)); }, "GET",
         fixed("/api/device-auth/groups/<group>/devices"), {}, kGroupSet, fixed("")},
        {"16 rename group", [](Env &e) { return toValue(e.groups->renameGroup(e.groupId, QStringLiteral(" 家 "))); },
         "PUT", fixed("/api/device-auth/rename-group"), {}, kGroupSet,
         fixed("{\"groupId\":\"<group>\",\"newName\":\"家\"}")},
        {"17 rename device", [](Env &e) { return toValue(e.groups->renameDevice(QStringLiteral("书房"))); }, "PUT",
         fixed("/api/device-auth/rename-device"), {}, kGroupSet, fixed("{\"newName\":\"书房\"}")},
        {"18 remove device", [](Env &e) { return toValue(e.groups->removeDevice(e.groupId, e.otherId)); }, "DELETE",
         fixed("/api/device-auth/remove-device"), {}, kGroupSet,
         fixed("{\"groupId\":\"<group>\",\"targetDeviceId\":\"<other>\"}")},
        {"19 text to a device", [](Env &e) { return toValue(e.chat->sendPrivateMessage(QStringLiteral("你好"), e.otherId)); },
         "POST", fixed("/api/messages/<other>/text"), {}, kChatSet, fixed("{\"content\":\"你好\"}")},
        {"20 text to a group", [](Env &e) { return toValue(e.chat->sendGroupMessage(QStringLiteral("hi"), e.groupId)); },
         "POST", fixed("/api/messages/group/<group>/text"), {}, kChatSet, fixed("{\"content\":\"hi\"}")},
        {"22 file to a device",
         [](Env &e) {
             // The display name differs on purpose from the file's name on disk. The two travel in
             // different places of the form, and equal names would hide a mix-up.
             return toValue(e.chat->sendPrivateFile(e.filePath, QStringLiteral("显示名.txt"), QStringLiteral("document"),
                                                    e.otherId));
         },
         "POST", fixed("/api/messages/<other>/file"), {}, kUploadSet, fixed(""), true},
        {"23 file to a group",
         [](Env &e) {
             return toValue(e.chat->sendGroupFile(e.filePath, QStringLiteral("显示名.txt"), QStringLiteral("document"),
                                                  e.groupId));
         },
         "POST", fixed("/api/messages/group/<group>/file"), {}, kUploadSet, fixed(""), true},
        {"25 device history",
         [](Env &e) {
             // The timestamp contains a plus sign, which a query decoder may turn into a space if
             // it is not escaped. The expected query has the same text, so the row fails unless
             // the plus arrives as a plus.
             return toValue(e.chat->getPrivateMessages(e.otherId, 100, QStringLiteral("2030-01-01T00:00:00.000+08:00")));
         },
         "GET", fixed("/api/messages/<other>"), QJsonObject{{"limit", "100"}, {"before", "2030-01-01T00:00:00.000+08:00"}},
         kChatSet, fixed("")},
        {"26 group history", [](Env &e) { return toValue(e.chat->getGroupMessages(e.groupId, 200)); }, "GET",
         fixed("/api/messages/group/<group>"), QJsonObject{{"limit", "200"}}, kChatSet, fixed("")},
        {"30 memory flag", [](Env &e) { return toValue(e.chat->toggleMessageMemory(e.messageId, true)); }, "POST",
         fixed("/api/messages/<message>/memory"), {}, kChatSet, fixed("{\"isMemory\":true}")},
        {"31 memory list", [](Env &e) { return toValue(e.chat->getMemoryMessages(e.groupId, e.serverId, 500)); }, "GET",
         fixed("/api/messages/memory"),
         QJsonObject{{"limit", "500"}, {"offset", "0"}, {"groupId", "<group>"}, {"deviceId", "<server>"}}, kChatSet,
         fixed("")},
        {"32 memory order", [](Env &e) { return toValue(e.chat->updateMemoryOrder(e.messageId, 3)); }, "PATCH",
         fixed("/api/messages/<message>/memory-order"), {}, kChatSet, fixed("{\"memoryOrder\":3}")},
        {"33 delete", [](Env &e) { return toValue(e.actions->deleteMessage(e.messageId)); }, "DELETE",
         fixed("/api/messages/<message>"), QJsonObject{{"force", "false"}},
         {{"content-type", "application/json"}, {"authorization", "Bearer <token>"}}, fixed("")},
        {"34 revoke", [](Env &e) { return toValue(e.actions->revokeMessage(e.messageId)); }, "POST",
         fixed("/api/messages/<message>/revoke"), {},
         {{"content-type", "application/json"}, {"authorization", "Bearer <token>"}}, fixed("{}")},
        {"35 batch delete",
         [](Env &e) { return toValue(e.actions->batchDeleteMessages({e.messageId}, QStringLiteral("批量删除"))); },
         "POST", fixed("/api/messages/batch/delete"), {},
         {{"content-type", "application/json"}, {"authorization", "Bearer <token>"}},
         fixed("{\"messageIds\":[\"<message>\"],\"reason\":\"批量删除\"}")},
    };
    return table;
}
} // namespace

class TestCallTable : public QObject
{
    Q_OBJECT
    RestFixture fx;

private Q_SLOTS:
    // Qt Test runs this before each data row, so no row sees the groups, messages or requests of
    // the one before it.
    void init() { fx.reset(); }

    // The column holds an index and not the Row itself, which would have to be registered as a
    // meta type to travel through QFETCH.
    void eachCall_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < rows().size(); ++i)
            QTest::newRow(rows().at(i).name) << i;
    }

    // Sets up two devices and a message, runs the row's call, picks its request out of the
    // server's record and compares result, query, headers and body in that order. The first
    // mismatch ends the row.
    void eachCall()
    {
        QFETCH(int, row);
        const Row &r = rows().at(row);
        const AppConfig config = AppConfig::defaults();
        // The group service is given this object, so it has to be declared first; locals are
        // destroyed in reverse order, which leaves it alive for as long as its user.
        DeviceAuthService auth(fx.apiBase(), *fx.preferences, fx.platform, fx.http);
        GroupService groups(fx.apiBase(), auth, *fx.preferences, fx.http);
        ChatService chat(fx.apiBase(), *fx.preferences, fx.http);
        FakeClipboard clipboard;
        // Message actions and the probe start from the origin, the other services from the API
        // base. The expected paths show the difference: the probe asks "/health", the device
        // service "/api/health".
        MessageActionsService actions(&clipboard, *fx.preferences, fx.origin());
        NetworkOptimizationService probe({fx.origin(), config.reachabilityTargets}, fx.http);
        FakeUrlOpener opener;
        AppVersionService versions({fx.apiBase(), config.appVersion, config.buildNumber, config.defaultStorePageUrl},
                                   fx.http, fx.platform, opener);
        Env env{&fx, &auth, &groups, &chat, &actions, &probe, &versions};
        // Derived through the service's own static function from "linux_" and the fixture's
        // machine id, so the test does not repeat how the id is formed, just that the headers and
        // the registration body carry it.
        env.uuid = DeviceAuthService::deviceIdFor(QStringLiteral("linux_") + fx.platform.facts.machineId);

        // This device, another one that joins this device's group, and one message.
        const QJsonObject me = fx.loginLocally(env.uuid);
        env.token = me.value("token").toString();
        env.serverId = me.value("device").toObject().value("id").toString();
        env.groupId = me.value("group").toObject().value("id").toString();
        // Its registration also creates a group of its own, whose id and join code serve rows 07,
        // 08 and 13.
        const QJsonObject other = fx.registerAtServer(QStringLiteral("other-uuid"));
        env.otherId = other.value("device").toObject().value("id").toString();
        env.otherGroupId = other.value("group").toObject().value("id").toString();
        env.otherJoinCode = other.value("group").toObject().value("joinCode").toString();
        // A store of its own keeps the second device's token apart. Writing it into the fixture's
        // preferences would replace this device's login.
        PreferencesStore otherPreferences(fx.home->path() + QStringLiteral("/other.json"));
        otherPreferences.setString(QStringLiteral("auth_token"), other.value("token").toString());
        GroupService otherGroups(fx.apiBase(), auth, otherPreferences, fx.http);
        // Row 18 later removes this device from the group, so it has to be a member by then.
        await(otherGroups.joinGroup(me.value("group").toObject().value("joinCode").toString()));
        // Rows 07 and 08 leave the other group and therefore need to be in it first; row 13 tests
        // the joining itself and must start outside. The choice hangs on the first two characters
        // of the name, so renumbering those rows means changing this line. A bare join code is
        // passed here, the JSON form in row 13.
        if (QByteArray(r.name).startsWith("07") || QByteArray(r.name).startsWith("08"))
            await(groups.joinGroup(env.otherJoinCode));
        env.messageId = await(chat.sendGroupMessage(QStringLiteral("first"), env.groupId)).value("id").toString();
        QTemporaryDir dir;
        // The name has characters outside ASCII to exercise the form's file name, and the .bin
        // ending goes with the application/octet-stream type expected further down.
        env.filePath = dir.path() + QStringLiteral("/本地文件.bin");
        {
            // The inner block closes the file before the upload, so the buffered bytes are on disk
            // when the service reads them.
            QFile file(env.filePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Line ends and a line that looks like a boundary would cut the content short if the
            // form were split carelessly.
            file.write(QByteArray("payload\r\n--not-a-boundary\r\n"));
        }

        const QJsonValue result = await(r.call(env));
        const QString path = r.path(env);
        // The setup may have used the same path, so the loop keeps the last request with the right
        // method. In row 20 the message "first" was posted to the same path; the later "hi"
        // replaces it.
        const QJsonArray matching = fx.requests(path);
        QJsonObject request;
        for (const QJsonValue &v : matching) {
            if (v.toObject().value("method").toString() == r.method)
                request = v.toObject();
        }
        QVERIFY2(!request.isEmpty(), qPrintable(QStringLiteral("no %1 %2").arg(r.method, path)));

        // The returned value: a true check, or a reply with success.
        if (result.isBool())
            QVERIFY(result.toBool());
        else
            QCOMPARE(result.toObject().value("success").toBool(), true);

        // The markers in the expected values are filled first, so row 31 compares real ids for
        // "groupId" and "deviceId". Whole objects are compared, so an extra parameter fails too.
        QJsonObject query;
        for (auto it = r.query.begin(); it != r.query.end(); ++it)
            query.insert(it.key(), fill(it.value().toString(), env));
        QCOMPARE(request.value("query").toObject(), query);

        // The names go to the fixture as well, which then returns the headers to compare with
        // them.
        QStringList named;
        for (const auto &[name, value] : r.headers)
            named << name;
        const QJsonObject headers = RestFixture::ownHeaders(request, named);
        // A QJsonObject lists its keys sorted, while rows name headers in any order: row 33 has
        // content-type before authorization. Sorting a copy makes the lists comparable, and a
        // missing or additional name fails.
        QCOMPARE(QStringList(headers.keys()), [&] { QStringList s = named; s.sort(); return s; }());
        for (const auto &[name, value] : r.headers) {
            const QString got = headers.value(name).toString();
            if (value == QLatin1String("<multipart>"))
                QVERIFY2(got.startsWith(QLatin1String("multipart/form-data; boundary=")), qPrintable(got));
            else
                QCOMPARE(got, fill(value, env));
        }

        // Three cases follow: a form, no body at all, or a JSON text. The last is searched for in
        // the raw record because parsing it would sort the keys and lose their order.
        const QString body = r.body(env);
        if (r.multipart) {
            const QJsonObject fields = request.value("body").toObject();
            QCOMPARE(fields.value("fileName").toString(), QStringLiteral("显示名.txt"));
            QCOMPARE(fields.value("fileType").toString(), QStringLiteral("document"));
            // The form's file part must carry the name on disk, while the display name was found
            // in the field "fileName" above.
            const QJsonObject file = request.value("files").toArray().first().toObject();
            QCOMPARE(file.value("field").toString(), QStringLiteral("file"));
            QCOMPARE(file.value("name").toString(), QStringLiteral("本地文件.bin"));
            QCOMPARE(file.value("mimetype").toString(), QStringLiteral("application/octet-stream"));
            // The server's copy is opened by its path, so the test relies on the server writing to
            // the same file system.
            QFile stored(file.value("path").toString());
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(stored.readAll(), QByteArray("payload\r\n--not-a-boundary\r\n"));
        } else if (body.isEmpty()) {
            // A request without a body may leave the length out or state 0; row 10 is such a case,
            // a POST with a JSON type and nothing in it.
            const QString length = request.value("headers").toObject().value("content-length").toString();
            QVERIFY2(length.isEmpty() || length == QLatin1String("0"), qPrintable(length));
        } else {
            // The key order survives in the record's own text.
            QVERIFY2(fx.rawRecord().contains(("\"body\":" + body).toUtf8()), qPrintable(body));
        }
    }
};

// Runs the tests on a core application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCallTable)
#include "test_call_table.moc"
