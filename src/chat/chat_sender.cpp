/*
 * Sends texts and files to a group and carries each message from its first local record to its
 * outcome. A record is appended under a local id, the request runs, and applyOutcome then finds
 * the record by that id and gives it the server's id and a final status. Records are written
 * through a target: the open screen's when one is attached, else one that edits the stored
 * conversation. The target is looked up again after a wait, because a screen may open or close
 * meanwhile, and a QPointer tells whether the sender itself still exists. Running uploads are kept
 * by temporary id, which is how a cancel reaches their transfer.
 */
#include "chat/chat_sender.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonValue>
#include <QTimer>
#include <cmath>

#include "api/chat_service.h"
#include "chat/image_preview_data.h"
#include "config/debug_config.h"
#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "net/api_client.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {
QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Counts 1048576 bytes to the megabyte and keeps one decimal: 26738688 bytes give "25.5".
QString megabytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

// First match or -1. A record without an id yields an empty optional, which equals no id text.
int indexOfId(const QList<QJsonObject> &list, const QString &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (RecordField::idOf(list.at(i)) == id)
            return static_cast<int>(i);
    }
    return -1;
}

// Can run twice on one record, at creation and again with the reply: the conversion time is set
// just once. It is copied from the record's timestamp, so that must be in place before the call.
void setMemoryFlags(QJsonObject &record)
{
    record.insert(MessageKey::isMemory, true);
    record.insert(MessageKey::isConvertedToMemory, true);
    if (!record.contains(MessageKey::convertedToMemoryAt))
        record.insert(MessageKey::convertedToMemoryAt, record.value(MessageKey::timestamp));
}

ChatNotice failureNotice(const QString &text)
{
    ChatNotice notice;
    notice.text = text;
    notice.kind = ChatNotice::Kind::error;
    return notice;
}
} // namespace

// The stored conversation, for a send whose screen has closed: each step is
// one load-modify-save with no wait inside.
class ChatSender::StoredTarget : public ChatSendTarget
{
public:
    StoredTarget(LocalStorageService &storage, QString conversationId)
        : m_storage(storage),
          m_conversationId(std::move(conversationId))
    {
    }

    // The list is read from the storage afresh at each step and not kept between steps, so changes
    // other writers saved in the meantime are not overwritten with an old copy.
    void appendMessage(const QJsonObject &record) override
    {
        QList<QJsonObject> messages = m_storage.loadChatMessages(m_conversationId);
        messages.append(record);
        m_storage.saveChatMessages(m_conversationId, messages, QStringLiteral("send"));
    }
    // The stored conversation has no list of pending messages, so an empty one stands in. When the
    // id is gone, for example because the message was deleted, nothing is saved.
    bool applyOutcome(const QString &id, const std::optional<QString> &serverId, const Change &change) override
    {
        QList<QJsonObject> messages = m_storage.loadChatMessages(m_conversationId);
        QList<QJsonObject> none;
        if (!applyToList(messages, none, id, serverId, change))
            return false;
        m_storage.saveChatMessages(m_conversationId, messages, QStringLiteral("send"));
        return true;
    }
    bool updateProgress(const QString &, const Change &) override { return false; }
    // No screen means no memory filter to ask. Whether the message gets pinned then depends on the
    // flag in its own record, which the outcome callbacks read.
    bool memoryMode() const override { return false; }
    void showNotice(const ChatNotice &) override { }
    void rememberFilePath(const QString &, const QString &) override { }

private:
    LocalStorageService &m_storage;
    QString m_conversationId;
};

// Applies one outcome to the record with the local id and removes an echo of the same message from
// both lists. With messages "local_5" and "42" and the server id "42", the first record becomes
// "42" and the second is removed. Returns false, with both lists untouched, when the local id is
// not found.
bool ChatSendTarget::applyToList(QList<QJsonObject> &messages, QList<QJsonObject> &pending, const QString &id,
                                 const std::optional<QString> &serverId, const Change &change)
{
    const int at = indexOfId(messages, id);
    if (at < 0)
        return false;
    QJsonObject record = messages.at(at);
    // The callback runs before the server's id is set, so it still sees the record under its local
    // id.
    change(record);
    if (serverId) {
        record.insert(MessageKey::id, *serverId);
        record.insert(MessageKey::isMe, true);
    }
    messages[at] = record;
    if (serverId && *serverId != id) {
        // The echo came before the reply: this record takes its place.
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            // Going backwards keeps the indexes right: rows behind "at" go first, and removing a
            // row in front of it shifts just rows already visited.
            if (i != at && RecordField::idOf(messages.at(i)) == *serverId)
                messages.removeAt(i);
        }
        pending.removeIf(
            [&](const QJsonObject &m) { return RecordField::idOf(m) == *serverId; });
    }
    return true;
}

// State of one running upload, shared by the sending coroutine and m_uploads. The time and byte
// count of the last written report are the base for both the throttling and the speed.
struct ChatSender::Upload {
    std::shared_ptr<HttpTransfer> transfer;
    QElapsedTimer sinceWrite;
    qint64 lastBytes = 0;
    bool complete = false;
    // A report held back by the interval is written when the interval ends,
    // so that a stall right after a burst still shows.
    std::unique_ptr<QTimer> flush;
    // -1 means that no report is held; 0 is a valid byte count.
    qint64 heldWritten = -1;
    qint64 heldTotal = 0;
};

ChatSender::ChatSender(std::shared_ptr<ChatService> chat, LocalStorageService &storage, PreferencesStore &preferences,
                       Options options, QObject *parent)
    : QObject(parent),
      m_chat(std::move(chat)),
      m_storage(storage),
      m_preferences(preferences),
      m_options(std::move(options))
{
}

ChatSender::~ChatSender() = default;

// One target per conversation: a later one replaces the earlier. The pointer is not owned, so the
// target must be detached before it is destroyed.
void ChatSender::attach(const QString &conversationId, ChatSendTarget *target)
{
    m_open.insert(conversationId, target);
}

// Removes the entry just when it still belongs to this target. A screen that closes after another
// has opened the same conversation thus leaves the newer one attached.
void ChatSender::detach(const QString &conversationId, ChatSendTarget *target)
{
    if (m_open.value(conversationId) == target)
        m_open.remove(conversationId);
}

ChatSendTarget *ChatSender::openTarget(const QString &conversationId) const
{
    return m_open.value(conversationId);
}

// Returns the open screen's target or a stored one, made on first use and kept for later sends.
// Callers fetch it anew for each step instead of holding the reference over a wait, since the
// screen behind it may close.
ChatSendTarget &ChatSender::targetFor(const QString &conversationId)
{
    if (ChatSendTarget *open = m_open.value(conversationId))
        return *open;
    std::shared_ptr<StoredTarget> &stored = m_stored[conversationId];
    if (!stored)
        stored = std::make_shared<StoredTarget>(m_storage, conversationId);
    return *stored;
}

// Without an open screen the notice is dropped, as there is nowhere to show it.
void ChatSender::notify(const QString &conversationId, const ChatNotice &notice)
{
    if (ChatSendTarget *open = m_open.value(conversationId))
        open->showNotice(notice);
}

// Ids stay distinct within one sender even in the same millisecond or when the clock is set back:
// after 1000, a call at 1000 gives 1001, and a call at 990 then gives 1002.
QString ChatSender::nextLocalId(const QString &prefix)
{
    m_lastLocalMs = std::max(QDateTime::currentMSecsSinceEpoch(), m_lastLocalMs + 1);
    return prefix + QString::number(m_lastLocalMs);
}

// Takes the reply's own id first, then its messageId. With neither, the record keeps its local id
// and cannot be pinned at the server.
std::optional<QString> ChatSender::serverIdOf(const QJsonObject &reply)
{
    if (auto id = RecordField::idOf(reply))
        return id;
    return ChatMessage::idText(reply.value(MessageKey::messageId));
}

// A failure is logged and not passed on: the message has already been delivered, and an exception
// would reach the caller's catch, which marks it as failed. The strings are taken by value because
// they are used after the wait.
QCoro::Task<> ChatSender::pinAtServer(QString serverId, QString successLine, QString failureLine)
{
    try {
        co_await m_chat->toggleMessageMemory(serverId, true);
        Console::print(successLine + serverId);
    } catch (const std::exception &e) {
        Console::print(failureLine + AppError::textOf(e));
    }
}

// The text goes first, then the files one after another in the draft's order. What sendFileMessage
// throws, such as for a missing file, ends the loop; a refused or failed upload comes back as an
// outcome and the next file follows.
QCoro::Task<> ChatSender::sendMessageWithFiles(SendDestination to, ChatComposer::Draft draft)
{
    QPointer<ChatSender> self(this);
    try {
        if (!draft.text.isEmpty())
            co_await sendTextMessage(to, draft.text);
        for (const AttachmentRecord &attachment : std::as_const(draft.attachments)) {
            if (!self)
                co_return;
            co_await sendFileMessage(to, attachment.path, attachment.name);
            co_await TimeScale::sleep(m_options.pauseAfterFile);
        }
    } catch (const std::exception &e) {
        if (self)
            notify(to.conversationId, failureNotice(AppLocalizations::of().sendFailed(AppError::textOf(e))));
    }
}

QCoro::Task<> ChatSender::sendTextMessage(SendDestination to, QString text)
{
    // Text of nothing but whitespace is not sent. Other text goes out as typed, since the trimmed
    // copy serves just this test.
    if (text.trimmed().isEmpty())
        co_return;
    QPointer<ChatSender> self(this);
    const QString localId = nextLocalId(QStringLiteral("local_"));
    const QString timestamp = nowUtc();
    const bool memory = targetFor(to.conversationId).memoryMode();
    QJsonObject record{{MessageKey::id, localId},
                       {MessageKey::text, text},
                       {MessageKey::timestamp, timestamp},
                       {MessageKey::isMe, true},
                       {MessageKey::status, QStringLiteral("sending")}};
    const std::optional<QString> me = ChatMessage::serverDeviceIdOf(m_preferences);
    // The key is present even when the device has no server id yet; its value is then null.
    record.insert(MessageKey::sourceDeviceId, me ? QJsonValue(*me) : QJsonValue(QJsonValue::Null));
    if (memory)
        setMemoryFlags(record);
    // The request leaves before the new bubble is drawn; its reply is applied
    // in this thread, so never before the record is in the list.
    std::optional<QCoro::Task<QJsonObject>> sending;
    // A copy of the pointer keeps the service alive until the request ends, even if the sender is
    // deleted during the wait.
    const std::shared_ptr<ChatService> chat = m_chat;
    // Without a group there is no request: the record is appended below and stays at "sending".
    if (!to.groupId.isEmpty()) {
        SendControl control;
        control.limits = HttpLimits::idleFor(m_options.idleLimit);
        sending.emplace(chat->sendGroupMessage(text, to.groupId, control));
    }
    targetFor(to.conversationId).appendMessage(record);
    if (!sending)
        co_return;

    try {
        // The request was started outside the try, but its failure is thrown here, where the task
        // is awaited, and so reaches the catch below.
        const QJsonObject reply = co_await std::move(*sending);
        if (!self)
            co_return;
        const bool memoryNow = targetFor(to.conversationId).memoryMode();
        const std::optional<QString> serverId = serverIdOf(reply);
        // The message is pinned when the memory mode is on now or when its record carries the
        // flag. The record is read inside the callback because the flag may have been changed
        // while the request ran.
        bool pin = memoryNow;
        targetFor(to.conversationId).applyOutcome(localId, serverId, [&](QJsonObject &r) {
            pin = pin || r.value(MessageKey::isMemory).toBool();
            r.insert(MessageKey::status, QStringLiteral("sent"));
            if (serverId && memoryNow)
                setMemoryFlags(r);
        });
        if (pin && serverId)
            co_await pinAtServer(*serverId, QStringLiteral("✅ 发送完成后成功同步记忆状态到服务端: "),
                                 QStringLiteral("⚠️ 发送完成后同步记忆状态失败: "));
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        const QString error = AppError::textOf(e);
        DebugConfig::errorPrint(QStringLiteral("发送消息失败: ") + error);
        // No server id is passed, so the failed record keeps its local id.
        targetFor(to.conversationId).applyOutcome(localId, std::nullopt,
                     [](QJsonObject &r) { r.insert(MessageKey::status, QStringLiteral("failed")); });
        notify(to.conversationId, failureNotice(AppLocalizations::of().sendFailed(error)));
    }
}

// Tests the specific causes first: timeout, lost connection, then status 413. Other errors show
// their own text, cut after 50 characters: one of 80 becomes 50 plus "...", one of exactly 50
// stays whole.
QString ChatSender::uploadFailureText(const std::exception &error)
{
    if (const auto *http = dynamic_cast<const HttpError *>(&error)) {
        if (http->kind() == HttpError::Kind::Timeout)
            return QStringLiteral("文件上传超时，请检查网络连接");
        if (http->kind() == HttpError::Kind::Connection)
            return QStringLiteral("网络连接错误，请检查网络设置");
    }
    if (const auto *refused = dynamic_cast<const HttpStatusError *>(&error); refused && refused->status() == 413)
        return QStringLiteral("文件太大，服务器拒绝处理\n请选择小于25MB的文件");
    const QString text = AppError::textOf(error);
    return QStringLiteral("发送文件失败: ") + (text.size() > 50 ? text.left(50) + QStringLiteral("...") : text);
}

// Writes at most one report per interval, except that the completing one goes through at once. A
// total of zero or less gives no fraction and is ignored, as is whatever arrives after completion.
void ChatSender::reportProgress(const QString &conversationId, const QString &id, Upload &upload, qint64 written,
                                qint64 total)
{
    if (total <= 0 || upload.complete)
        return;
    const bool complete = written >= total;
    const qint64 elapsed = upload.sinceWrite.elapsed();
    const qint64 interval = TimeScale::scaledMs(m_options.progressInterval.count());
    // With an interval of 100 ms, a report at 30 ms is held and the timer set to 70 ms. Another at
    // 60 ms replaces the held numbers but leaves the running timer alone, so the newest numbers
    // are written when the interval ends.
    if (!complete && elapsed < interval) {
        upload.heldWritten = written;
        upload.heldTotal = total;
        if (!upload.flush) {
            upload.flush = std::make_unique<QTimer>();
            upload.flush->setSingleShot(true);
            // The plain pointer is enough, because the timer belongs to the Upload and cannot fire
            // after it is gone.
            Upload *held = &upload;
            connect(upload.flush.get(), &QTimer::timeout, this, [this, conversationId, id, held] {
                if (held->heldWritten >= 0)
                    reportProgress(conversationId, id, *held, held->heldWritten, held->heldTotal);
            });
        }
        if (!upload.flush->isActive())
            upload.flush->start(static_cast<int>(std::max<qint64>(1, interval - elapsed)));
        return;
    }
    // Whatever was held is older than this report; dropping it keeps the timer from writing it
    // afterwards.
    upload.heldWritten = -1;
    if (upload.flush)
        upload.flush->stop();
    double progress = static_cast<double>(written) / static_cast<double>(total);
    // Speed is in KiB per second since the last written report: 512000 bytes in 500 ms give 1000.
    // With 2048000 bytes left, the remaining time is 2 seconds. No elapsed time gives speed 0, and
    // then the remaining time is null instead of a division by zero.
    double speed = elapsed > 0 ? static_cast<double>(written - upload.lastBytes) / static_cast<double>(elapsed)
                                     * 1000.0 / 1024.0
                               : 0.0;
    QJsonValue eta = speed > 0 ? QJsonValue(std::llround(static_cast<double>(total - written) / 1024.0 / speed))
                               : QJsonValue(QJsonValue::Null);
    if (complete) {
        upload.complete = true;
        progress = 1.0;
        speed = 0.0;
        eta = QJsonValue(QJsonValue::Null);
    }
    // Moved on even when no screen is open, so that a screen opened later sees the speed of the
    // latest stretch and not an average since the start.
    upload.sinceWrite.restart();
    upload.lastBytes = written;
    if (ChatSendTarget *open = m_open.value(conversationId)) {
        open->updateProgress(id, [&](QJsonObject &record) {
            if (record.value(MessageKey::status).toString() != QLatin1String("uploading"))
                return; // cancelled meanwhile: its progress stays 0
            record.insert(MessageKey::uploadProgress, progress);
            record.insert(MessageKey::transferSpeed, speed);
            record.insert(MessageKey::eta, eta);
        });
    }
}

// Copies the file to permanent storage, appends an "uploading" record, uploads, and applies the
// result. A path that is no file throws; the other ends are outcomes: refused for size, waiting
// without a group, sent, cancelled or failed.
QCoro::Task<FileSendOutcome> ChatSender::sendFileMessage(SendDestination to, QString filePath, QString fileName)
{
    QPointer<ChatSender> self(this);
    const QFileInfo info(filePath);
    if (!info.isFile())
        throw AppError(QStringLiteral("文件不存在: ") + filePath);
    const qint64 size = info.size();
    // A file of exactly the limit still passes. A refused one leaves no record, just the notice.
    if (size > kMaxFileBytes) {
        notify(to.conversationId, failureNotice(AppLocalizations::of().fileTooLargeToSend(megabytes(size))));
        co_return FileSendOutcome::refused;
    }

    // The copy is optional: if it fails or yields no path, the record points to the file where it
    // was picked and the send goes on.
    QString storedPath = filePath;
    try {
        const std::optional<QString> copy = co_await m_storage.copyFileToPermanentStorage(filePath, fileName);
        if (copy)
            storedPath = *copy;
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("复制文件到永久存储失败: ") + AppError::textOf(e));
    }
    if (!self)
        co_return FileSendOutcome::failed;

    const QString tempId = nextLocalId(QStringLiteral("temp_file_"));
    const QString timestamp = nowUtc();
    const QString fileType = ChatMessage::fileTypeOf(fileName);
    // The bubble is drawn at its final size from the first frame on.
    std::optional<ImagePreviewData> preview;
    if (fileType == QLatin1String("image")) {
        auto computing = ImagePreviewData::compute(storedPath);
        preview = co_await std::move(computing);
        if (!self)
            co_return FileSendOutcome::failed;
    }
    const bool memory = targetFor(to.conversationId).memoryMode();
    QJsonObject record{{MessageKey::id, tempId},
                       {MessageKey::text, QString()},
                       {MessageKey::fileType, fileType},
                       {MessageKey::fileName, fileName},
                       {MessageKey::filePath, storedPath},
                       {MessageKey::fileSize, QFileInfo(filePath).size()},
                       {MessageKey::timestamp, timestamp},
                       {MessageKey::isMe, true},
                       {MessageKey::status, QStringLiteral("uploading")},
                       {MessageKey::uploadProgress, 0.0},
                       {MessageKey::isTemporary, true}};
    if (memory)
        setMemoryFlags(record);
    if (preview) {
        ImagePreviewData::applyTo(record, *preview);
        // The key is derived from the record and therefore from its temporary id. Once the
        // server's id is known, the same bytes are kept again under the new key.
        if (const auto key = ImagePreviewData::cacheKey(record))
            targetFor(to.conversationId).keepImagePreview(*key, preview->bytes);
    }
    targetFor(to.conversationId).appendMessage(record);
    if (to.groupId.isEmpty())
        co_return FileSendOutcome::waiting;

    auto upload = std::make_shared<Upload>();
    upload->sinceWrite.start();
    const QString conversationId = to.conversationId;
    // The callback is owned by the transfer and the transfer by the Upload. A shared pointer in
    // the callback would close that circle, and the Upload would not be freed.
    std::weak_ptr<Upload> weakUpload = upload;
    upload->transfer = std::make_shared<HttpTransfer>([self, conversationId, tempId, weakUpload](qint64 written,
                                                                                                 qint64 total) {
        const std::shared_ptr<Upload> running = weakUpload.lock();
        if (self && running)
            self->reportProgress(conversationId, tempId, *running, written, total);
    });
    // Registered before the request starts, so that a cancel finds the transfer from the first
    // byte on.
    m_uploads.insert(tempId, upload);

    try {
        SendControl control{upload->transfer, HttpLimits::idleFor(m_options.idleLimit)};
        const std::shared_ptr<ChatService> chat = m_chat;
        const QJsonObject reply = co_await chat->sendGroupFile(filePath, fileName, fileType, to.groupId, control);
        // The upload has succeeded, so the outcome is "sent" even though no sender is left to
        // update the record.
        if (!self)
            co_return FileSendOutcome::sent;
        // Taken out as soon as the reply is there: a cancel from now on finds no transfer to stop.
        m_uploads.remove(tempId);
        const QString fileUrl = reply.value(MessageKey::fileUrl).toString();
        if (!fileUrl.isEmpty()) {
            // The message is already at the server. Without this inner catch, a failed copy would
            // reach the outer one and mark a delivered file as failed.
            try {
                const std::optional<QString> url = fileUrl;
                co_await m_storage.copyFileToPermanentStorage(storedPath, fileName, url);
            } catch (const std::exception &) {
            }
            if (!self)
                co_return FileSendOutcome::sent;
        }
        const bool memoryNow = targetFor(to.conversationId).memoryMode();
        const std::optional<QString> serverId = serverIdOf(reply);
        // The same picture under the key the server's id gives the record.
        if (preview && serverId) {
            if (const auto key = ImagePreviewData::cacheKey(QJsonObject{{MessageKey::id, *serverId}}))
                targetFor(to.conversationId).keepImagePreview(*key, preview->bytes);
        }
        bool pin = memoryNow;
        const bool found = targetFor(to.conversationId).applyOutcome(tempId, serverId, [&](QJsonObject &r) {
            pin = pin || r.value(MessageKey::isMemory).toBool();
            r.insert(MessageKey::status, QStringLiteral("sent"));
            r.insert(MessageKey::isTemporary, false);
            if (serverId && memoryNow)
                setMemoryFlags(r);
            if (!fileUrl.isEmpty()) {
                r.insert(MessageKey::fileUrl, fileUrl);
                r.insert(MessageKey::filePath, storedPath);
            }
            // The server's name and size replace the local ones when the reply holds them; a null
            // leaves the local value in place.
            for (const QLatin1String key : {MessageKey::fileName, MessageKey::fileSize}) {
                if (reply.contains(key) && !reply.value(key).isNull())
                    r.insert(key, reply.value(key));
            }
            r.insert(MessageKey::isLocalSent, true);
        });
        // A record that was removed during the upload gets no path entry. The server's URL is made
        // absolute first, with the same origin the sender was given.
        if (found && !fileUrl.isEmpty())
            targetFor(to.conversationId)
                .rememberFilePath(ChatMessage::absoluteFileUrl(m_options.serverBaseUrl, fileUrl), storedPath);
        if (pin && serverId)
            co_await pinAtServer(*serverId, QStringLiteral("✅ 群组文件上传完成后成功同步记忆状态到服务端: "),
                                 QStringLiteral("⚠️ 群组文件上传完成后同步记忆状态失败: "));
        co_return FileSendOutcome::sent;
    } catch (const HttpCancelled &) {
        // The record is not touched here: performCancelTransfer has already written its status and
        // progress before it stopped the transfer.
        if (self)
            m_uploads.remove(tempId);
        Console::print(QStringLiteral("🚫 文件上传已取消: ") + fileName);
        co_return FileSendOutcome::cancelled;
    } catch (const std::exception &e) {
        if (!self)
            co_return FileSendOutcome::failed;
        m_uploads.remove(tempId);
        DebugConfig::errorPrint(QStringLiteral("发送文件失败: ") + AppError::textOf(e));
        // The record stays in the list under its temporary id and no longer counts as temporary.
        targetFor(to.conversationId).applyOutcome(tempId, std::nullopt, [](QJsonObject &r) {
            r.insert(MessageKey::status, QStringLiteral("failed"));
            r.insert(MessageKey::isTemporary, false);
        });
        ChatNotice notice = failureNotice(uploadFailureText(e));
        notice.duration = std::chrono::seconds(5);
        notice.actionLabel = AppLocalizations::of().retry();
        // A retry is a whole new send, with the file checked again and a new temporary id. The
        // notice may outlive the sender, hence the test of the QPointer.
        notice.action = [self, to, filePath, fileName] {
            if (!self)
                return;
            // A retry whose file has gone reports it like any send would.
            [](QPointer<ChatSender> sender, SendDestination dest, QString path, QString name) -> QCoro::Task<> {
                // The coroutine's lambda captures nothing and gets all it needs as parameters.
                // Those are copied into the coroutine's frame, while captures would vanish with
                // the lambda object at the first wait.
                try {
                    co_await sender->sendFileMessage(dest, path, name);
                } catch (const std::exception &error) {
                    if (sender)
                        sender->notify(dest.conversationId,
                                       failureNotice(AppLocalizations::of().sendFailed(AppError::textOf(error))));
                }
            }(self, to, filePath, fileName);
        };
        notify(to.conversationId, notice);
        co_return FileSendOutcome::failed;
    }
}

bool ChatSender::performCancelTransfer(const QString &conversationId, const QString &messageId, bool isUpload)
{
    // The status is written before the transfer is stopped, so a progress report that still
    // arrives finds "cancelled" and leaves the progress at 0.
    const bool found = targetFor(conversationId).applyOutcome(messageId, std::nullopt, [&](QJsonObject &record) {
        if (isUpload) {
            record.insert(MessageKey::status, QStringLiteral("cancelled"));
            record.insert(MessageKey::uploadProgress, 0.0);
        } else {
            // For a download just the shown progress is cleared; the transfer itself is not
            // stopped here.
            record.insert(MessageKey::downloadProgress, QJsonValue(QJsonValue::Null));
        }
    });
    if (isUpload) {
        // Null when the upload has ended or never began. The local copy keeps the Upload alive
        // during cancel(), even if the sending coroutine takes it out of m_uploads meanwhile.
        if (const std::shared_ptr<Upload> upload = m_uploads.value(messageId))
            upload->transfer->cancel();
    }
    // Without a record there is nothing the user could have seen cancelled, so no notice is shown
    // and the caller gets false.
    if (found) {
        const AppLocalizations l10n = AppLocalizations::of();
        ChatNotice notice;
        notice.text = isUpload ? l10n.uploadCancelled() : l10n.downloadCancelled();
        notice.duration = std::chrono::seconds(2);
        notify(conversationId, notice);
    }
    return found;
}
