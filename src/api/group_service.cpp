/*
 * Runs the group calls through one path driven by a table: each endpoint has a constant row with
 * its method, path, success statuses and texts, and a public method adds only what varies. The
 * shared call checks the input, gets the headers, builds the body, sends the request and hands the
 * response to readReply, which returns the JSON object or raises AppError. The token is read from
 * the preferences store and the device id comes from DeviceAuthService, so a group call can also
 * be the moment an id change is noticed and recorded. The order of these steps matters, because
 * each one that raises keeps the later ones from running.
 */
#include "api/group_service.h"

#include <functional>
#include <optional>

#include "api/device_auth_service.h"
#include "models/record_fields.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "utils/console.h"
#include "utils/json_text.h"

// One endpoint: its request, what succeeds, and its console and error texts.
// An empty text is not logged.
struct GroupEndpoint {
    QByteArray method;
    // "%1" stands for the percent-encoded id of the call.
    QString path;
    // Followed by the body, the status and the reply body.
    QString requestLine;
    QString statusLine;
    QString bodyLine;
    // Followed by the error, whatever the call raises.
    QString failureLine;
    // A row that sets this replaces the whole list instead of adding to it.
    QList<int> success = {200};
    // Set: a success status also needs the reply's `success` true; else its
    // `message`, or this text, is raised.
    QString unsuccessfulText;
    // Set: a success without a body stands for {success: true, message: this}.
    QString emptyReplyMessage;
    // A failure status raises this followed by the reply body...
    QString failurePrefix;
    // ...or, when set, the reply's text `message`, else this text for the
    // status, logged first after the refusal line when there is one.
    QString (*statusText)(int) = nullptr;
    // Used only together with statusText; a row that has failurePrefix instead never prints it.
    QString refusalLine;
};

// What one call adds to its endpoint's row.
struct GroupCall {
    // Unset for an endpoint whose path has no "%1"; the path is then used as it stands.
    std::optional<QString> pathId;
    // Built once the headers are there.
    std::function<std::optional<QByteArray>()> body;
    // Raises before anything is asked.
    std::function<void()> check;
};

namespace {
void print(const QString &line)
{
    Console::print(line);
}

QString status(const HttpResponse &response)
{
    return QString::number(response.status);
}

// The reply's own `message` when the body is a JSON object holding a text one.
std::optional<QString> replyMessage(const HttpResponse &response)
{
    // A body that is not JSON, such as an HTML error page, gives nullopt and does not raise, so
    // the caller can fall back on its text for the status.
    const auto parsed = JsonText::parse(response.body);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonValue message = parsed->toObject().value(ResultKey::message);
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

// `message` of a parsed success-status reply, else the fallback.
QString messageOr(const QJsonObject &reply, const QString &fallback)
{
    return RecordField::presentTextForm(reply.value(ResultKey::message)).value_or(fallback);
}

QJsonObject readReply(const GroupEndpoint &endpoint, const HttpResponse &response)
{
    // The success list is tested first, so statusText and failurePrefix apply only to statuses
    // outside it.
    if (endpoint.success.contains(response.status)) {
        // A body of whitespace alone counts as empty. This must precede jsonObject, as a 204 has
        // no body to read; rows without emptyReplyMessage go straight on to the parsing.
        if (!endpoint.emptyReplyMessage.isEmpty() && response.body.trimmed().isEmpty())
            return QJsonObject{{ResultKey::success, true}, {ResultKey::message, endpoint.emptyReplyMessage}};
        const QJsonObject reply = response.jsonObject();
        // A missing or non-boolean success is read as false. For the join row, a 200 with success
        // false and message "x" raises "x"; without a message it raises "加入群组失败".
        if (endpoint.unsuccessfulText.isEmpty() || reply.value(ResultKey::success).toBool(false))
            return reply;
        throw AppError(messageOr(reply, endpoint.unsuccessfulText));
    }
    if (!endpoint.statusText)
        throw AppError(endpoint.failurePrefix + response.text());
    // The server's own message wins over the fixed text. A 409 on leaving a group without a
    // message raises "无法退出群组，可能是最后一台设备", after a refusal line that also shows the status.
    const QString message = replyMessage(response).value_or(endpoint.statusText(response.status));
    if (!endpoint.refusalLine.isEmpty())
        print(endpoint.refusalLine + message + QStringLiteral(" (状态码: ") + status(response) + QLatin1Char(')'));
    throw AppError(message);
}

// Sets no console texts, so the row logs nothing, not even a failure; the error still reaches the
// caller.
const GroupEndpoint kGetGroups{
    .method = QByteArrayLiteral("GET"),
    .path = QStringLiteral("/device-auth/groups"),
    .failurePrefix = QStringLiteral("获取群组列表失败: "),
};

// Success is 201 alone, so a 200 from this endpoint raises with failurePrefix.
const GroupEndpoint kCreateGroup{
    .method = QByteArrayLiteral("POST"),
    .path = QStringLiteral("/device-auth/create-group"),
    .requestLine = QStringLiteral("创建群组请求: "),
    .statusLine = QStringLiteral("创建群组响应状态码: "),
    .bodyLine = QStringLiteral("创建群组响应内容: "),
    .failureLine = QStringLiteral("创建群组失败: "),
    .success = {201},
    .failurePrefix = QStringLiteral("创建群组失败: "),
};

// A refusal can arrive in two ways, as a failure status or as a 200 whose success is not true;
// statusText covers the first and unsuccessfulText the second.
const GroupEndpoint kJoinGroup{
    .method = QByteArrayLiteral("POST"),
    .path = QStringLiteral("/device-auth/join-group"),
    .requestLine = QStringLiteral("加入群组请求: "),
    .statusLine = QStringLiteral("加入群组响应状态码: "),
    .bodyLine = QStringLiteral("加入群组响应内容: "),
    .failureLine = QStringLiteral("加入群组失败: "),
    .unsuccessfulText = QStringLiteral("加入群组失败"),
    .statusText = &GroupService::joinStatusText,
};

// Accepts a 204 as well, for which emptyReplyMessage supplies the reply the caller expects. There
// is no unsuccessfulText, so a 200 reply is returned without a look at its success value.
const GroupEndpoint kLeaveGroup{
    .method = QByteArrayLiteral("POST"),
    .path = QStringLiteral("/device-auth/leave-group"),
    .requestLine = QStringLiteral("退出群组请求: "),
    .statusLine = QStringLiteral("退出群组响应状态码: "),
    .bodyLine = QStringLiteral("退出群组响应内容: "),
    .failureLine = QStringLiteral("❌ 退出群组异常: "),
    .success = {200, 204},
    .emptyReplyMessage = QStringLiteral("成功退出群组"),
    .statusText = &GroupService::leaveStatusText,
    .refusalLine = QStringLiteral("❌ 退出群组失败: "),
};

const GroupEndpoint kGroupDetails{
    .method = QByteArrayLiteral("GET"),
    .path = QStringLiteral("/device-auth/groups/%1"),
    .statusLine = QStringLiteral("获取群组详情响应状态码: "),
    .bodyLine = QStringLiteral("获取群组详情响应内容: "),
    .failureLine = QStringLiteral("获取群组详情失败: "),
    .failurePrefix = QStringLiteral("获取群组详情失败: "),
};

const GroupEndpoint kGroupMembers{
    .method = QByteArrayLiteral("GET"),
    .path = QStringLiteral("/device-auth/groups/%1/devices"),
    .statusLine = QStringLiteral("获取群组成员响应状态码: "),
    .bodyLine = QStringLiteral("获取群组成员响应内容: "),
    .failureLine = QStringLiteral("获取群组成员失败: "),
    .failurePrefix = QStringLiteral("获取群组成员失败: "),
};

const GroupEndpoint kRenameGroup{
    .method = QByteArrayLiteral("PUT"),
    .path = QStringLiteral("/device-auth/rename-group"),
    .requestLine = QStringLiteral("🔧 群组重命名请求: "),
    .statusLine = QStringLiteral("🔧 群组重命名响应状态码: "),
    .bodyLine = QStringLiteral("🔧 群组重命名响应内容: "),
    .failureLine = QStringLiteral("❌ 群组重命名异常: "),
    .unsuccessfulText = QStringLiteral("群组重命名失败"),
    .statusText = &GroupService::renameStatusText,
    .refusalLine = QStringLiteral("❌ 群组重命名失败: "),
};

const GroupEndpoint kRenameDevice{
    .method = QByteArrayLiteral("PUT"),
    .path = QStringLiteral("/device-auth/rename-device"),
    .requestLine = QStringLiteral("设备重命名请求: "),
    .statusLine = QStringLiteral("设备重命名响应状态码: "),
    .bodyLine = QStringLiteral("设备重命名响应内容: "),
    .failureLine = QStringLiteral("设备重命名失败: "),
    .failurePrefix = QStringLiteral("设备重命名失败: "),
};

const GroupEndpoint kRemoveDevice{
    .method = QByteArrayLiteral("DELETE"),
    .path = QStringLiteral("/device-auth/remove-device"),
    .requestLine = QStringLiteral("移除设备请求: "),
    .statusLine = QStringLiteral("移除设备响应状态码: "),
    .bodyLine = QStringLiteral("移除设备响应内容: "),
    .failureLine = QStringLiteral("移除设备失败: "),
    .failurePrefix = QStringLiteral("移除设备失败: "),
};

// A group rename asks nothing without a group and a name of 1 to 100 characters.
void checkRename(const QString &groupId, const QString &name)
{
    if (groupId.isEmpty())
        throw AppError(QStringLiteral("群组ID不能为空"));
    if (name.isEmpty())
        throw AppError(QStringLiteral("群组名称不能为空"));
    // size() counts UTF-16 units: 100 pass and 101 raise, and a character such as 🔧 counts as two.
    // The name arrives already trimmed by renameGroup.
    if (name.size() > 100)
        throw AppError(QStringLiteral("群组名称不能超过100个字符"));
}

// The body as JSON text, keys in the order given.
std::function<std::optional<QByteArray>()> jsonBody(JsonText::Fields fields)
{
    // The fields are moved into the function object because it is called later, after call has
    // waited for the headers, when the caller's own values may be gone.
    return [fields = std::move(fields)] { return std::optional<QByteArray>(JsonText::object(fields)); };
}
} // namespace

// The references are kept as pointers and not owned; they must outlive the service and its running
// calls. timeLimit applies to each request made through call.
GroupService::GroupService(QString apiBase, DeviceAuthService &auth, PreferencesStore &preferences, ApiClient &http,
                           std::chrono::milliseconds timeLimit)
    : m_apiBase(std::move(apiBase)), m_timeLimit(timeLimit), m_auth(&auth), m_preferences(&preferences), m_http(&http)
{
}

QCoro::Task<HttpHeaders> GroupService::getAuthHeaders()
{
    // Checked before the device id is asked for, so a logged-out call neither recomputes nor
    // stores an id. An empty token counts as none.
    const std::optional<QString> token = m_preferences->getString(PreferenceKey::authToken);
    if (!token || token->isEmpty())
        throw AppError(QStringLiteral("未找到认证令牌，请重新登录"));
    // Can do more than read: a changed id is recorded first, and a system upgrade is reported to
    // the server, before the group request itself goes out.
    const QString deviceId = co_await m_auth->getOrCreateDeviceId();
    print(QStringLiteral("🔧 认证头部信息: ") + deviceId);
    co_return HttpHeaders{ApiClient::authorization(*token),
                          {"X-Device-Id", deviceId.toUtf8()},
                          {"Content-Type", "application/json"}};
}

// The endpoint may be a reference because the rows are constants that last as long as the program;
// the request is taken by value because it must survive the waits inside this coroutine.
QCoro::Task<QJsonObject> GroupService::call(const GroupEndpoint &endpoint, GroupCall request)
{
    try {
        // Comes before the headers, so bad input costs neither a token check nor id work. It runs
        // inside the try, so its error gets the failure line like any other.
        if (request.check)
            request.check();
        HttpHeaders headers = co_await getAuthHeaders();
        // An endpoint without a body function sends no body, and its method plays no part in that:
        // removeDevice sends a DELETE with one.
        const std::optional<QByteArray> body = request.body ? request.body() : std::nullopt;
        if (!endpoint.requestLine.isEmpty())
            print(endpoint.requestLine + QString::fromUtf8(body.value_or(QByteArray())));
        HttpRequest http;
        http.headers = std::move(headers);
        http.method = endpoint.method;
        // The id is percent-encoded before it replaces "%1". Inserted raw, a slash or question
        // mark in it would change which address is asked.
        const QString path = request.pathId ? endpoint.path.arg(ApiClient::segment(*request.pathId)) : endpoint.path;
        http.url = QUrl(m_apiBase + path, QUrl::StrictMode);
        http.body = body;
        http.limits = HttpLimits::total(m_timeLimit);
        const HttpResponse response = co_await m_http->send(http);
        if (!endpoint.statusLine.isEmpty())
            print(endpoint.statusLine + status(response));
        if (!endpoint.bodyLine.isEmpty())
            print(endpoint.bodyLine + response.text());
        // Stays inside the try, so a refusal raised by readReply is logged below as well. A
        // refused leave therefore prints its refusal line and then its failure line.
        co_return readReply(endpoint, response);
    } catch (const AppError &e) {
        if (!endpoint.failureLine.isEmpty())
            print(endpoint.failureLine + e.text());
        // Passes the same error on after logging it; callers must be ready for AppError from each
        // group method.
        throw;
    }
}

// Used only when the reply has no text message of its own. A status without a case is shown as a
// number, so 502 gives "服务器错误: 502".
QString GroupService::joinStatusText(int status)
{
    switch (status) {
    case 400: return QStringLiteral("请求参数错误");
    case 401: return QStringLiteral("登录已过期，请重新登录");
    case 403: return QStringLiteral("权限不足，只有群组成员才能生成邀请码");
    case 404: return QStringLiteral("群组不存在或邀请码无效");
    case 409: return QStringLiteral("您已在该群组中");
    case 429: return QStringLiteral("操作过于频繁，请稍后再试");
    default: return QStringLiteral("服务器错误: ") + QString::number(status);
    }
}

// 410 is worded as nothing left to do but is still raised as an error, because the row's success
// list holds only 200 and 204.
QString GroupService::leaveStatusText(int status)
{
    switch (status) {
    case 400: return QStringLiteral("群组ID无效或请求参数错误");
    case 401: return QStringLiteral("登录已过期，请重新登录");
    case 403: return QStringLiteral("您无权退出此群组");
    case 404: return QStringLiteral("群组不存在或您不在此群组中");
    case 409: return QStringLiteral("无法退出群组，可能是最后一台设备");
    case 410: return QStringLiteral("群组已解散，无需退出");
    case 500: return QStringLiteral("服务器内部错误，请稍后重试");
    default: return QStringLiteral("退出群组失败，服务器错误: ") + QString::number(status);
    }
}

QString GroupService::renameStatusText(int status)
{
    switch (status) {
    case 400: return QStringLiteral("群组ID或名称无效");
    case 401: return QStringLiteral("登录已过期，请重新登录");
    case 403: return QStringLiteral("您不在此群组中，无法重命名群组");
    case 404: return QStringLiteral("群组不存在");
    case 500: return QStringLiteral("服务器内部错误，请稍后重试");
    default: return QStringLiteral("群组重命名失败，服务器错误: ") + QString::number(status);
    }
}

QCoro::Task<QJsonObject> GroupService::getGroups()
{
    // Hands back the task of call directly, without being a coroutine itself. The same holds for
    // the other methods that only return call(...), so what they pass on must be held by value.
    return call(kGetGroups, {});
}

QCoro::Task<QJsonObject> GroupService::createGroup(QString groupName)
{
    return call(kCreateGroup, {.body = jsonBody({{QStringLiteral("groupName"), groupName}})});
}

QCoro::Task<QJsonObject> GroupService::joinGroup(QString input)
{
    // Read after the headers: without a token nothing else is worth doing.
    const auto body = [input]() -> std::optional<QByteArray> {
        // The input is either a bare code or an invitation in JSON. "AB12" is sent as it is, while
        // {"joinCode":"AB12","groupId":"g7"} yields both fields. JSON that is not an object with
        // joinCode is also sent whole as the code.
        QString code = input;
        std::optional<QString> groupId;
        const auto parsed = JsonText::parse(input.toUtf8());
        if (!parsed) {
            print(QStringLiteral("joinCode不是JSON格式，直接使用: ") + input);
        } else if (parsed->isObject() && parsed->toObject().contains(QStringLiteral("joinCode"))) {
            const QJsonObject invitation = parsed->toObject();
            // textForm turns a code written as a number into text, so the server gets a string in
            // either case.
            code = JsonText::textForm(invitation.value(QStringLiteral("joinCode")));
            print(QStringLiteral("从JSON中提取joinCode: ") + code);
            if (invitation.contains(QStringLiteral("groupId"))) {
                groupId = JsonText::textForm(invitation.value(QStringLiteral("groupId")));
                print(QStringLiteral("从JSON中提取groupId: ") + *groupId);
            }
        }
        JsonText::Fields fields{{QStringLiteral("joinCode"), code}};
        // groupId is sent only when the invitation named one; the key is otherwise left out, not
        // sent empty.
        if (groupId)
            fields.emplace_back(QStringLiteral("groupId"), *groupId);
        return JsonText::object(fields);
    };
    return call(kJoinGroup, {.body = body});
}

QCoro::Task<QJsonObject> GroupService::leaveGroup(QString groupId)
{
    // Differs from DeviceAuthService::leaveGroup on the same path: this one also sends
    // X-Device-Id, has a time limit and accepts 204.
    return call(kLeaveGroup, {.body = jsonBody({{QStringLiteral("groupId"), groupId}})});
}

QCoro::Task<QJsonObject> GroupService::getGroupDetails(QString groupId)
{
    return call(kGroupDetails, {.pathId = groupId});
}

QCoro::Task<QJsonObject> GroupService::getGroupMembers(QString groupId)
{
    return call(kGroupMembers, {.pathId = groupId});
}

QCoro::Task<QJsonObject> GroupService::renameGroup(QString groupId, QString newName)
{
    // Trimmed once, so the check and the body use the same name. A name of spaces alone becomes
    // empty and raises before anything is sent.
    const QString name = newName.trimmed();
    GroupCall request{.body = jsonBody({{QStringLiteral("groupId"), groupId}, {QStringLiteral("newName"), name}}),
                      .check = [groupId, name] { checkRename(groupId, name); }};
    // Awaited here, unlike in the one-line methods, because the success line below needs the
    // reply; on failure the error leaves this method before it is printed.
    const QJsonObject reply = co_await call(kRenameGroup, std::move(request));
    print(QStringLiteral("✅ 群组重命名成功: ") + JsonText::textForm(reply.value(QStringLiteral("oldName")))
          + QStringLiteral(" → ")
          + JsonText::textForm(reply.value(DeviceKey::group).toObject().value(DeviceKey::name)));
    co_return reply;
}

QCoro::Task<QJsonObject> GroupService::renameDevice(QString newName)
{
    // The body holds only the new name; in this request the device is named by the X-Device-Id
    // header and the token.
    return call(kRenameDevice, {.body = jsonBody({{QStringLiteral("newName"), newName}})});
}

QCoro::Task<QJsonObject> GroupService::removeDevice(QString groupId, QString targetDeviceId)
{
    // targetDeviceId is the device to remove, while the X-Device-Id header still names the one
    // that asks.
    return call(kRemoveDevice, {.body = jsonBody({{QStringLiteral("groupId"), groupId},
                                                 {QStringLiteral("targetDeviceId"), targetDeviceId}})});
}
