#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

#include "net/api_client.h"

class PreferencesStore;

// What a caller may add to one send: a handle to follow its progress and
// cancel it, and limits of its own (none by default).
struct SendControl {
    std::shared_ptr<HttpTransfer> transfer;
    HttpLimits limits;
};

// The server calls for messages: texts and files to a group or a device,
// history pages, the memory flag, the memory list and its order. Requests carry
// the bearer token and, when this device's server record is stored, its id as
// "X-Device-Id". No call has a time limit of its own. Replies come back parsed;
// failures raise AppError (a fixed prefix and the reply body; HttpStatusError
// with the status for a refused reply).
class ChatService
{
public:
    ChatService(QString apiBase, PreferencesStore &preferences, ApiClient &http);

    QCoro::Task<QJsonObject> sendPrivateMessage(QString content, QString deviceId);
    QCoro::Task<QJsonObject> sendGroupMessage(QString content, QString groupId, SendControl control = {});
    // filePath: the local file, streamed; its own name goes into the part, the
    // display name into the "fileName" field.
    QCoro::Task<QJsonObject> sendPrivateFile(QString filePath, QString fileName, QString fileType, QString deviceId);
    QCoro::Task<QJsonObject> sendGroupFile(QString filePath, QString fileName, QString fileType, QString groupId,
                                           SendControl control = {});
    // before: an ISO-8601 time; the page then holds older messages.
    QCoro::Task<QJsonObject> getPrivateMessages(QString deviceId, int limit, std::optional<QString> before = {});
    QCoro::Task<QJsonObject> getGroupMessages(QString groupId, int limit, std::optional<QString> before = {});
    QCoro::Task<QJsonObject> toggleMessageMemory(QString messageId, bool isMemory);
    QCoro::Task<QJsonObject> getMemoryMessages(std::optional<QString> groupId, std::optional<QString> deviceId,
                                               int limit);
    QCoro::Task<QJsonObject> updateMemoryOrder(QString messageId, int memoryOrder);

    // Authorization, Content-Type and, when known, X-Device-Id. Raises without a token.
    HttpHeaders getAuthHeaders() const;

    // The console lines and the raised prefix of one kind of send.
    struct Lines;

private:
    static const Lines &lines(int which);
    // A text (body) or a file (form) to the target's path prefix + id + suffix.
    QCoro::Task<QJsonObject> send(const Lines &lines, QString prefix, QString targetId, QString suffix, QString detail,
                                  std::optional<QByteArray> body, std::optional<MultipartForm> form,
                                  SendControl control = {});
    // A call of the history or memory kind to prefix + the encoded id + rest; a
    // failure is written to the error channel as errorLine + the error when one
    // is given, and raised.
    QCoro::Task<QJsonObject> request(QByteArray method, QString prefix, QString id, QString rest,
                                     std::optional<QByteArray> body, QString failurePrefix, bool createdToo,
                                     QString errorLine);
    QUrl url(const QString &pathAndQuery) const;

    QString m_apiBase;
    PreferencesStore *m_preferences;
    ApiClient *m_http;
};
