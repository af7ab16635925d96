/*
 * Turns each message operation into one HTTP call and returns the reply as a JSON object. The
 * public methods choose the path, body and log texts; texts and files then go through send,
 * history and memory calls through request. Both take their headers from getAuthHeaders, which
 * reads the preferences on each call, so a changed token applies from the next call on. Both
 * rethrow an AppError after their own logging, so callers must handle it.
 */
#include "api/chat_service.h"

#include <QFileInfo>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "utils/console.h"
#include "utils/json_text.h"

// The table in lines() fills these by position, so their order must match its rows. target, status
// and body start the lines printed during a send, failure starts the text of the raised status
// error, and error starts the line printed when an AppError passes through.
struct ChatService::Lines {
    QString target;
    QString status;
    QString body;
    QString failure;
    QString error;
};

namespace {
void print(const QString &line)
{
    Console::print(line);
}
} // namespace

// The two pointers come from references and are not owned: both objects must outlive the service
// and its running calls. Paths are appended with a leading slash, so apiBase should end without
// one.
ChatService::ChatService(QString apiBase, PreferencesStore &preferences, ApiClient &http)
    : m_apiBase(std::move(apiBase)), m_preferences(&preferences), m_http(&http)
{
}

HttpHeaders ChatService::getAuthHeaders() const
{
    const std::optional<QString> token = m_preferences->getString(PreferenceKey::authToken);
    const std::optional<QString> record = m_preferences->getString(PreferenceKey::serverDeviceData);
    // A missing and an empty token are treated alike, and the throw comes before any request is
    // sent.
    if (!token || token->isEmpty())
        throw AppError(QStringLiteral("未找到认证令牌"));
    HttpHeaders headers{ApiClient::authorization(*token), {"Content-Type", "application/json"}};
    // The device record is optional. If it cannot be parsed or is not an object, a line is printed
    // and the call goes out without X-Device-Id; an object whose id is not a text leaves the
    // header out without a line.
    if (record) {
        QString error;
        const auto parsed = JsonText::parse(record->toUtf8(), &error);
        if (!parsed || !parsed->isObject())
            print(QStringLiteral("解析设备ID失败: ") + (parsed ? QStringLiteral("记录不是JSON对象") : error));
        else if (parsed->toObject().value(DeviceKey::id).isString())
            headers.append({"X-Device-Id", parsed->toObject().value(DeviceKey::id).toString().toUtf8()});
    }
    return headers;
}

QUrl ChatService::url(const QString &pathAndQuery) const
{
    // StrictMode gives an invalid URL instead of repairing a malformed one, so ids and query
    // values must be encoded before they get here.
    return QUrl(m_apiBase + pathAndQuery, QUrl::StrictMode);
}

// lines can stay a reference across the co_await because the table's rows are static. The other
// arguments are taken by value, so they live in the coroutine's frame while it waits.
QCoro::Task<QJsonObject> ChatService::send(const Lines &lines, QString prefix, QString targetId, QString suffix,
                                           QString detail, std::optional<QByteArray> body,
                                           std::optional<MultipartForm> form, SendControl control)
{
    // The headers are built inside the try block so that a missing token is logged like any other
    // failed send.
    try {
        HttpRequest request;
        request.headers = getAuthHeaders();
        if (form) // the multipart body names its own content type
            request.headers.removeIf([](const auto &h) { return h.first == "Content-Type"; });
        request.method = "POST";
        // Only the id is encoded, since the slashes in prefix and suffix must remain:
        // "/messages/", 42 and "/text" give "/messages/42/text".
        request.url = url(prefix + ApiClient::segment(targetId) + suffix);
        // body and form are moved away from here on, so the test of form has to stand above.
        request.body = std::move(body);
        request.form = std::move(form);
        request.limits = control.limits;
        request.transfer = std::move(control.transfer);
        print(lines.target + targetId);
        print(detail);
        const HttpResponse response = co_await m_http->send(request);
        print(lines.status + QString::number(response.status));
        print(lines.body + response.text());
        // The status and reply are printed before this test, so the console also shows what a
        // refused send answered.
        if (response.status != 200 && response.status != 201)
            throw HttpStatusError(response.status, lines.failure + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        // The bare throw passes on the same exception object, so an HttpStatusError keeps its type
        // and status for the caller.
        print(lines.error + e.text());
        throw;
    }
}

namespace {
// Only the path is stored and no file is opened, so the file must still be there when the request
// is sent.
MultipartForm uploadForm(const QString &filePath, const QString &fileName, const QString &fileType)
{
    MultipartForm form;
    form.fields = {{MessageKey::fileName, fileName}, {MessageKey::fileType, fileType}};
    form.fileField = QStringLiteral("file");
    form.filePath = filePath;
    form.fileName = QFileInfo(filePath).fileName();
    return form;
}

QByteArray contentBody(const QString &content)
{
    return JsonText::object({{MessageKey::content, content}});
}
} // namespace

// Unlike send, this takes no SendControl: a caller can neither set a limit nor follow or cancel
// the call.
QCoro::Task<QJsonObject> ChatService::request(QByteArray method, QString prefix, QString id, QString rest,
                                              std::optional<QByteArray> body, QString failurePrefix, bool createdToo,
                                              QString errorLine)
{
    try {
        HttpRequest request;
        request.headers = getAuthHeaders();
        request.method = method;
        // A null id means that prefix is already the complete path, as in getMemoryMessages. An
        // empty id that is not null would still be treated as a segment.
        request.url = url(prefix + (id.isNull() ? QString() : ApiClient::segment(id)) + rest);
        request.body = std::move(body);
        request.limits = HttpLimits::none();
        const HttpResponse response = co_await m_http->send(request);
        // createdToo is false for the GET calls, where 201 counts as a failure, and true for the
        // calls that change a message.
        if (response.status != 200 && !(createdToo && response.status == 201))
            throw HttpStatusError(response.status, failurePrefix + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        // An empty errorLine silences only the log; the exception is raised either way.
        if (!errorLine.isEmpty())
            DebugConfig::errorPrint(errorLine + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> ChatService::sendPrivateMessage(QString content, QString deviceId)
{
    // Private sends pass no control, so they run with the default limits and without a transfer
    // handle. The message text itself is printed as the detail line.
    co_return co_await send(lines(0), QStringLiteral("/messages/"), deviceId, QStringLiteral("/text"),
                            QStringLiteral("消息内容: ") + content, contentBody(content), std::nullopt);
}

QCoro::Task<QJsonObject> ChatService::sendGroupMessage(QString content, QString groupId, SendControl control)
{
    // The transfer handle is shared, so the caller can keep its own copy to follow or cancel the
    // send while this waits.
    co_return co_await send(lines(1), QStringLiteral("/messages/group/"), groupId, QStringLiteral("/text"),
                            QStringLiteral("消息内容: ") + content, contentBody(content), std::nullopt,
                            std::move(control));
}

QCoro::Task<QJsonObject> ChatService::sendPrivateFile(QString filePath, QString fileName, QString fileType,
                                                      QString deviceId)
{
    // Each send has either a body or a form: file sends leave the body unset, text sends the form.
    co_return co_await send(lines(2), QStringLiteral("/messages/"), deviceId, QStringLiteral("/file"),
                            QStringLiteral("文件名: ") + fileName, std::nullopt,
                            uploadForm(filePath, fileName, fileType));
}

QCoro::Task<QJsonObject> ChatService::sendGroupFile(QString filePath, QString fileName, QString fileType,
                                                    QString groupId, SendControl control)
{
    co_return co_await send(lines(3), QStringLiteral("/messages/group/"), groupId, QStringLiteral("/file"),
                            QStringLiteral("文件名: ") + fileName, std::nullopt,
                            uploadForm(filePath, fileName, fileType), std::move(control));
}

namespace {
// "?limit=" + limit, then "&before=" + the time when one is given.
QString pageQuery(int limit, const std::optional<QString> &before)
{
    // A limit of 20 without a time gives "?limit=20". The time goes through queryValue because it
    // may hold characters such as "+" that have a meaning in a query.
    QString query = QStringLiteral("?limit=") + QString::number(limit);
    if (before)
        query += QStringLiteral("&before=") + ApiClient::queryValue(*before);
    return query;
}
} // namespace

QCoro::Task<QJsonObject> ChatService::getPrivateMessages(QString deviceId, int limit, std::optional<QString> before)
{
    co_return co_await request(QByteArrayLiteral("GET"), QStringLiteral("/messages/"), deviceId,
                               pageQuery(limit, before), std::nullopt, QStringLiteral("获取私聊消息历史失败: "), false,
                               QStringLiteral("获取1v1消息历史失败: "));
}

QCoro::Task<QJsonObject> ChatService::getGroupMessages(QString groupId, int limit, std::optional<QString> before)
{
    // Group history prints a line up front and passes no errorLine, so a failure reaches only the
    // caller; private history does the reverse.
    print(QStringLiteral("获取群组消息历史: ") + groupId);
    co_return co_await request(QByteArrayLiteral("GET"), QStringLiteral("/messages/group/"), groupId,
                               pageQuery(limit, before), std::nullopt, QStringLiteral("获取群组消息历史失败: "), false,
                               QString());
}

QCoro::Task<QJsonObject> ChatService::toggleMessageMemory(QString messageId, bool isMemory)
{
    // The wanted state is sent, not a flip, so repeating the call with the same value asks for the
    // same state.
    const QByteArray body = JsonText::object({{MessageKey::isMemory, isMemory}});
    co_return co_await request(QByteArrayLiteral("POST"), QStringLiteral("/messages/"), messageId,
                               QStringLiteral("/memory"), body, QStringLiteral("标记消息记忆失败: "), true,
                               QStringLiteral("标记消息记忆状态失败: "));
}

QCoro::Task<QJsonObject> ChatService::getMemoryMessages(std::optional<QString> groupId, std::optional<QString> deviceId,
                                                        int limit)
{
    // The path starts its query here, which is why both filters below are joined with "&"; either,
    // both or neither may be given. The offset is fixed at 0, so a longer list is reached only by
    // raising limit.
    QString path = QStringLiteral("/messages/memory?limit=") + QString::number(limit) + QStringLiteral("&offset=0");
    if (groupId)
        path += QStringLiteral("&groupId=") + ApiClient::queryValue(*groupId);
    if (deviceId)
        path += QStringLiteral("&deviceId=") + ApiClient::queryValue(*deviceId);
    co_return co_await request(QByteArrayLiteral("GET"), path, QString(), QString(), std::nullopt,
                               QStringLiteral("获取记忆消息列表失败: "), false,
                               QStringLiteral("获取记忆消息列表失败: "));
}

QCoro::Task<QJsonObject> ChatService::updateMemoryOrder(QString messageId, int memoryOrder)
{
    // The position is sent as given, with no range check on this side.
    const QByteArray body = JsonText::object({{MessageKey::memoryOrder, memoryOrder}});
    co_return co_await request(QByteArrayLiteral("PATCH"), QStringLiteral("/messages/"), messageId,
                               QStringLiteral("/memory-order"), body, QStringLiteral("更新消息记忆排序位置失败: "),
                               true, QStringLiteral("更新消息记忆排序位置失败: "));
}

const ChatService::Lines &ChatService::lines(int which)
{
    // Rows by index: 0 private text, 1 group text, 2 private file, 3 group file. The index is not
    // checked, so callers must pass 0 to 3, and a new row belongs at the end to keep the existing
    // numbers valid.
    static const ChatService::Lines table[] = {
        {QStringLiteral("发送1v1消息到: "), QStringLiteral("发送1v1消息响应状态码: "),
         QStringLiteral("发送1v1消息响应内容: "), QStringLiteral("发送私聊消息失败: "),
         QStringLiteral("发送1v1消息失败: ")},
        {QStringLiteral("发送群组消息到: "), QStringLiteral("发送群组消息响应状态码: "),
         QStringLiteral("发送群组消息响应内容: "), QStringLiteral("发送群组消息失败: "),
         QStringLiteral("发送群组消息失败: ")},
        {QStringLiteral("发送1v1文件到: "), QStringLiteral("发送1v1文件响应状态码: "),
         QStringLiteral("发送1v1文件响应内容: "), QStringLiteral("发送私聊文件失败: "),
         QStringLiteral("发送1v1文件失败: ")},
        {QStringLiteral("发送群组文件到: "), QStringLiteral("发送群组文件响应状态码: "),
         QStringLiteral("发送群组文件响应内容: "), QStringLiteral("发送群组文件失败: "),
         QStringLiteral("发送群组文件失败: ")},
    };
    return table[which];
}
