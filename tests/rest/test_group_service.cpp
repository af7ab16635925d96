// The group service: each endpoint's console lines and raised texts, the
// texts by status, the join input, the rename checks, the 30 s limit, and the
// local device UUID in every request.
#include <QtTest>

#include <functional>

#include "api/device_auth_service.h"
#include "api/group_service.h"
#include "rest_fixture.h"
#include "utils/time_scale.h"

namespace {

// What the header step logs; the device id it names is the test's own.
const QString kHeaderLine = QStringLiteral("🔧 认证头部信息: <device>");

// One endpoint answered one way: the console lines from the header step on,
// and the text raised ("<no error>" when it succeeds).
struct ConsoleCase {
    // Becomes the data row's name in the test output, so it should be unique within the table.
    const char *name;
    // Takes the service as a parameter because the table is built once, while init() makes a new
    // GroupService before a row runs.
    std::function<QCoro::Task<QJsonObject>(GroupService &)> call;
    // The scripted answer; no method: nothing is asked.
    const char *method;
    // Path, status and reply are used only when method is set; rows that ask nothing leave them
    // null or zero.
    const char *path;
    int status;
    const char *reply;
    // Compared as a whole list, so an extra, missing or reordered line fails. An empty list means
    // the call logs nothing at all.
    QStringList lines;
    // The bare text, without the "Exception: " that the service puts before it in its console
    // lines.
    QString raised;
    // Last and defaulted, so that just the rows that run without a login need to spell it out.
    bool token = true;
};

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Returns a reference to a function-local static, so the table is built on first use and a
// ConsoleCase taken from it stays valid across test functions.
const QList<ConsoleCase> &consoleCases()
{
    const auto groupsCall = [](GroupService &g) { return g.getGroups(); };
    const auto create = [](GroupService &g) { return g.createGroup(QStringLiteral("n")); };
    const auto join = [](GroupService &g) { return g.joinGroup(QStringLiteral("ABCD1234")); };
    const auto leave = [](GroupService &g) { return g.leaveGroup(QStringLiteral("g")); };
    const auto details = [](GroupService &g) { return g.getGroupDetails(QStringLiteral("g")); };
    const auto members = [](GroupService &g) { return g.getGroupMembers(QStringLiteral("g")); };
    // The blanks around the name are deliberate: the expected request lines hold the trimmed name,
    // so the rows also check that trimming happens before sending.
    const auto renameGroup = [](GroupService &g) { return g.renameGroup(QStringLiteral("g"), QStringLiteral(" 新 ")); };
    const auto renameDevice = [](GroupService &g) { return g.renameDevice(QStringLiteral("书房")); };
    const auto remove = [](GroupService &g) { return g.removeDevice(QStringLiteral("g"), QStringLiteral("d")); };
    // Must equal what raisedBy returns when nothing is thrown, since both are compared as plain
    // text.
    const QString ok = QStringLiteral("<no error>");
    // The rows fix differences between endpoints that look alike. Creating a group accepts 201 but
    // treats 200 as a failure that quotes the body. Leaving and renaming a group log two lines for
    // a bad status, one with the code and one for the exception, where the others log one.
    // getGroups logs nothing beyond the header step, even when it fails.
    static const QList<ConsoleCase> table = {
        {"groups 200", groupsCall, "GET", "/api/device-auth/groups", 200, "{\"success\":true}", {kHeaderLine}, ok},
        {"groups 500", groupsCall, "GET", "/api/device-auth/groups", 500, "e", {kHeaderLine},
         text("获取群组列表失败: e")},
        {"groups without token", groupsCall, nullptr, nullptr, 0, nullptr, {}, text("未找到认证令牌，请重新登录"), false},
        {"create 201", create, "POST", "/api/device-auth/create-group", 201, "{\"success\":true}",
         {kHeaderLine, text("创建群组请求: {\"groupName\":\"n\"}"), text("创建群组响应状态码: 201"),
          text("创建群组响应内容: {\"success\":true}")},
         ok},
        {"create 200", create, "POST", "/api/device-auth/create-group", 200, "{\"success\":true}",
         {kHeaderLine, text("创建群组请求: {\"groupName\":\"n\"}"), text("创建群组响应状态码: 200"),
          text("创建群组响应内容: {\"success\":true}"), text("创建群组失败: Exception: 创建群组失败: {\"success\":true}")},
         text("创建群组失败: {\"success\":true}")},
        {"create without token", create, nullptr, nullptr, 0, nullptr,
         {text("创建群组失败: Exception: 未找到认证令牌，请重新登录")}, text("未找到认证令牌，请重新登录"), false},
        {"join 200", join, "POST", "/api/device-auth/join-group", 200, "{\"success\":true}",
         {kHeaderLine, text("joinCode不是JSON格式，直接使用: ABCD1234"), text("加入群组请求: {\"joinCode\":\"ABCD1234\"}"),
          text("加入群组响应状态码: 200"), text("加入群组响应内容: {\"success\":true}")},
         ok},
        {"join 200 without success", join, "POST", "/api/device-auth/join-group", 200,
         "{\"success\":false,\"message\":\"过期\"}",
         {kHeaderLine, text("joinCode不是JSON格式，直接使用: ABCD1234"), text("加入群组请求: {\"joinCode\":\"ABCD1234\"}"),
          text("加入群组响应状态码: 200"), text("加入群组响应内容: {\"success\":false,\"message\":\"过期\"}"),
          text("加入群组失败: Exception: 过期")},
         text("过期")},
        {"join 404", join, "POST", "/api/device-auth/join-group", 404, "nf",
         {kHeaderLine, text("joinCode不是JSON格式，直接使用: ABCD1234"), text("加入群组请求: {\"joinCode\":\"ABCD1234\"}"),
          text("加入群组响应状态码: 404"), text("加入群组响应内容: nf"), text("加入群组失败: Exception: 群组不存在或邀请码无效")},
         text("群组不存在或邀请码无效")},
        {"leave 200", leave, "POST", "/api/device-auth/leave-group", 200, "{\"success\":true}",
         {kHeaderLine, text("退出群组请求: {\"groupId\":\"g\"}"), text("退出群组响应状态码: 200"),
          text("退出群组响应内容: {\"success\":true}")},
         ok},
        {"leave 403", leave, "POST", "/api/device-auth/leave-group", 403, "{\"message\":\"不行\"}",
         {kHeaderLine, text("退出群组请求: {\"groupId\":\"g\"}"), text("退出群组响应状态码: 403"),
          text("退出群组响应内容: {\"message\":\"不行\"}"), text("❌ 退出群组失败: 不行 (状态码: 403)"),
          text("❌ 退出群组异常: Exception: 不行")},
         text("不行")},
        {"details 200", details, "GET", "/api/device-auth/groups/g", 200, "{\"success\":true}",
         {kHeaderLine, text("获取群组详情响应状态码: 200"), text("获取群组详情响应内容: {\"success\":true}")}, ok},
        {"details 500", details, "GET", "/api/device-auth/groups/g", 500, "e",
         {kHeaderLine, text("获取群组详情响应状态码: 500"), text("获取群组详情响应内容: e"),
          text("获取群组详情失败: Exception: 获取群组详情失败: e")},
         text("获取群组详情失败: e")},
        {"members 200", members, "GET", "/api/device-auth/groups/g/devices", 200, "{\"success\":true}",
         {kHeaderLine, text("获取群组成员响应状态码: 200"), text("获取群组成员响应内容: {\"success\":true}")}, ok},
        {"members 500", members, "GET", "/api/device-auth/groups/g/devices", 500, "e",
         {kHeaderLine, text("获取群组成员响应状态码: 500"), text("获取群组成员响应内容: e"),
          text("获取群组成员失败: Exception: 获取群组成员失败: e")},
         text("获取群组成员失败: e")},
        {"rename group 200", renameGroup, "PUT", "/api/device-auth/rename-group", 200,
         "{\"success\":true,\"oldName\":\"旧\",\"group\":{\"name\":\"新\"}}",
         {kHeaderLine, text("🔧 群组重命名请求: {\"groupId\":\"g\",\"newName\":\"新\"}"),
          text("🔧 群组重命名响应状态码: 200"),
          text("🔧 群组重命名响应内容: {\"success\":true,\"oldName\":\"旧\",\"group\":{\"name\":\"新\"}}"),
          text("✅ 群组重命名成功: 旧 → 新")},
         ok},
        {"rename group 200 without success", renameGroup, "PUT", "/api/device-auth/rename-group", 200,
         "{\"success\":false}",
         {kHeaderLine, text("🔧 群组重命名请求: {\"groupId\":\"g\",\"newName\":\"新\"}"),
          text("🔧 群组重命名响应状态码: 200"), text("🔧 群组重命名响应内容: {\"success\":false}"),
          text("❌ 群组重命名异常: Exception: 群组重命名失败")},
         text("群组重命名失败")},
        {"rename group 404", renameGroup, "PUT", "/api/device-auth/rename-group", 404, "x",
         {kHeaderLine, text("🔧 群组重命名请求: {\"groupId\":\"g\",\"newName\":\"新\"}"),
          text("🔧 群组重命名响应状态码: 404"), text("🔧 群组重命名响应内容: x"),
          text("❌ 群组重命名失败: 群组不存在 (状态码: 404)"), text("❌ 群组重命名异常: Exception: 群组不存在")},
         text("群组不存在")},
        {"rename group without id", [](GroupService &g) { return g.renameGroup(QString(), QStringLiteral("新")); },
         nullptr, nullptr, 0, nullptr, {text("❌ 群组重命名异常: Exception: 群组ID不能为空")}, text("群组ID不能为空")},
        {"rename device 200", renameDevice, "PUT", "/api/device-auth/rename-device", 200, "{\"success\":true}",
         {kHeaderLine, text("设备重命名请求: {\"newName\":\"书房\"}"), text("设备重命名响应状态码: 200"),
          text("设备重命名响应内容: {\"success\":true}")},
         ok},
        {"rename device 500", renameDevice, "PUT", "/api/device-auth/rename-device", 500, "e",
         {kHeaderLine, text("设备重命名请求: {\"newName\":\"书房\"}"), text("设备重命名响应状态码: 500"),
          text("设备重命名响应内容: e"), text("设备重命名失败: Exception: 设备重命名失败: e")},
         text("设备重命名失败: e")},
        {"remove device 200", remove, "DELETE", "/api/device-auth/remove-device", 200, "{\"success\":true}",
         {kHeaderLine, text("移除设备请求: {\"groupId\":\"g\",\"targetDeviceId\":\"d\"}"),
          text("移除设备响应状态码: 200"), text("移除设备响应内容: {\"success\":true}")},
         ok},
        {"remove device 500", remove, "DELETE", "/api/device-auth/remove-device", 500, "e",
         {kHeaderLine, text("移除设备请求: {\"groupId\":\"g\",\"targetDeviceId\":\"d\"}"),
          text("移除设备响应状态码: 500"), text("移除设备响应内容: e"), text("移除设备失败: Exception: 移除设备失败: e")},
         text("移除设备失败: e")},
    };
    return table;
}

// The group service's own lines: from its header step on (the device
// service logs before it), or all of them when it never got that far.
QStringList groupLines(const QStringList &console)
{
    // Matched by prefix, because the rest of the real line names a device ID that depends on the
    // fixture.
    const auto header = std::find_if(console.begin(), console.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("🔧 认证头部信息: "));
    });
    // This is the path of the rows that fail before the header step, such as "create without
    // token", whose single failure line is then compared as it is.
    if (header == console.end())
        return console;
    QStringList lines(header, console.end());
    // Swaps the line with the real device ID for the fixed placeholder, so that the table can list
    // it as a constant. The copy is changed, not the fixture's console.
    lines.first() = kHeaderLine;
    return lines;
}

} // namespace

// Runs GroupService on top of a real DeviceAuthService, with the fixture's server either scripted
// for one route or left to answer by its own rules. Tests start logged in; those about a missing
// token remove it themselves. raisedBy turns an exception into its text, so most checks compare
// strings, and the tests that need the error kind catch HttpError instead.
class TestGroupService : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // Declared before groups, which is built over it, so that on destruction groups goes first.
    std::unique_ptr<DeviceAuthService> auth;
    std::unique_ptr<GroupService> groups;

    // Scripts a reply by its exact bytes, which lets a test send a body that is not JSON.
    void script(const QString &method, const QString &path, int status, const QString &raw)
    {
        QJsonObject s{{"method", method}, {"path", path}, {"status", status}};
        // A null string leaves the body out of the script, while an empty but non-null string
        // would still be scripted as an empty body.
        if (!raw.isNull())
            s.insert("raw", raw);
        fx.server.script(s);
    }

private Q_SLOTS:
    void init()
    {
        fx.reset();
        // The order matters: the service takes the preferences of the freshly reset fixture, and
        // GroupService in turn needs this object to exist.
        auth = std::make_unique<DeviceAuthService>(fx.apiBase(), *fx.preferences, fx.platform, fx.http);
        groups = std::make_unique<GroupService>(fx.apiBase(), *auth, *fx.preferences, fx.http);
        // Puts a token in place, without which the service refuses before sending anything.
        fx.loginLocally();
    }
    // The scale is global, so it is restored here, where it also runs after a test that failed
    // halfway.
    void cleanup() { TimeScale::setScaleForTesting(1.0); }

    void consoleAndErrors_data()
    {
        // The column carries an index instead of the case itself, because a QtTest column needs a
        // type known to the meta-type system and ConsoleCase is not declared as one.
        QTest::addColumn<int>("row");
        for (int i = 0; i < consoleCases().size(); ++i)
            QTest::newRow(consoleCases().at(i).name) << i;
    }

    // Every line in its order and the exact text raised, success and failure.
    void consoleAndErrors()
    {
        QFETCH(int, row);
        const ConsoleCase &c = consoleCases().at(row);
        if (c.method)
            script(QString::fromLatin1(c.method), QString::fromLatin1(c.path), c.status, QString::fromUtf8(c.reply));
        // Removed after init() has logged in, so the service finds no token when it builds its
        // headers.
        if (!c.token)
            fx.preferences->remove(QStringLiteral("auth_token"));
        // Taken as a baseline so that requests made during the setup do not count.
        const qsizetype before = fx.requests().size();
        // Drops what the login logged, leaving the output of this call.
        fx.console.clear();
        QCOMPARE(raisedBy(c.call(*groups)), c.raised);
        QCOMPARE(groupLines(fx.console), c.lines);
        // One request for a scripted row also shows that an error status is not retried; a row
        // without a method must send nothing.
        QCOMPARE(fx.requests().size(), before + (c.method ? 1 : 0));
    }

    void statusTexts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // Columns are status, join, leave and rename. The operations know different codes: 410 has
        // its own text just for leaving, 429 just for joining, and 409 for both of these but not
        // for renaming. A code without its own text falls back to one that contains the number,
        // such as "服务器错误: 502" for joining.
        const QList<std::tuple<int, const char *, const char *, const char *>> table = {
            {400, "请求参数错误", "群组ID无效或请求参数错误", "群组ID或名称无效"},
            {401, "登录已过期，请重新登录", "登录已过期，请重新登录", "登录已过期，请重新登录"},
            {403, "权限不足，只有群组成员才能生成邀请码", "您无权退出此群组", "您不在此群组中，无法重命名群组"},
            {404, "群组不存在或邀请码无效", "群组不存在或您不在此群组中", "群组不存在"},
            {409, "您已在该群组中", "无法退出群组，可能是最后一台设备", "群组重命名失败，服务器错误: 409"},
            {410, "服务器错误: 410", "群组已解散，无需退出", "群组重命名失败，服务器错误: 410"},
            {429, "操作过于频繁，请稍后再试", "退出群组失败，服务器错误: 429", "群组重命名失败，服务器错误: 429"},
            {500, "服务器错误: 500", "服务器内部错误，请稍后重试", "服务器内部错误，请稍后重试"},
            {502, "服务器错误: 502", "退出群组失败，服务器错误: 502", "群组重命名失败，服务器错误: 502"},
        };
        // Spreads nine statuses over three operations, 27 rows, with the status in the row name so
        // that a failure can be located.
        for (const auto &[status, join, leave, rename] : table) {
            QTest::addRow("join %d", status) << "join" << status << QString::fromUtf8(join);
            QTest::addRow("leave %d", status) << "leave" << status << QString::fromUtf8(leave);
            QTest::addRow("rename %d", status) << "rename" << status << QString::fromUtf8(rename);
        }
    }

    // A failure without a text message gives the table's text; one with a message gives that.
    void statusTexts()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QString, text);
        // Rename is the fallthrough in both selections, so a new operation name would silently be
        // treated as a rename.
        const QString path = operation == QLatin1String("join") ? QStringLiteral("/api/device-auth/join-group")
            : operation == QLatin1String("leave")               ? QStringLiteral("/api/device-auth/leave-group")
                                                                : QStringLiteral("/api/device-auth/rename-group");
        const QString method = operation == QLatin1String("rename") ? QStringLiteral("PUT") : QStringLiteral("POST");
        // Starts a new request at each use, so the same operation can be run against the three
        // replies scripted below.
        const auto call = [&] {
            if (operation == QLatin1String("join"))
                return raisedBy(groups->joinGroup(QStringLiteral("ABCD1234")));
            if (operation == QLatin1String("leave"))
                return raisedBy(groups->leaveGroup(QStringLiteral("g")));
            return raisedBy(groups->renameGroup(QStringLiteral("g"), QStringLiteral("n")));
        };
        // The first of three replies: a body that cannot be parsed must not hide the text for the
        // status.
        script(method, path, status, QStringLiteral("not json"));
        QCOMPARE(call(), text);
        // Cleared so that the earlier script cannot answer the next call in place of the new one.
        fx.server.clearScripts();
        // A message that is a number counts as no message; the user must not be shown "42".
        script(method, path, status, QStringLiteral("{\"message\":42}"));
        QCOMPARE(call(), text);
        fx.server.clearScripts();
        // A text message from the server wins over the table, whatever the status.
        fx.server.script(method, path, status, QJsonObject{{"success", false}, {"message", "服务器的话"}});
        QCOMPARE(call(), QStringLiteral("服务器的话"));
    }

    void joinInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("body");
        QTest::newRow("bare code") << QStringLiteral("ABCD1234") << QStringLiteral("{\"joinCode\":\"ABCD1234\"}");
        // The input 12345678 is a valid JSON number but not an object. It has to be sent as the
        // string typed, not as a number.
        QTest::newRow("digits parse as a number")
            << QStringLiteral("12345678") << QStringLiteral("{\"joinCode\":\"12345678\"}");
        // The type field is dropped; the code and the group ID are what goes into the request.
        QTest::newRow("invitation with group")
            << QStringLiteral("{\"type\":\"parvela_group_join\",\"joinCode\":\"ABCD1234\",\"groupId\":\"grp_1\"}")
            << QStringLiteral("{\"joinCode\":\"ABCD1234\",\"groupId\":\"grp_1\"}");
        QTest::newRow("invitation without group")
            << QStringLiteral("{\"joinCode\":\"ABCD1234\"}") << QStringLiteral("{\"joinCode\":\"ABCD1234\"}");
        // Numbers inside an invitation are turned into strings, so 7 is sent as "7".
        QTest::newRow("numeric values as text") << QStringLiteral("{\"joinCode\":12345678,\"groupId\":7}")
                                                << QStringLiteral("{\"joinCode\":\"12345678\",\"groupId\":\"7\"}");
        // An object with no joinCode is not rejected locally. The entire input becomes the code,
        // with its quotes escaped, and the server decides.
        QTest::newRow("object without code, sent whole")
            << QStringLiteral("{\"groupId\":\"g\"}")
            << QStringLiteral("{\"joinCode\":\"{\\\"groupId\\\":\\\"g\\\"}\"}");
    }

    void joinInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, body);
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/join-group"), 200,
                         QJsonObject{{"success", true}, {"group", QJsonObject{{"id", "g"}}}});
        QCOMPARE(await(groups->joinGroup(input)).value("success").toBool(), true);
        // Searches the raw bytes of the record, because a parsed object would lose the order of
        // the keys. The closing brace in the expected text also rules out a further field such as
        // an empty groupId.
        QVERIFY2(fx.rawRecord().contains(("\"body\":" + body).toUtf8()), qPrintable(body));
    }

    void joinAgainstTheServer()
    {
        // Registers a second device, whose group has a code that this device can join. No script
        // is set, so the server's own rules apply.
        const QJsonObject other = fx.registerAtServer(QStringLiteral("other-uuid"));
        const QString code = other.value("group").toObject().value("joinCode").toString();
        const QJsonObject reply = await(groups->joinGroup(code));
        QCOMPARE(reply.value("group").toObject().value("id"), other.value("group").toObject().value("id"));
        // The same code works once: this device is already a member after the first join.
        QCOMPARE(raisedBy(groups->joinGroup(code)), QStringLiteral("您已在该群组中"));
        // This text is not among the client's join texts in statusTexts_data, so it shows the
        // server's message being passed through.
        QCOMPARE(raisedBy(groups->joinGroup(QStringLiteral("ZZZZZZZZ"))), QStringLiteral("邀请码无效或已过期"));
    }

    void joinAnsweredWithoutSuccess()
    {
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/join-group"), 200,
                         QJsonObject{{"success", false}}, 0, 1);
        // Status 200 is not enough for a join; the reply must also report success. Without a
        // message the service supplies its own general text.
        QCOMPARE(raisedBy(groups->joinGroup(QStringLiteral("ABCD1234"))), QStringLiteral("加入群组失败"));
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/join-group"), 200,
                         QJsonObject{{"success", false}, {"message", "邀请码已过期"}});
        QCOMPARE(raisedBy(groups->joinGroup(QStringLiteral("ABCD1234"))), QStringLiteral("邀请码已过期"));
    }

    void leaveAnswered204()
    {
        // A 204 carries no body to parse, so the service has to make up the success object
        // compared below.
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/leave-group"), 204);
        QCOMPARE(await(groups->leaveGroup(QStringLiteral("g"))),
                 (QJsonObject{{"success", true}, {"message", QStringLiteral("成功退出群组")}}));
    }

    void renameChecksComeBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("groupId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("raised");
        QTest::newRow("no group") << QString() << QStringLiteral("n") << QStringLiteral("群组ID不能为空");
        // Two blanks are empty after trimming, so the check has to look at the trimmed name.
        QTest::newRow("blank name") << QStringLiteral("g") << QStringLiteral("  ")
                                    << QStringLiteral("群组名称不能为空");
        QTest::newRow("101 characters") << QStringLiteral("g") << QString(101, QLatin1Char('x'))
                                        << QStringLiteral("群组名称不能超过100个字符");
        // 102 characters go in and 100 remain after trimming, which is just allowed. The character
        // takes three bytes in UTF-8, so a limit counted in bytes would refuse it. The expected
        // text is the answer for the unknown group "g", proof that the request went out.
        QTest::newRow("100 characters after trimming")
            << QStringLiteral("g") << QStringLiteral(" ") + QString(100, QChar(0x7ec4)) + QStringLiteral(" ")
            << QStringLiteral("群组不存在");
    }

    void renameChecksComeBeforeAnyRequest()
    {
        QFETCH(QString, groupId);
        QFETCH(QString, name);
        QFETCH(QString, raised);
        QCOMPARE(raisedBy(groups->renameGroup(groupId, name)), raised);
        const bool sent = !fx.requests(QStringLiteral("/api/device-auth/rename-group")).isEmpty();
        // Ties the two together: a request exists exactly when the name passed the local checks
        // and the missing group was the complaint.
        QCOMPARE(sent, raised == QStringLiteral("群组不存在"));
    }

    void renameAgainstTheServer()
    {
        // Relies on the server holding at least one group once init() has logged in; the test does
        // not create one.
        const QString groupId = fx.server.state().value("groups").toObject().keys().first();
        const QJsonObject reply = await(groups->renameGroup(groupId, QStringLiteral("客厅")));
        QCOMPARE(reply.value("group").toObject().value("name").toString(), QStringLiteral("客厅"));
        // Matches the end of the success line alone, because the old name before the arrow comes
        // from the server.
        QVERIFY(fx.consoleContains(QStringLiteral(" → 客厅")));
        // From here the script answers instead of the server's own rename handling.
        fx.server.script(QStringLiteral("PUT"), QStringLiteral("/api/device-auth/rename-group"), 200,
                         QJsonObject{{"success", false}});
        QCOMPARE(raisedBy(groups->renameGroup(groupId, QStringLiteral("x"))), QStringLiteral("群组重命名失败"));
    }

    void prefixedFailures()
    {
        // Status 200 with success is still a failure for createGroup, which expects 201.
        fx.server.script(QStringLiteral("POST"), QStringLiteral("/api/device-auth/create-group"), 200,
                         QJsonObject{{"success", true}});
        QCOMPARE(raisedBy(groups->createGroup(QStringLiteral("n"))),
                 QStringLiteral("创建群组失败: {\"success\":true}"));
        // One prefix script with no method answers the five calls below. These endpoints put the
        // raw body "e" after their own prefix, where join, leave and rename group choose a text by
        // status.
        fx.server.script(QJsonObject{{"pathPrefix", "/api/device-auth/"}, {"status", 500}, {"raw", "e"}});
        QCOMPARE(raisedBy(groups->getGroups()), QStringLiteral("获取群组列表失败: e"));
        QCOMPARE(raisedBy(groups->getGroupDetails(QStringLiteral("g"))), QStringLiteral("获取群组详情失败: e"));
        QCOMPARE(raisedBy(groups->getGroupMembers(QStringLiteral("g"))), QStringLiteral("获取群组成员失败: e"));
        QCOMPARE(raisedBy(groups->renameDevice(QStringLiteral("n"))), QStringLiteral("设备重命名失败: e"));
        QCOMPARE(raisedBy(groups->removeDevice(QStringLiteral("g"), QStringLiteral("d"))),
                 QStringLiteral("移除设备失败: e"));
    }

    void successThatIsNotJsonFails()
    {
        fx.server.script(QJsonObject{{"method", "GET"}, {"path", "/api/device-auth/groups"}, {"raw", "<html>"}});
        // Caught by hand because raisedBy yields just the text, while the point here is the error
        // kind. QFAIL returns from the function, so it does not end up in the catch.
        try {
            await(groups->getGroups());
            QFAIL("no error");
        } catch (const HttpError &e) {
            // The broken body must surface as a format error and not be returned as an empty
            // object, which a caller could take for an empty list.
            QCOMPARE(e.kind(), HttpError::Kind::Format);
        }
    }

    void stalledRouteTimesOut()
    {
        // Shrinks the 30 s limit to about 0.3 s of real time (30 × 0.01), so the stalled route
        // does not hold up the run.
        TimeScale::setScaleForTesting(0.01);
        fx.server.script(QJsonObject{{"method", "GET"}, {"path", "/api/device-auth/groups"}, {"action", "stall"}});
        try {
            await(groups->getGroups());
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpError::Kind::Timeout);
            // The message names the nominal limit, 30 seconds, and not the scaled wait.
            QCOMPARE(e.message(), QStringLiteral("请求超时：30 秒内未完成"));
        }
    }

    void withoutTokenNothingIsSent()
    {
        fx.preferences->remove(QStringLiteral("auth_token"));
        // Forgets what the login sent, so the check at the end can ask for no requests of whatever
        // kind.
        fx.server.reset();
        QCOMPARE(raisedBy(groups->getGroups()), QStringLiteral("未找到认证令牌，请重新登录"));
        // The code "x" is not looked at: the missing token is reported first.
        QCOMPARE(raisedBy(groups->joinGroup(QStringLiteral("x"))), QStringLiteral("未找到认证令牌，请重新登录"));
        QVERIFY(fx.requests().isEmpty());
    }

    // The UUID is computed for each request, so a machine without a stable id sends a new one each time.
    void deviceIdIsComputedForEachRequest()
    {
        // Empty name and machine id leave the time as the part of the source that varies.
        fx.platform.facts = {QString(), QStringLiteral("M"), QStringLiteral("6.1"), QString()};
        await(groups->getGroups());
        // Moves the clock past the millisecond used by the first request, otherwise both could get
        // the same ID.
        QTest::qWait(2);
        await(groups->getGroups());
        const QJsonArray sent = fx.requests(QStringLiteral("/api/device-auth/groups"));
        QCOMPARE(sent.size(), 2);
        const auto id
            = [&](int i) { return sent.at(i).toObject().value("headers").toObject().value("x-device-id").toString(); };
        QVERIFY(!id(0).isEmpty() && id(0) != id(1));
        // Sending a request also stores its ID, so the preferences hold the one sent last.
        QCOMPARE(fx.preferences->getString(QStringLiteral("device_id")), id(1));
    }
};

// A QCoreApplication is enough here, since the tests need an event loop for the HTTP traffic but
// no windows.
QTEST_GUILESS_MAIN(TestGroupService)
#include "test_group_service.moc"
