/*
 * Carries out what the user picks for one message or for the multi-selection, as QCoro coroutines
 * that act on the screen through ChatActions. handleMessageAction dispatches a menu choice; single
 * delete and revoke go through askThenAtServer (dialog, request, answer), while the shares turn a
 * record into a local path by way of cachedFile and downloadFileForSaving. A coroutine that needs
 * the controller after a wait takes a QPointer to it before the wait and tests it afterwards,
 * because the controller can be destroyed while the coroutine is suspended. Parameters of
 * coroutines are taken by value for the same reason: they must last through the waits. Server
 * answers are JSON objects read by their success and error keys, and the list of messages changes
 * after success.
 */
#include "chat/message_action_controller.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <exception>

#include "api/message_actions_service.h"
#include "chat/chat_actions.h"
#include "chat/multi_select_controller.h"
#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "platform/file_revealer.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"

using namespace std::chrono_literals;
using Icon = ChatNotice::Icon;

namespace {

// Absent and empty paths are ruled out before the disk is asked; a directory fails too, as does a
// file removed since its path was stored. Callers dereference the optional on the strength of a
// true result.
bool isFile(const std::optional<QString> &path)
{
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

// The bare text of an error, for "分享失败: …".
QString messageOf(const std::exception &e)
{
    // An AppError gives its own QString; what() of other exceptions is bytes and is read as UTF-8.
    if (const auto *own = dynamic_cast<const AppError *>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

AppLocalizations texts()
{
    return AppLocalizations::of();
}

// A delete the server agreed to after its screen closed still leaves the
// stored conversation: catch-up would never take the records out.
void removeFromClosed(const QPointer<LocalStorageService> &storage, const QString &conversationId,
                      const QStringList &ids)
{
    // The QPointer turns null when the storage is destroyed, which can happen before the server
    // answers; then nothing is removed. Without a conversation id there is no stored conversation
    // to name, so that case is skipped too.
    if (storage && !conversationId.isEmpty())
        storage->removeChatMessages(conversationId, ids, QStringLiteral("delete"));
}

} // namespace

MessageActionController::MessageActionController(ChatActions &actions, QObject *parent)
    : QObject(parent), m_actions(actions)
{
}

const ChatActions::Services &MessageActionController::services() const
{
    return m_actions.services();
}

void MessageActionController::notify(const ChatNotice &n)
{
    m_actions.showNotice(n);
}

void MessageActionController::showError(const QString &text)
{
    notify(ChatActions::notice(text, ChatNotice::Kind::error, 2000ms));
}

std::optional<QString> MessageActionController::cachedFile(const QString &fileUrl) const
{
    // An empty URL or an absent storage counts as a miss, not as an error.
    if (fileUrl.isEmpty() || !services().storage)
        return std::nullopt;
    const QString absolute = services().absoluteUrl(fileUrl);
    std::optional<QString> path = services().storage->getFileFromCache(absolute);
    // A cache entry whose file has left the disk counts as a miss, so it also leads to the second
    // lookup. When the URL was absolute already, both keys are equal and asking again would bring
    // nothing new.
    if (!isFile(path) && absolute != fileUrl)
        path = services().storage->getFileFromCache(fileUrl);
    // The check is repeated because the second lookup may have replaced the path. Callers thus get
    // a path that was a file at this moment, or none.
    return isFile(path) ? path : std::nullopt;
}

QCoro::Task<> MessageActionController::handleMessageAction(MessageAction action, QJsonObject message)
{
    // A record without an id yields the empty text, which delete, revoke and multi-select then
    // receive as it is.
    const QString id = RecordField::idOf(message).value_or(QString());
    // The asynchronous actions are awaited, so the returned task ends when the action does.
    // Nothing of the controller is touched after those waits, which is why no QPointer is taken
    // here.
    switch (action) {
    case MessageAction::copy:
        co_await copyMessage(message);
        break;
    case MessageAction::delete_:
        co_await deleteMessage(id);
        break;
    case MessageAction::shareToSystem:
        co_await shareMessageToSystem(message);
        break;
    case MessageAction::openFileLocation:
        co_await openFileLocationFromMessage(message);
        break;
    case MessageAction::multiSelect:
        enterMultiSelectMode(id);
        break;
    case MessageAction::revoke:
        co_await revokeMessage(id);
        break;
    case MessageAction::forward:
        forwardMessage(message);
        break;
    case MessageAction::favorite:
        co_await favoriteMessage(message);
        break;
    case MessageAction::unfavorite:
        // The id as stored: a numeric id never matches its text.
        co_await unfavoriteMessage(message.value(MessageKey::id));
        break;
    case MessageAction::saveToLocal:
        saveMessageToLocal(message);
        break;
    }
}

QCoro::Task<> MessageActionController::copyMessage(QJsonObject message)
{
    const QString text = RecordField::variantText(message.value(MessageKey::text));
    // With no text or no service the action ends without a notice.
    if (text.isEmpty() || !services().messageActions)
        co_return;
    QPointer<MessageActionController> self(this);
    auto copying = services().messageActions->copyMessageText(text);
    const bool copied = co_await copying;
    // A copy that did not succeed is passed over silently; success alone is announced.
    if (self && copied)
        notify(ChatActions::notice(texts().copiedToClipboard()));
}

QCoro::Task<> MessageActionController::shareMessageToSystem(QJsonObject message)
{
    QPointer<MessageActionController> self(this);
    QString failure;
    try {
        // shareFile reports its own success. Its errors come out of this co_await and land in the
        // handler below, together with those of the text share.
        if (MessageActionMenu::hasNamedFile(message)) {
            co_await shareFile(message);
        } else {
            const QString text = RecordField::variantText(message.value(MessageKey::text));
            // A message with neither a named file nor a text is left without a notice.
            if (!text.isEmpty()) {
                const QString subject = texts().messageShare();
                const QStringList none;
                auto sharing = m_actions.share(none, text, subject);
                const ShareOutcome outcome = co_await sharing;
                if (!self)
                    co_return;
                // A failed outcome is a return value, not an exception. Throwing it here gives
                // both branches a single place where failures are worded.
                if (outcome.status == ShareOutcome::Status::failed)
                    throw AppError(outcome.error);
                // The two successes have different notices, since text that went to the clipboard
                // has not reached another app yet. A dismissed share gets none.
                if (outcome.status == ShareOutcome::Status::shared)
                    notify(ChatActions::notice(texts().textShared(), ChatNotice::Kind::success, 2000ms, Icon::checkCircle));
                else if (outcome.status == ShareOutcome::Status::copiedToClipboard)
                    notify(ChatActions::notice(texts().copiedToClipboard(), ChatNotice::Kind::success, 2000ms,
                                               Icon::checkCircle));
            }
        }
    } catch (const std::exception &e) {
        failure = messageOf(e);
    }
    // A null string means that no exception was caught. The controller is tested once more because
    // shareFile returns normally when it finds the controller gone.
    if (self && !failure.isNull())
        notify(ChatActions::notice(QStringLiteral("分享失败: ") + failure, ChatNotice::Kind::error, 3000ms, Icon::error));
}

// Looks for the file in three places, cheapest first: the record's own path, the cache, then
// downloadFileForSaving. If none yields a file, the message's text is shared with the file's name
// added.
QCoro::Task<> MessageActionController::shareFile(QJsonObject message)
{
    QPointer<MessageActionController> self(this);
    const QString name = RecordField::variantText(message.value(MessageKey::fileName));
    const std::optional<QString> url = RecordField::presentVariantText(message.value(MessageKey::fileUrl));
    const QString text = RecordField::variantText(message.value(MessageKey::text));
    std::optional<QString> path = RecordField::presentVariantText(message.value(MessageKey::filePath));
    // A stored path is used only while its file exists; a stale one is treated like an absent one.
    if (!isFile(path)) {
        if (!url) {
            path.reset();
        } else {
            path = cachedFile(*url);
            if (!path) {
                // Shown only after the cache missed, so a file already on this device is shared
                // without this notice.
                notify(ChatActions::notice(QStringLiteral("正在准备文件..."), ChatNotice::Kind::progress,
                                           3000ms, Icon::progress));
                const QString link = *url;
                auto fetching = downloadFileForSaving(link, name);
                path = co_await fetching;
                if (!self)
                    co_return;
            }
        }
    }
    // Asked afresh because the path can come from the record, the cache or the download, or still
    // be absent.
    if (isFile(path)) {
        const QString subject = QStringLiteral("Parvela - ") + name;
        const QStringList files{*path};
        auto sharing = m_actions.share(files, text, subject);
        const ShareOutcome outcome = co_await sharing;
        if (!self)
            co_return;
        if (outcome.status == ShareOutcome::Status::failed)
            throw AppError(outcome.error);
        // Unlike the text share, this one words every outcome but failed and dismissed as shared,
        // a copy to the clipboard included.
        if (outcome.status != ShareOutcome::Status::dismissed)
            notify(ChatActions::notice(QStringLiteral("文件 ") + name + QStringLiteral(" 已分享"),
                                       ChatNotice::Kind::success, 2000ms, Icon::checkCircle));
        // Ends the file case here; running on would share the message a second time as text.
        co_return;
    }
    // Nothing is left to share. When called from shareMessageToSystem, the exception becomes the
    // error notice there.
    if (text.isEmpty())
        throw AppError(QStringLiteral("文件不可用且无文字内容可分享"));
    // The name tells the receiver which file is absent: text "Hi" and name "a.pdf" give "Hi", an
    // empty line, then "[文件] a.pdf".
    const QString fallback = text + QStringLiteral("\n\n[文件] ") + name;
    const QString subject = QStringLiteral("Parvela - 消息分享");
    const QStringList none;
    auto sharing = m_actions.share(none, fallback, subject);
    const ShareOutcome outcome = co_await sharing;
    if (!self)
        co_return;
    if (outcome.status == ShareOutcome::Status::failed)
        throw AppError(outcome.error);
    if (outcome.status != ShareOutcome::Status::dismissed)
        notify(ChatActions::notice(QStringLiteral("文件不可用，已分享文字内容"), ChatNotice::Kind::warning,
                                   3000ms, Icon::info));
}

QCoro::Task<std::optional<QString>> MessageActionController::downloadFileForSaving(QString fileUrl,
                                                                                   QString fileName)
{
    try {
        // A file already in the cache is returned at once, and autoDownloadFile is not called.
        if (auto cached = cachedFile(fileUrl))
            co_return cached;
        // autoDownloadFile is given a message record, but only a URL and a name are known here.
        // The id is therefore made up from the current time in milliseconds, as in
        // "temp_1700000000000", and belongs to no message in the list.
        const QJsonObject record{
            {MessageKey::id, QStringLiteral("temp_") + QString::number(QDateTime::currentMSecsSinceEpoch())},
            {MessageKey::fileUrl, fileUrl},
            {MessageKey::fileName, fileName}};
        m_actions.autoDownloadFile(record);
        co_return cachedFile(fileUrl);
    } catch (const std::exception &e) {
        // The exception stops here and becomes an empty result. shareFile can then fall back to
        // the text, and a batch share can go on with its other records.
        Console::print(QStringLiteral("[ERROR] 准备分享文件失败: ") + messageOf(e));
    }
    co_return std::nullopt;
}

QCoro::Task<> MessageActionController::openFileLocationFromMessage(QJsonObject message)
{
    // The name takes no part in the search below; a record without one is refused as incomplete
    // even if it has a path.
    if (RecordField::variantText(message.value(MessageKey::fileName)).isEmpty()) {
        showError(QStringLiteral("文件信息不完整"));
        co_return;
    }
    std::optional<QString> path = RecordField::presentVariantText(message.value(MessageKey::filePath));
    // The search goes from the record's path to the cache of ChatActions and then to the storage.
    // It never downloads: a file that is not here ends in a notice asking the user to fetch it
    // first.
    if (!isFile(path)) {
        const std::optional<QString> url = RecordField::presentVariantText(message.value(MessageKey::fileUrl));
        if (!url) {
            showError(QStringLiteral("文件URL不存在"));
            co_return;
        }
        // Both lookups and the later addToCache use the absolute URL as key, so they speak of the
        // same entry.
        const QString absolute = services().absoluteUrl(*url);
        path = m_actions.getFromCache(absolute);
        if (!isFile(path)) {
            path = services().storage ? services().storage->getFileFromCache(absolute) : std::nullopt;
            if (!isFile(path)) {
                showError(QStringLiteral("文件不存在本地，请先下载文件"));
                co_return;
            }
            // The first cache had no usable path, so the one found in storage is entered there for
            // the next lookup.
            m_actions.addToCache(absolute, *path);
        }
    }
    // Each way to this line has passed isFile, so the optional holds a path. Nothing follows the
    // wait, hence no QPointer.
    co_await openFileLocation(*path);
}

QCoro::Task<> MessageActionController::openFileLocation(QString path)
{
    QPointer<MessageActionController> self(this);
    // Stays false when there is no revealer, so that case and a reveal that did not succeed share
    // one error notice.
    bool shown = false;
    if (FileRevealer *revealer = services().revealer) {
        auto revealing = revealer->reveal(path);
        shown = co_await revealing;
        if (!self)
            co_return;
    }
    if (shown)
        notify(ChatActions::notice(QStringLiteral("已打开文件位置")));
    else
        showError(QStringLiteral("无法打开文件位置"));
}

QCoro::Task<> MessageActionController::deleteMessage(QString messageId)
{
    QPointer<MessageActionController> self(this);
    const AppLocalizations t = texts();
    // Storage and conversation id are read before the first wait because the closing callback may
    // run when the controller no longer exists. The callbacks capture these copies and never this.
    const QPointer<LocalStorageService> storage = services().storage;
    const QString conversationId = services().conversationId;
    auto asking = askThenAtServer(
        t.deleteMessageTitle(), t.confirmDeleteMessage(), t.deleteAction(), true,
        [messageId](MessageActionsService &service) { return service.deleteMessage(messageId); },
        [storage, conversationId, messageId](const QJsonObject &answer) {
            // The callback receives refusals as well, and a message the server kept must stay
            // stored.
            if (RecordField::isTrue(answer, ResultKey::success))
                removeFromClosed(storage, conversationId, {messageId});
        });
    const std::optional<QJsonObject> result = co_await asking;
    // No result means declined, no service, or a screen that closed meanwhile; in the last case
    // the callback has done what was needed.
    if (!self || !result)
        co_return;
    if (RecordField::isTrue(*result, ResultKey::success)) {
        notify(ChatActions::notice(texts().messageDeleted()));
        // The local removal comes after the server's agreement, so a refusal leaves the list as it
        // was.
        const QStringList ids{messageId};
        auto removal = m_actions.removeMessages(ids);
        co_await removal;
    } else {
        notify(ChatActions::notice(texts().deleteFailedWithError(result->value(ResultKey::error).toString())));
    }
}

QCoro::Task<std::optional<QJsonObject>> MessageActionController::askThenAtServer(
    QString title, QString content, QString confirmText, bool destructive,
    std::function<QCoro::Task<QJsonObject>(MessageActionsService &)> request,
    std::function<void(const QJsonObject &)> afterClose)
{
    QPointer<MessageActionController> self(this);
    auto asking = m_actions.confirm(title, content, confirmText, destructive);
    const bool confirmed = co_await asking;
    // A declined dialog or an absent service ends here: no request is made, and afterClose is not
    // called as there is no answer to pass on.
    if (!self || !confirmed || !services().messageActions)
        co_return std::nullopt;
    // Held here: the request can outlive the screen and its services.
    const std::shared_ptr<MessageActionsService> service = services().messageActions;
    // The function object is a parameter and so lives in this coroutine's frame; what it captured
    // lasts until the request is finished.
    auto requesting = request(*service);
    const QJsonObject result = co_await requesting;
    // The order of the tests matters: m_actions is a member of the controller and may be read only
    // once self is known to be alive. A live controller with a closed screen is treated the same
    // way.
    if (!self || !m_actions.isOpen()) {
        if (afterClose)
            afterClose(result);
        co_return std::nullopt;
    }
    co_return result;
}

QCoro::Task<> MessageActionController::deleteSingleMessage(QJsonObject message)
{
    QPointer<MessageActionController> self(this);
    const AppLocalizations t = texts();
    auto asking = m_actions.confirm(t.deleteMessageTitle(), t.confirmDeleteMessage(), t.deleteAction(), true);
    const bool confirmed = co_await asking;
    if (!self || !confirmed)
        co_return;
    // The list has exactly one element even when the record has no id, so first() below is valid;
    // an empty id is then kept out of the storage note.
    const QStringList ids{RecordField::idOf(message).value_or(QString())};
    // The server is not told, and goes on listing the message.
    if (services().storage && !ids.first().isEmpty() && !services().conversationId.isEmpty())
        services().storage->noteRemovedOnThisDevice(services().conversationId, ids);
    // Only the controller's existence is tested after this wait, not isOpen, as no server answer
    // is involved.
    auto removal = m_actions.removeMessages(ids);
    co_await removal;
    if (!self)
        co_return;
    ChatNotice done = ChatActions::notice(texts().messageDeleted(), ChatNotice::Kind::plain, 2000ms);
    done.floating = true;
    notify(done);
}

QCoro::Task<> MessageActionController::revokeMessage(QString messageId)
{
    QPointer<MessageActionController> self(this);
    const AppLocalizations t = texts();
    const QString content = QStringLiteral("确定要撤回这条消息吗？撤回后所有人都无法看到此消息。");
    // The false marks the dialog as not destructive. No afterClose is given, so an answer arriving
    // after the screen closed changes nothing here.
    auto asking = askThenAtServer(t.recallMessage(), content, t.recall(), false,
                                  [messageId](MessageActionsService &service) {
                                      return service.revokeMessage(messageId);
                                  });
    const std::optional<QJsonObject> result = co_await asking;
    if (!self || !result)
        co_return;
    if (RecordField::isTrue(*result, ResultKey::success)) {
        notify(ChatActions::notice(texts().messageRecalled()));
        updateMessageAfterRevoke(messageId);
    } else {
        notify(ChatActions::notice(QStringLiteral("撤回失败: ") + result->value(ResultKey::error).toString()));
    }
}

void MessageActionController::updateMessageAfterRevoke(const QString &messageId)
{
    const QString recalled = texts().messageRecalledText();
    // The record stays in the list and only these two keys are written; its other fields, such as
    // a file name, are kept. The flag is what marks the message as revoked, whatever the language
    // of the text.
    m_actions.updateMessage(messageId, [&recalled](QJsonObject &m) {
        m.insert(MessageKey::text, recalled);
        m.insert(MessageKey::isRevoked, true);
    });
}

void MessageActionController::forwardMessage(const QJsonObject &message)
{
    // The service does the formatting, so without it the composer is left alone and no notice
    // appears.
    if (!services().messageActions)
        return;
    m_actions.replaceComposerText(services().messageActions->formatMessageForForward(message));
    notify(ChatActions::notice(texts().messageContentAddedToInput()));
}

QCoro::Task<> MessageActionController::changeFavorites(
    std::function<QCoro::Task<bool>(MessageActionsService &)> change, QString done, QString failed)
{
    QPointer<MessageActionController> self(this);
    bool changed = false;
    // The shared pointer keeps the service alive through the wait even if the controller goes.
    // Without a service changed stays false and the failure notice is shown.
    if (const std::shared_ptr<MessageActionsService> service = services().messageActions) {
        auto changing = change(*service);
        changed = co_await changing;
    }
    if (self)
        notify(ChatActions::notice(changed ? done : failed));
}

QCoro::Task<> MessageActionController::favoriteMessage(QJsonObject message)
{
    // This is a plain function that hands on the task of changeFavorites, so its parameter is gone
    // once it returns. The lambda must therefore hold its own copy of the message, not a
    // reference.
    return changeFavorites([message](MessageActionsService &service) { return service.favoriteMessage(message); },
                           QStringLiteral("已添加到收藏"), QStringLiteral("收藏失败"));
}

QCoro::Task<> MessageActionController::unfavoriteMessage(QJsonValue messageId)
{
    return changeFavorites([messageId](MessageActionsService &service) { return service.unfavoriteMessage(messageId); },
                           QStringLiteral("已从收藏中移除"), QStringLiteral("取消收藏失败"));
}

void MessageActionController::saveMessageToLocal(const QJsonObject &message)
{
    // Nothing is saved on the desktop.
    const bool named = !RecordField::variantText(message.value(MessageKey::fileName)).isEmpty();
    notify(ChatActions::notice(named ? QStringLiteral("此功能仅在移动端可用") : QStringLiteral("文件信息不完整")));
}

void MessageActionController::enterMultiSelectMode(const QString &messageId)
{
    // The message the action came from is selected right after the mode is entered, so the
    // selection starts with it.
    m_actions.multiSelect().enterMultiSelectMode();
    m_actions.multiSelect().selectMessage(messageId);
}

// Follows the same steps as askThenAtServer but written out, because multi-select mode has to be
// left between the answer and the test for an open screen.
QCoro::Task<> MessageActionController::batchDeleteMessages(QStringList ids)
{
    QPointer<MessageActionController> self(this);
    const int count = int(ids.size());
    const AppLocalizations t = texts();
    auto asking = m_actions.confirm(t.batchDelete(), t.confirmBatchDelete(count), t.deleteAction(), true);
    const bool confirmed = co_await asking;
    if (!self || !confirmed || !services().messageActions)
        co_return;
    const QString reason = t.batchDeleteReason();
    // These are taken before the request since the controller may be gone when they are needed:
    // the service must outlast its own call, the other two serve the removal from a closed
    // conversation.
    const std::shared_ptr<MessageActionsService> service = services().messageActions;
    const QPointer<LocalStorageService> storage = services().storage;
    const QString conversationId = services().conversationId;
    auto request = service->batchDeleteMessages(ids, reason);
    const QJsonObject result = co_await request;
    const bool deleted = RecordField::isTrue(result, ResultKey::success);
    // The mode is left whether the server agreed or refused; a declined dialog returned earlier
    // and keeps the selection. ids is the coroutine's own copy, so this cannot change what is
    // removed below.
    if (self)
        m_actions.multiSelect().exitMultiSelectMode();
    if (!self || !m_actions.isOpen()) {
        if (deleted)
            removeFromClosed(storage, conversationId, ids);
        co_return;
    }
    if (deleted) {
        notify(ChatActions::notice(texts().batchDeleteSuccess(count)));
        // Stored in the background; the list changes at once.
        m_actions.removeMessages(ids);
    } else {
        notify(ChatActions::notice(texts().batchDeleteFailedWithError(result.value(ResultKey::error).toString())));
    }
}

QList<QJsonObject> MessageActionController::selectedRecords() const
{
    QList<QJsonObject> records;
    const QList<QJsonObject> messages = m_actions.conversationMessages();
    // Walking the conversation instead of the selection gives the list's order, and drops selected
    // ids that are no longer in the conversation.
    for (const QJsonObject &message : messages) {
        if (m_actions.multiSelect().isSelected(RecordField::idOf(message).value_or(QString())))
            records.append(message);
    }
    return records;
}

QCoro::Task<> MessageActionController::batchShareToSystem(QList<QJsonObject> records)
{
    QPointer<MessageActionController> self(this);
    bool failed = false;
    try {
        QStringList files;
        QStringList textParts;
        // The loop can be suspended halfway by a fetch, so it must run over the coroutine's own
        // list and not over one the caller may change.
        for (const QJsonObject &record : records) {
            const QString text = RecordField::variantText(record.value(MessageKey::text));
            // The text is taken from file messages too, so one record can add to both lists.
            if (!text.isEmpty())
                textParts.append(text);
            if (!RecordField::present(record, MessageKey::fileType))
                continue;
            std::optional<QString> path = RecordField::presentVariantText(record.value(MessageKey::filePath));
            // The same search as in shareFile, but a file that cannot be had is left out without
            // an error while its text still goes along.
            if (!isFile(path)) {
                const std::optional<QString> url = RecordField::presentVariantText(record.value(MessageKey::fileUrl));
                path.reset();
                if (url) {
                    path = cachedFile(*url);
                    if (!path) {
                        const QString name = RecordField::variantText(record.value(MessageKey::fileName));
                        notify(ChatActions::notice(texts().preparingFile(name), ChatNotice::Kind::progress, 2000ms));
                        const QString link = *url;
                        auto fetching = downloadFileForSaving(link, name);
                        path = co_await fetching;
                        if (!self)
                            co_return;
                    }
                }
            }
            if (isFile(path))
                files.append(*path);
        }
        const int f = int(files.size());
        const int t = int(textParts.size());
        // The selection brought neither a file nor a text. This return is not an error, so the
        // mode is left here and the handler below is not used.
        if (f == 0 && t == 0) {
            m_actions.multiSelect().exitMultiSelectMode();
            notify(ChatActions::notice(texts().noContentToShare(), ChatNotice::Kind::warning));
            co_return;
        }
        QString count;
        // The numbers count what was gathered, not the selected messages. A plain text, a photo
        // with a caption and a file without text give f = 2 and t = 2, hence "2个文件和2条消息" for three
        // messages. Both being zero was handled above, so t == 0 means files alone.
        if (f > 0 && t > 0)
            count = QString::number(f) + QStringLiteral("个文件和") + QString::number(t) + QStringLiteral("条消息");
        else if (t == 0)
            count = QString::number(f) + QStringLiteral("个文件");
        else
            count = QString::number(t) + QStringLiteral("条消息");
        const QString joined = textParts.join(QStringLiteral("\n\n"));
        const QString subject = QStringLiteral("Parvela - ") + count;
        auto sharing = m_actions.share(files, joined, subject);
        const ShareOutcome outcome = co_await sharing;
        if (!self)
            co_return;
        if (outcome.status == ShareOutcome::Status::failed)
            throw AppError(outcome.error);
        // A dismissed share leaves the mode as well, but without a notice.
        m_actions.multiSelect().exitMultiSelectMode();
        if (outcome.status != ShareOutcome::Status::dismissed)
            notify(ChatActions::notice(QStringLiteral("已分享") + count, ChatNotice::Kind::success, 3000ms,
                                       Icon::checkCircle));
    } catch (const std::exception &e) {
        // The details go to the console; the user sees a general text.
        Console::print(QStringLiteral("[ERROR] 批量分享失败: ") + messageOf(e));
        failed = true;
    }
    if (self && failed) {
        // An exception skips the exit in the normal path, so the mode is left here instead.
        m_actions.multiSelect().exitMultiSelectMode();
        notify(ChatActions::notice(texts().shareFailed(), ChatNotice::Kind::error, 3000ms));
    }
}
