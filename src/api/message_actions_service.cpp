/*
 * Carries out message actions along two separate paths. Delete and revoke each describe their
 * request as a fixed row and hand it to one shared routine, which sends it and turns every outcome
 * into a result object; batch delete builds its own request and reports errors more plainly.
 * Favourites never touch the network: they are JSON texts in one preference list, which is read
 * whole, changed and written back whole. Copying and forward formatting use neither the server nor
 * that list.
 */
#include "api/message_actions_service.h"

#include <QDateTime>
#include <QJsonArray>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "platform/clipboard.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

// One single-message action: its request and its texts.
struct MessageActionsService::Action {
    QByteArray method;
    QString suffix; // after "/api/messages/" + id
    QString query; // encoded, without "?"
    // Nothing means no body is set, as for a delete; a revoke sends an empty JSON object instead.
    std::optional<QByteArray> body;
    QString icon; // of the console lines
    QString verb; // "删除" or "撤回"
    QString forbidden; // the 403 text
    QString otherFailure; // for failures that are neither reply nor transport
};

namespace {
const QString kFavoriteTime = QStringLiteral("favoriteTime");
// A favourite keeps these of its message, then the time it was favourited.
const QStringList kFavoriteOrder = {MessageKey::id,
                                    MessageKey::text,
                                    MessageKey::fileType,
                                    MessageKey::fileName,
                                    MessageKey::fileUrl,
                                    MessageKey::timestamp,
                                    MessageKey::sourceDeviceId,
                                    kFavoriteTime};

void print(const QString &line)
{
    Console::print(line);
}

QJsonObject failure(const QString &error)
{
    return QJsonObject{{ResultKey::success, false}, {ResultKey::error, error}};
}

QJsonObject success(const QJsonValue &data)
{
    return QJsonObject{{ResultKey::success, true}, {ResultKey::data, data}};
}

// The reply body as the client hands it on: parsed JSON, else the text, null when empty.
QJsonValue replyData(const HttpResponse &response)
{
    // A body of nothing but whitespace counts as empty too, so the caller gets null and not a
    // blank string.
    if (response.body.trimmed().isEmpty())
        return QJsonValue();
    if (const auto parsed = JsonText::parse(response.text().toUtf8()))
        return *parsed;
    return response.text();
}

// A failure status as an error of the client.
AppError statusError(const HttpResponse &response)
{
    // A 500 with the body "busy" reads "请求失败，状态码: 500: busy"; without a body it ends after the
    // number.
    QString message = QStringLiteral("请求失败，状态码: ") + QString::number(response.status);
    if (!response.body.isEmpty())
        message += QStringLiteral(": ") + response.text();
    return AppError(message);
}

// Gives nothing for text that is not JSON or whose top level is not an object, so one damaged
// favourite is passed over and does not stop a search.
std::optional<QJsonObject> parsedEntry(const QString &text)
{
    const auto parsed = JsonText::parse(text.toUtf8());
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    return parsed->toObject();
}
} // namespace

MessageActionsService::MessageActionsService(Clipboard *clipboard, PreferencesStore &preferences, QString origin)
    : m_clipboard(clipboard), m_preferences(&preferences)
{
    ApiClient::Options &options = m_client.options();
    options.baseUrl = std::move(origin);
    options.defaultLimits = HttpLimits::phases(30s, std::nullopt, 30s);
}

// An empty stored token counts as no token, so callers need only one test.
std::optional<QString> MessageActionsService::getToken() const
{
    const std::optional<QString> token = m_preferences->getString(PreferenceKey::authToken);
    if (!token || token->isEmpty())
        return std::nullopt;
    return token;
}

// Without a token the request still goes out, just without Authorization; the server's 401 then
// becomes the text asking for a new login.
HttpHeaders MessageActionsService::getHeaders() const
{
    HttpHeaders headers{{"Content-Type", "application/json"}};
    if (const auto token = getToken())
        headers.append(ApiClient::authorization(*token));
    return headers;
}

// The row is held by reference while the request is under way, so it must outlive the task; the
// callers pass static ones. The id is taken by value and lives in the coroutine's own frame.
QCoro::Task<QJsonObject> MessageActionsService::perform(const Action &action, QString messageId)
{
    if (messageId.isEmpty())
        co_return failure(QStringLiteral("消息ID为空"));
    // Declared outside the try so that the status is judged after it: the handlers below deal only
    // with requests that brought no usable reply.
    HttpResponse response;
    try {
        print(action.icon + QStringLiteral(" 准备") + action.verb + QStringLiteral("消息: ") + messageId);
        HttpRequest request;
        request.method = action.method;
        request.headers = getHeaders();
        // Without the Authorization header: no part of the token reaches the console.
        print(action.icon + QStringLiteral(" 请求头: ") + ApiClient::describeHeaders(request.headers));
        const QString path = QStringLiteral("/api/messages/") + ApiClient::segment(messageId) + action.suffix;
        request.url = m_client.url(action.query.isEmpty() ? path : path + QLatin1Char('?') + action.query);
        // Printed without the query, which gets its own line when there is one.
        print(action.icon + QStringLiteral(" 请求URL: ") + m_client.options().baseUrl + path);
        if (!action.query.isEmpty())
            print(action.icon + QStringLiteral(" 查询参数: ") + action.query);
        if (action.body)
            print(action.icon + QStringLiteral(" 请求数据: ") + QString::fromUtf8(*action.body));
        request.body = action.body;
        response = co_await m_client.send(request);
    } catch (const HttpError &e) {
        print(QStringLiteral("❌ ") + action.verb + QStringLiteral("消息失败: ") + e.text());
        // A transport failure without a message of its own still needs a text to show.
        co_return failure(e.message().isEmpty() ? QStringLiteral("网络错误") : e.message());
    } catch (const AppError &e) {
        print(QStringLiteral("❌ ") + action.verb + QStringLiteral("消息失败: ") + e.text());
        // The details go to the console only; the user gets the row's fixed text, such as "删除失败".
        co_return failure(action.otherFailure);
    }

    if (response.isSuccess()) {
        const QJsonValue data = replyData(response);
        print(QStringLiteral("✅ ") + action.verb + QStringLiteral("消息成功: ") + JsonText::textForm(data));
        co_return success(data);
    }
    print(QStringLiteral("❌ ") + action.verb + QStringLiteral("消息失败: ") + statusError(response).text());
    // These three statuses have fixed texts that win over whatever the reply body says. Only the
    // 403 text depends on the action.
    switch (response.status) {
    case 404: co_return failure(QStringLiteral("消息不存在或已被删除"));
    case 401: co_return failure(QStringLiteral("未授权，请重新登录"));
    case 403: co_return failure(action.forbidden);
    default: break;
    }
    // For other statuses the body decides: no content gives the status text, an object with a
    // textual message gives that message, and anything else is shown whole as text.
    const QJsonValue data = replyData(response);
    if (data.isNull())
        co_return failure(statusError(response).message());
    if (data.isObject() && data.toObject().value(ResultKey::message).isString())
        co_return failure(data.toObject().value(ResultKey::message).toString());
    co_return failure(JsonText::textForm(data));
}

QCoro::Task<QJsonObject> MessageActionsService::deleteMessage(QString messageId)
{
    // Built on the first call and kept for the life of the program, so the reference that perform
    // holds stays valid.
    static const Action action{"DELETE",
                               QString(),
                               QStringLiteral("force=false"),
                               std::nullopt,
                               QStringLiteral("🗑️"),
                               QStringLiteral("删除"),
                               QStringLiteral("无权限删除此消息"),
                               QStringLiteral("删除失败")};
    co_return co_await perform(action, messageId);
}

QCoro::Task<QJsonObject> MessageActionsService::revokeMessage(QString messageId)
{
    static const Action action{"POST",
                               QStringLiteral("/revoke"),
                               QString(),
                               QByteArray("{}"),
                               QStringLiteral("🔄"),
                               QStringLiteral("撤回"),
                               QStringLiteral("无权限撤回此消息"),
                               QStringLiteral("撤回失败")};
    co_return co_await perform(action, messageId);
}

QCoro::Task<QJsonObject> MessageActionsService::batchDeleteMessages(QStringList messageIds, QString reason)
{
    // 100 ids pass and 101 are refused before anything is sent. An empty list is not stopped here
    // and goes to the server.
    if (messageIds.size() > kBatchLimit)
        co_return failure(QStringLiteral("一次最多只能删除100条消息"));
    try {
        HttpRequest request;
        request.method = "POST";
        request.headers = getHeaders();
        request.url = m_client.url(QStringLiteral("/api/messages/batch/delete"));
        request.body = JsonText::object({{QStringLiteral("messageIds"), QJsonArray::fromStringList(messageIds)},
                                         {QStringLiteral("reason"), reason}});
        const HttpResponse response = co_await m_client.send(request);
        // Thrown into the handler below, so a refused batch and a failed request are logged and
        // reported the same way. There are no special texts for 401, 403 or 404 here.
        if (!response.isSuccess())
            throw statusError(response);
        co_return success(replyData(response));
    } catch (const AppError &e) {
        print(QStringLiteral("批量删除消息失败: ") + e.text());
        co_return failure(e.text());
    }
}

// Distinguishes two cases: an empty list when nothing has been stored yet, and no value when
// something is stored that cannot be read as a list. On the latter, callers must stop before
// writing, or they would replace the stored data.
std::optional<QStringList> MessageActionsService::favorites(const QString &failureLine) const
{
    if (!m_preferences->contains(PreferenceKey::favoriteMessages))
        return QStringList();
    const auto list = m_preferences->getStringList(PreferenceKey::favoriteMessages);
    if (!list)
        print(failureLine + QStringLiteral("收藏列表不是文本列表"));
    return list;
}

bool MessageActionsService::storeFavorites(const QStringList &list, const QString &failureLine)
{
    if (m_preferences->setStringList(PreferenceKey::favoriteMessages, list))
        return true;
    print(failureLine + QStringLiteral("无法写入偏好设置"));
    return false;
}

// There is no co_await between reading and writing the list, so no other favourite operation on
// the same thread can slip in and have its change overwritten. Earlier entries are not searched:
// favouriting a message twice stores two entries.
QCoro::Task<bool> MessageActionsService::favoriteMessage(QJsonObject message)
{
    const QString failureLine = QStringLiteral("收藏消息失败: ");
    auto list = favorites(failureLine);
    if (!list)
        co_return false;
    QJsonObject entry;
    for (const QString &key : kFavoriteOrder) {
        const QJsonValue value = message.value(key);
        // Inserting an undefined value into a QJsonObject removes the key, so a missing field is
        // stored as null and every entry has the same keys.
        entry.insert(key, value.isUndefined() ? QJsonValue() : value);
    }
    // Must follow the loop, which also copies a field of this name from the message, or null.
    entry.insert(kFavoriteTime, TimeUtils::nowLocalIso());
    // A QJsonObject sorts its keys by name, so the wanted order has to be given when the text is
    // written.
    list->append(QString::fromUtf8(JsonText::inOrder(entry, kFavoriteOrder)));
    co_return storeFavorites(*list, failureLine);
}

QCoro::Task<bool> MessageActionsService::unfavoriteMessage(QJsonValue messageId)
{
    const QString failureLine = QStringLiteral("取消收藏失败: ");
    auto list = favorites(failureLine);
    if (!list)
        co_return false;
    // Removes every entry with this id, so duplicates go together; entries that cannot be parsed
    // are kept. The list is written back even when nothing matched, and that counts as success.
    list->removeIf([&](const QString &text) {
        const auto entry = parsedEntry(text);
        return entry && entry->value(MessageKey::id) == messageId;
    });
    co_return storeFavorites(*list, failureLine);
}

QCoro::Task<bool> MessageActionsService::isMessageFavorited(QJsonValue messageId)
{
    const auto list = favorites(QStringLiteral("检查收藏状态失败: "));
    // A list that cannot be read is answered like a message that is not a favourite; only the
    // console line tells them apart.
    if (!list)
        co_return false;
    for (const QString &text : *list) {
        const auto entry = parsedEntry(text);
        if (entry && entry->value(MessageKey::id) == messageId)
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> MessageActionsService::copyMessageText(QString text)
{
    QString error;
    // The null test comes first; without a clipboard the debug line has no error text after the
    // colon.
    if (!m_clipboard || !m_clipboard->setText(text, &error)) {
        DebugConfig::copyPasteDebug(QStringLiteral("复制文本失败: ") + error);
        co_return false;
    }
    co_return true;
}

// Puts the file line first, then the text, then a footer. File name "a.pdf" and text "hi" without
// a timestamp give "📎 文件: a.pdf", a line break and "hi".
QString MessageActionsService::formatMessageForForward(const QJsonObject &message) const
{
    QString out;
    if (const auto fileName = RecordField::presentTextForm(message.value(MessageKey::fileName)))
        out += QStringLiteral("📎 文件: ") + *fileName + QLatin1Char('\n');
    const QJsonValue text = message.value(MessageKey::text);
    if (text.isString() && !text.toString().isEmpty())
        out += text.toString();
    const QJsonValue timestamp = message.value(MessageKey::timestamp);
    if (!RecordField::present(timestamp))
        return out;
    const QDateTime time = QDateTime::fromString(timestamp.toString(), Qt::ISODateWithMs);
    // A timestamp that is there but is not a valid ISO text still gets a footer, only without a
    // time; one that is absent has already returned without any.
    if (!timestamp.isString() || !time.isValid())
        return out + QStringLiteral("\n\n--- 转发消息 ---");
    // Shown in this machine's time zone: "2024-05-01T08:00:00Z" becomes 2024-05-01 16:00:00 at
    // UTC+8.
    return out + QStringLiteral("\n\n--- 转发于 ") + time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" ---");
}
