#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <functional>
#include <optional>

#include "chat/chat_actions.h"
#include "chat/message_action.h"

class MessageActionsService;

// The chat's actions on one message (its action menu and its text's context
// menu) and on the multi-selection: copy, forward, share, reveal, recall,
// delete on the server and on this device, and favourites (kept here, offered
// nowhere). It belongs to its ChatActions and dies with it; every
// result that arrives after a wait is applied only while the screen is open.
class MessageActionController : public QObject
{
    Q_OBJECT
public:
    explicit MessageActionController(ChatActions &actions, QObject *parent = nullptr);

    QCoro::Task<> handleMessageAction(MessageAction action, QJsonObject message);

    QCoro::Task<> copyMessage(QJsonObject message);
    QCoro::Task<> shareMessageToSystem(QJsonObject message);
    // Raises AppError when neither the file nor a text can be shared.
    QCoro::Task<> shareFile(QJsonObject message);
    QCoro::Task<std::optional<QString>> downloadFileForSaving(QString fileUrl, QString fileName);
    QCoro::Task<> openFileLocationFromMessage(QJsonObject message);
    QCoro::Task<> openFileLocation(QString path);
    // Deletes at the server, and here once the server agreed.
    QCoro::Task<> deleteMessage(QString messageId);
    // Deletes on this device only.
    QCoro::Task<> deleteSingleMessage(QJsonObject message);
    // Revokes at the server; here the text then says it was recalled.
    QCoro::Task<> revokeMessage(QString messageId);
    void updateMessageAfterRevoke(const QString &messageId);
    // The message's text, as a forward, in the composer; nothing is sent.
    void forwardMessage(const QJsonObject &message);
    QCoro::Task<> favoriteMessage(QJsonObject message);
    QCoro::Task<> unfavoriteMessage(QJsonValue messageId);
    void saveMessageToLocal(const QJsonObject &message);

    void enterMultiSelectMode(const QString &messageId);
    QCoro::Task<> batchDeleteMessages(QStringList ids);
    // The selected messages, in list order.
    QList<QJsonObject> selectedRecords() const;
    QCoro::Task<> batchShareToSystem(QList<QJsonObject> records);

    // The file cache's file for a URL: under its absolute form first, then as stored.
    std::optional<QString> cachedFile(const QString &fileUrl) const;

private:
    // The confirm dialog, then the server's action: its result, none when not
    // confirmed or when the screen closed meanwhile (the answer then goes to
    // afterClose, which must not touch the controller).
    QCoro::Task<std::optional<QJsonObject>> askThenAtServer(
        QString title, QString content, QString confirmText, bool destructive,
        std::function<QCoro::Task<QJsonObject>(MessageActionsService &)> request,
        std::function<void(const QJsonObject &)> afterClose = {});
    // A change of the favourites and its notice.
    QCoro::Task<> changeFavorites(std::function<QCoro::Task<bool>(MessageActionsService &)> change, QString done,
                                  QString failed);
    const ChatActions::Services &services() const;
    void notify(const ChatNotice &notice);
    void showError(const QString &text);

    ChatActions &m_actions;
};
