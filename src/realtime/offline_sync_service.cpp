/*
 * Fetches missed messages and group history over HTTP and turns the JSON replies into typed
 * results. A pull first gathers its headers from the preferences, then builds the URL, awaits the
 * reply, checks the status and reads the body. The small readers at the top share one rule: an
 * absent value gets a default, a value of the wrong type raises AppError. Both pulls log an error
 * and raise it again, so the caller receives it when awaiting the task. Nothing is kept between
 * calls; token and device id are read from the preferences each time.
 */
#include "realtime/offline_sync_service.h"

#include <QJsonArray>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_utils.h"

namespace {


[[noreturn]] void malformed(const QString &what)
{
    throw AppError(QStringLiteral("数据格式错误: ") + what);
}

// An absent number gives the fallback, but a present one must be whole. toInteger() yields 0 for a
// number it cannot represent, so 12.5 is compared with 0 and rejected, while 12.0 passes as 12.
qint64 integerOr(const QJsonObject &o, const QString &key, qint64 fallback, const QString &where)
{
    const QJsonValue v = o.value(key);
    if (!RecordField::present(v))
        return fallback;
    if (!v.isDouble() || v.toDouble() != static_cast<double>(v.toInteger()))
        malformed(where);
    return v.toInteger();
}

// An absent time becomes the current local time, so the result is valid whenever the call returns;
// text that does not parse raises from parseTime.
QDateTime timeOrNow(const QJsonObject &o, const QString &key, const QString &where)
{
    const QJsonValue v = o.value(key);
    if (!RecordField::present(v))
        return QDateTime::currentDateTime();
    if (!v.isString())
        malformed(where);
    return OfflineSyncService::parseTime(v.toString());
}

// One item that is not an object rejects the entire list, so a caller never gets a partial batch
// it could take for complete.
QList<QJsonObject> objectList(const QJsonValue &v, const QString &where)
{
    QList<QJsonObject> list;
    if (!RecordField::present(v))
        return list;
    if (!v.isArray())
        malformed(where);
    for (const QJsonValue &item : v.toArray()) {
        if (!item.isObject())
            malformed(where);
        list.append(item.toObject());
    }
    return list;
}

QJsonObject objectOrEmpty(const QJsonValue &v, const QString &where)
{
    if (!RecordField::present(v))
        return {};
    if (!v.isObject())
        malformed(where);
    return v.toObject();
}

QString httpFailure(const HttpResponse &response)
{
    return QStringLiteral("HTTP请求失败: ") + QString::number(response.status) + QStringLiteral(", ") + response.text();
}

} // namespace

OfflineSyncInfo OfflineSyncInfo::fromJson(const QJsonObject &json)
{
    OfflineSyncInfo info;
    info.total = integerOr(json, QStringLiteral("total"), 0, QStringLiteral("syncInfo.total"));
    info.returned = integerOr(json, QStringLiteral("returned"), 0, QStringLiteral("syncInfo.returned"));
    info.fromTime = timeOrNow(json, QStringLiteral("fromTime"), QStringLiteral("syncInfo.fromTime"));
    info.syncedAt = timeOrNow(json, QStringLiteral("syncedAt"), QStringLiteral("syncInfo.syncedAt"));
    return info;
}

// An empty object is valid input: it gives an empty device id, no messages, zero counts and the
// current time for both times.
OfflineMessagesResult OfflineMessagesResult::fromJson(const QJsonObject &data)
{
    OfflineMessagesResult result;
    const QJsonValue deviceId = data.value(QStringLiteral("deviceId"));
    if (RecordField::present(deviceId) && !deviceId.isString())
        malformed(QStringLiteral("deviceId"));
    result.deviceId = deviceId.toString();
    result.messages = objectList(data.value(MessageKey::messages), QStringLiteral("messages"));
    result.syncInfo =
        OfflineSyncInfo::fromJson(objectOrEmpty(data.value(QStringLiteral("syncInfo")), QStringLiteral("syncInfo")));
    return result;
}

// The store and the client are kept as plain pointers and not owned, so both must outlive the
// service.
OfflineSyncService::OfflineSyncService(QString apiBase, PreferencesStore &preferences, ApiClient &http)
    : m_preferences(&preferences), m_apiBase(std::move(apiBase)), m_http(&http)
{
}

// The id of the stored server record; a record that cannot be read is
// reported with failureLine.
std::optional<QString> OfflineSyncService::storedServerId(const QString &failureLine) const
{
    // A device that has no record yet is an ordinary case and prints nothing; just a record that
    // is there but unreadable is reported.
    const std::optional<QString> stored = m_preferences->getString(PreferenceKey::serverDeviceData);
    if (!stored)
        return std::nullopt;
    QString error;
    const auto parsed = JsonText::parse(stored->toUtf8(), &error);
    if (!parsed || !parsed->isObject()) {
        // Text that is JSON but not an object, such as [1], leaves no parse error to show, so it
        // gets a fixed text instead.
        Console::print(failureLine + (parsed ? QStringLiteral("记录不是JSON对象") : error));
        return std::nullopt;
    }
    return RecordField::idOf(parsed->toObject());
}

std::optional<QString> OfflineSyncService::getServerDeviceId() const
{
    return storedServerId(QStringLiteral("解析服务器设备ID失败: "));
}

// The token is required and an empty one counts as missing. The device id is optional here:
// without it the X-Device-Id header is left out and the request can still be made.
HttpHeaders OfflineSyncService::getAuthHeaders() const
{
    const std::optional<QString> token = m_preferences->getString(PreferenceKey::authToken);
    if (!token || token->isEmpty())
        throw AppError(QStringLiteral("未找到认证令牌，请先进行设备注册"));
    HttpHeaders headers{ApiClient::authorization(*token), {"Content-Type", "application/json"}};
    if (const std::optional<QString> id = storedServerId(QStringLiteral("解析设备ID失败: ")))
        headers.append({"X-Device-Id", id->toUtf8()});
    return headers;
}

QCoro::Task<OfflineMessagesResult> OfflineSyncService::syncOfflineMessages(QDateTime since)
{
    try {
        // The id is part of the URL path, so this pull cannot go on without it. It is checked
        // before the token, so when both are missing the error names the device id.
        const std::optional<QString> deviceId = getServerDeviceId();
        if (!deviceId)
            throw AppError(QStringLiteral("无法获取设备ID，请先进行设备注册"));
        HttpRequest request;
        request.headers = getAuthHeaders();
        request.url = QUrl(m_apiBase + QStringLiteral("/messages/sync/offline/") + ApiClient::segment(*deviceId)
                               + QLatin1Char('?')
                               + ApiClient::query({{QStringLiteral("fromTime"), TimeUtils::toLocalIso(since)},
                                                   {QStringLiteral("limit"), QStringLiteral("500")}}),
                           QUrl::StrictMode);
        // The server may hold the reply back; a start-up sync must not wait forever.
        request.limits = HttpLimits::total(kOfflineLimit);
        DebugConfig::debugPrint(QStringLiteral("离线消息同步请求: ") + request.url.toString());
        const HttpResponse response = co_await m_http->send(request);
        DebugConfig::debugPrint(QStringLiteral("离线消息同步响应状态码: ") + QString::number(response.status));
        DebugConfig::debugPrint(QStringLiteral("离线消息同步响应内容: ") + response.text());
        if (response.status != 200)
            throw AppError(httpFailure(response));
        const QJsonObject reply = response.jsonObject();
        // A reply with status 200 can still carry a refusal, so the success field must be true as
        // well; a refusal without a message is raised with a fixed text.
        if (!RecordField::isTrue(reply, ResultKey::success)) {
            throw AppError(QStringLiteral("服务器返回错误: ")
                           + RecordField::presentTextForm(reply.value(ResultKey::message))
                                 .value_or(QStringLiteral("未知错误")));
        }
        co_return OfflineMessagesResult::fromJson(objectOrEmpty(reply.value(ResultKey::data), QStringLiteral("data")));
    } catch (const std::exception &e) {
        DebugConfig::debugPrint(QStringLiteral("离线消息同步失败: ") + AppError::textOf(e));
        throw;
    }
}

// Unlike the offline pull, this one needs no device id and reads its fields from the top level of
// the reply, without a success flag or a data wrapper. The parameters are taken by value because a
// coroutine runs on after the caller's arguments may be gone.
QCoro::Task<GroupHistoryResult> OfflineSyncService::syncGroupHistory(QDateTime since, QString groupId)
{
    try {
        HttpRequest request;
        request.headers = getAuthHeaders();
        request.url = QUrl(m_apiBase + QStringLiteral("/messages/group/") + ApiClient::segment(groupId)
                               + QLatin1Char('?')
                               + ApiClient::query({{QStringLiteral("limit"), QStringLiteral("200")},
                                                   {QStringLiteral("fromTime"), TimeUtils::toLocalIso(since)}}),
                           QUrl::StrictMode);
        request.limits = HttpLimits::total(kGroupLimit);
        DebugConfig::debugPrint(QStringLiteral("群组历史消息同步请求: ") + request.url.toString());
        const HttpResponse response = co_await m_http->send(request);
        DebugConfig::debugPrint(QStringLiteral("群组历史消息同步响应状态码: ") + QString::number(response.status));
        if (response.status != 200) {
            DebugConfig::debugPrint(QStringLiteral("群组历史消息同步失败: ") + QString::number(response.status)
                                    + QStringLiteral(" - ") + response.text());
            throw AppError(httpFailure(response));
        }
        const QJsonObject reply = response.jsonObject();
        DebugConfig::debugPrint(QStringLiteral("群组历史消息同步响应内容: ") + response.text());
        GroupHistoryResult result;
        result.messages = objectList(reply.value(MessageKey::messages), QStringLiteral("messages"));
        const QJsonValue name = reply.value(QStringLiteral("groupName"));
        if (RecordField::present(name) && !name.isString())
            malformed(QStringLiteral("groupName"));
        result.groupName = RecordField::present(name) ? name.toString() : QStringLiteral("Unknown Group");
        const QJsonObject pagination =
            objectOrEmpty(reply.value(QStringLiteral("pagination")), QStringLiteral("pagination"));
        // Without a total the number of messages received stands in. A reply of 37 messages and no
        // pagination gives total 37, hasMore false and no cursor.
        result.pagination.total =
            integerOr(pagination, QStringLiteral("total"), result.messages.size(), QStringLiteral("pagination.total"));
        const QJsonValue hasMore = pagination.value(QStringLiteral("hasMore"));
        if (RecordField::present(hasMore) && !hasMore.isBool())
            malformed(QStringLiteral("pagination.hasMore"));
        result.pagination.hasMore = hasMore.toBool(false);
        const QJsonValue cursor = pagination.value(QStringLiteral("nextCursor"));
        if (RecordField::present(cursor) && !cursor.isString())
            malformed(QStringLiteral("pagination.nextCursor"));
        if (cursor.isString())
            result.pagination.nextCursor = cursor.toString();
        result.syncInfo.syncedAt = QDateTime::currentDateTime();
        co_return result;
    } catch (const std::exception &e) {
        DebugConfig::debugPrint(QStringLiteral("群组历史消息同步异常: ") + AppError::textOf(e));
        throw;
    }
}

// No stored value gives nullopt, while a stored empty text is parsed like any other and raises.
std::optional<QDateTime> OfflineSyncService::getLastOnlineTime() const
{
    const std::optional<QString> stored = m_preferences->getString(PreferenceKey::lastOnlineTime);
    if (!stored)
        return std::nullopt;
    return parseTime(*stored);
}

QDateTime OfflineSyncService::parseTime(const QString &text)
{
    // Qt reads a text without zone designator as local time, as it was written.
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        throw AppError(QStringLiteral("无效的时间格式: ") + text);
    return parsed;
}
