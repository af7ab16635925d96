#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

#include "net/api_client.h"

class Clipboard;
class PreferencesStore;

// What the user does to a message from its action menu: delete, revoke and
// batch-delete at the server, favourites kept on this device, copying its
// text and the forward text. The server operations never raise: they give
// {success: true, data} or {success: false, error}.
class MessageActionsService
{
public:
    // origin: the server's base URL. Without a clipboard nothing is copied.
    MessageActionsService(Clipboard *clipboard, PreferencesStore &preferences, QString origin);

    QCoro::Task<QJsonObject> deleteMessage(QString messageId);
    QCoro::Task<QJsonObject> revokeMessage(QString messageId);
    QCoro::Task<QJsonObject> batchDeleteMessages(QStringList messageIds, QString reason);

    QCoro::Task<bool> favoriteMessage(QJsonObject message);
    // Ids compare as JSON values: a numeric id never equals a text one.
    QCoro::Task<bool> unfavoriteMessage(QJsonValue messageId);
    QCoro::Task<bool> isMessageFavorited(QJsonValue messageId);
    QCoro::Task<bool> copyMessageText(QString text);
    QString formatMessageForForward(const QJsonObject &message) const;

    std::optional<QString> getToken() const;
    HttpHeaders getHeaders() const;

    static constexpr int kBatchLimit = 100;

private:
    struct Action;
    QCoro::Task<QJsonObject> perform(const Action &action, QString messageId);
    std::optional<QStringList> favorites(const QString &failureLine) const;
    bool storeFavorites(const QStringList &list, const QString &failureLine);

    Clipboard *m_clipboard;
    PreferencesStore *m_preferences;
    ApiClient m_client;
};
