#include "api/group_service.h"

#include "api/device_auth_service.h"
#include "config/app_config.h"
#include "platform/preferences_store.h"
#include "utils/console.h"
#include "utils/json_text.h"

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
    const auto parsed = JsonText::parse(response.body);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonValue message = parsed->toObject().value(QStringLiteral("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

// `message` of a parsed success-status reply, else the fallback.
QString messageOr(const QJsonObject &reply, const QString &fallback)
{
    const QJsonValue message = reply.value(QStringLiteral("message"));
    if (message.isUndefined() || message.isNull())
        return fallback;
    return JsonText::textForm(message);
}
} // namespace

GroupService::GroupService(QString apiBase, DeviceAuthService &auth, PreferencesStore &preferences, ApiClient &http,
                           std::chrono::milliseconds timeLimit)
    : m_apiBase(std::move(apiBase)), m_timeLimit(timeLimit), m_auth(&auth), m_preferences(&preferences), m_http(&http)
{
}

QCoro::Task<HttpHeaders> GroupService::getAuthHeaders()
{
    const std::optional<QString> token = m_preferences->getString(QStringLiteral("auth_token"));
    if (!token || token->isEmpty())
        throw AppError(QStringLiteral("未找到认证令牌，请重新登录"));
    const QString deviceId = co_await m_auth->getOrCreateDeviceId();
    print(QStringLiteral("🔧 认证头部信息: ") + deviceId);
    co_return HttpHeaders{{"Authorization", "Bearer " + token->toUtf8()},
                          {"X-Device-Id", deviceId.toUtf8()},
                          {"Content-Type", "application/json"}};
}

QCoro::Task<HttpResponse> GroupService::call(QByteArray method, QString path, std::optional<QByteArray> body,
                                             QString requestLine)
{
    HttpHeaders headers = co_await getAuthHeaders();
    if (!requestLine.isEmpty())
        print(requestLine + QString::fromUtf8(body.value_or(QByteArray())));
    co_return co_await sendWith(std::move(headers), std::move(method), std::move(path), std::move(body));
}

QCoro::Task<HttpResponse> GroupService::sendWith(HttpHeaders headers, QByteArray method, QString path,
                                                 std::optional<QByteArray> body)
{
    HttpRequest request;
    request.headers = std::move(headers);
    request.method = method;
    request.url = QUrl(m_apiBase + path, QUrl::StrictMode);
    request.body = std::move(body);
    request.limits = HttpLimits::total(m_timeLimit);
    co_return co_await m_http->send(request);
}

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
    const HttpResponse response
        = co_await call(QByteArrayLiteral("GET"), QStringLiteral("/device-auth/groups"), std::nullopt);
    if (response.status != 200)
        throw AppError(QStringLiteral("获取群组列表失败: ") + response.text());
    co_return response.jsonObject();
}

QCoro::Task<QJsonObject> GroupService::createGroup(QString groupName)
{
    try {
        const QByteArray body = JsonText::object({{QStringLiteral("groupName"), groupName}});
        const HttpResponse response
            = co_await call(QByteArrayLiteral("POST"), QStringLiteral("/device-auth/create-group"), body,
                            QStringLiteral("创建群组请求: "));
        print(QStringLiteral("创建群组响应状态码: ") + status(response));
        print(QStringLiteral("创建群组响应内容: ") + response.text());
        if (response.status != 201)
            throw AppError(QStringLiteral("创建群组失败: ") + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        print(QStringLiteral("创建群组失败: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> GroupService::joinGroup(QString input)
{
    try {
        // Headers first: without a token nothing else is worth doing.
        HttpHeaders headers = co_await getAuthHeaders();
        QString code = input;
        std::optional<QString> groupId;
        const auto parsed = JsonText::parse(input.toUtf8());
        if (!parsed) {
            print(QStringLiteral("joinCode不是JSON格式，直接使用: ") + input);
        } else if (parsed->isObject() && parsed->toObject().contains(QStringLiteral("joinCode"))) {
            const QJsonObject invitation = parsed->toObject();
            code = JsonText::textForm(invitation.value(QStringLiteral("joinCode")));
            print(QStringLiteral("从JSON中提取joinCode: ") + code);
            if (invitation.contains(QStringLiteral("groupId"))) {
                groupId = JsonText::textForm(invitation.value(QStringLiteral("groupId")));
                print(QStringLiteral("从JSON中提取groupId: ") + *groupId);
            }
        }
        JsonText::Fields fields{{QStringLiteral("joinCode"), code}};
        if (groupId)
            fields.emplace_back(QStringLiteral("groupId"), *groupId);
        const QByteArray body = JsonText::object(fields);
        print(QStringLiteral("加入群组请求: ") + QString::fromUtf8(body));

        const HttpResponse response = co_await sendWith(std::move(headers), QByteArrayLiteral("POST"),
                                                        QStringLiteral("/device-auth/join-group"), body);
        print(QStringLiteral("加入群组响应状态码: ") + status(response));
        print(QStringLiteral("加入群组响应内容: ") + response.text());
        if (response.status == 200) {
            const QJsonObject reply = response.jsonObject();
            if (reply.value(QStringLiteral("success")).toBool(false))
                co_return reply;
            throw AppError(messageOr(reply, QStringLiteral("加入群组失败")));
        }
        throw AppError(replyMessage(response).value_or(joinStatusText(response.status)));
    } catch (const AppError &e) {
        print(QStringLiteral("加入群组失败: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> GroupService::leaveGroup(QString groupId)
{
    try {
        const QByteArray body = JsonText::object({{QStringLiteral("groupId"), groupId}});
        const HttpResponse response
            = co_await call(QByteArrayLiteral("POST"), QStringLiteral("/device-auth/leave-group"), body,
                            QStringLiteral("退出群组请求: "));
        print(QStringLiteral("退出群组响应状态码: ") + status(response));
        print(QStringLiteral("退出群组响应内容: ") + response.text());
        if (response.status == 200 || response.status == 204) {
            if (response.body.trimmed().isEmpty())
                co_return QJsonObject{{QStringLiteral("success"), true},
                                      {QStringLiteral("message"), QStringLiteral("成功退出群组")}};
            co_return response.jsonObject();
        }
        const QString message = replyMessage(response).value_or(leaveStatusText(response.status));
        print(QStringLiteral("❌ 退出群组失败: ") + message + QStringLiteral(" (状态码: ") + status(response)
              + QLatin1Char(')'));
        throw AppError(message);
    } catch (const AppError &e) {
        print(QStringLiteral("❌ 退出群组异常: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> GroupService::getGroupDetails(QString groupId)
{
    try {
        const HttpResponse response
            = co_await call(QByteArrayLiteral("GET"),
                            QStringLiteral("/device-auth/groups/") + ApiClient::segment(groupId), std::nullopt);
        print(QStringLiteral("获取群组详情响应状态码: ") + status(response));
        print(QStringLiteral("获取群组详情响应内容: ") + response.text());
        if (response.status != 200)
            throw AppError(QStringLiteral("获取群组详情失败: ") + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        print(QStringLiteral("获取群组详情失败: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> GroupService::getGroupMembers(QString groupId)
{
    try {
        const HttpResponse response = co_await call(QByteArrayLiteral("GET"),
                                                    QStringLiteral("/device-auth/groups/") + ApiClient::segment(groupId)
                                                        + QStringLiteral("/devices"),
                                                    std::nullopt);
        print(QStringLiteral("获取群组成员响应状态码: ") + status(response));
        print(QStringLiteral("获取群组成员响应内容: ") + response.text());
        if (response.status != 200)
            throw AppError(QStringLiteral("获取群组成员失败: ") + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        print(QStringLiteral("获取群组成员失败: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> GroupService::renameGroup(QString groupId, QString newName)
{
    try {
        if (groupId.isEmpty())
            throw AppError(QStringLiteral("群组ID不能为空"));
        const QString name = newName.trimmed();
        if (name.isEmpty())
            throw AppError(QStringLiteral("群组名称不能为空"));
        if (name.size() > 100)
            throw AppError(QStringLiteral("群组名称不能超过100个字符"));
        const QByteArray body
            = JsonText::object({{QStringLiteral("groupId"), groupId}, {QStringLiteral("newName"), name}});
        const HttpResponse response
            = co_await call(QByteArrayLiteral("PUT"), QStringLiteral("/device-auth/rename-group"), body,
                            QStringLiteral("🔧 群组重命名请求: "));
        print(QStringLiteral("🔧 群组重命名响应状态码: ") + status(response));
        print(QStringLiteral("🔧 群组重命名响应内容: ") + response.text());
        if (response.status == 200) {
            const QJsonObject reply = response.jsonObject();
            if (!reply.value(QStringLiteral("success")).toBool(false))
                throw AppError(messageOr(reply, QStringLiteral("群组重命名失败")));
            print(QStringLiteral("✅ 群组重命名成功: ") + JsonText::textForm(reply.value(QStringLiteral("oldName")))
                  + QStringLiteral(" → ")
                  + JsonText::textForm(reply.value(QStringLiteral("group")).toObject().value(QStringLiteral("name"))));
            co_return reply;
        }
        const QString message = replyMessage(response).value_or(renameStatusText(response.status));
        print(QStringLiteral("❌ 群组重命名失败: ") + message + QStringLiteral(" (状态码: ") + status(response)
              + QLatin1Char(')'));
        throw AppError(message);
    } catch (const AppError &e) {
        print(QStringLiteral("❌ 群组重命名异常: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> GroupService::renameDevice(QString newName)
{
    try {
        const QByteArray body = JsonText::object({{QStringLiteral("newName"), newName}});
        const HttpResponse response
            = co_await call(QByteArrayLiteral("PUT"), QStringLiteral("/device-auth/rename-device"), body,
                            QStringLiteral("设备重命名请求: "));
        print(QStringLiteral("设备重命名响应状态码: ") + status(response));
        print(QStringLiteral("设备重命名响应内容: ") + response.text());
        if (response.status != 200)
            throw AppError(QStringLiteral("设备重命名失败: ") + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        print(QStringLiteral("设备重命名失败: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> GroupService::removeDevice(QString groupId, QString targetDeviceId)
{
    try {
        const QByteArray body = JsonText::object(
            {{QStringLiteral("groupId"), groupId}, {QStringLiteral("targetDeviceId"), targetDeviceId}});
        const HttpResponse response
            = co_await call(QByteArrayLiteral("DELETE"), QStringLiteral("/device-auth/remove-device"), body,
                            QStringLiteral("移除设备请求: "));
        print(QStringLiteral("移除设备响应状态码: ") + status(response));
        print(QStringLiteral("移除设备响应内容: ") + response.text());
        if (response.status != 200)
            throw AppError(QStringLiteral("移除设备失败: ") + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        print(QStringLiteral("移除设备失败: ") + e.text());
        throw;
    }
}
