#include "share/background_share_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "api/device_auth_service.h"
#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "models/record_fields.h"
#include "net/api_client.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "platform/share_channel.h"
#include "share/system_share_service.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/deadline.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

struct Resolved {
    ShareChannel &channel;
    PreferencesStore &prefs;
    LocalStorageService &storage;
    ApiClient &http;
    PlatformProfile &platform;
    QString serverBaseUrl;
};

Resolved resolve(const BackgroundShareService::Services &s)
{
    Q_ASSERT(s.channel && s.preferences && s.storage && s.http && s.platform);
    return Resolved{*s.channel, *s.preferences, *s.storage, *s.http, *s.platform, s.serverBaseUrl};
}

void report(const ShareProgressCallback &progress, const QString &title, const QString &subtitle)
{
    if (progress)
        progress(title, subtitle);
}

std::optional<QJsonObject> decodeReply(const QByteArray &body)
{
    QString error;
    const std::optional<QJsonValue> value = JsonText::parse(body, &error);
    if (!value || !value->isObject()) {
        Console::print(QStringLiteral("⚠️ 解析服务器响应失败: ") + (error.isEmpty() ? QStringLiteral("not an object") : error));
        return std::nullopt;
    }
    return value->toObject();
}

QString groupPath(const QString &serverBaseUrl, const QString &groupId, const char *kind)
{
    return serverBaseUrl + QStringLiteral("/api/messages/group/") + ApiClient::segment(groupId) + QLatin1Char('/')
           + QString::fromLatin1(kind);
}

// Appends the record unless one with its id is stored; one load and one save
// with nothing awaited between them. False when it was already there.
bool appendOnce(LocalStorageService &storage, const QString &groupId, const QJsonObject &record)
{
    const QString conversation = ConversationId::forGroup(groupId);
    QList<QJsonObject> messages = storage.loadChatMessages(conversation);
    const QString id = record.value(MessageKey::id).toString();
    for (const QJsonObject &m : messages) {
        if (RecordField::idOf(m) == id)
            return false;
    }
    messages.append(record);
    storage.saveChatMessages(conversation, messages, QStringLiteral("share"));
    return true;
}

QString nowUtcIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString replyId(const std::optional<QJsonObject> &reply, const QString &prefix)
{
    if (reply) {
        if (const std::optional<QString> id = RecordField::idOf(*reply))
            return *id;
    }
    return prefix + QString::number(QDateTime::currentMSecsSinceEpoch());
}

// The payloads after the first (a start with files and a text brings two).
// A channel that answers with a payload already taken has no more.
QCoro::Task<> takeMorePayloads(ShareChannel &channel, QList<QJsonObject> *payloads)
{
    try {
        for (;;) {
            QCoro::Task<QJsonValue> fetching = channel.invokeMethod(QStringLiteral("getSharedData"));
            const std::optional<QJsonValue> next = co_await Deadline::within(std::move(fetching), 10s);
            if (!next || !next->isObject() || next->toObject().isEmpty() || payloads->contains(next->toObject()))
                co_return;
            payloads->append(next->toObject());
        }
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 获取更多分享数据失败: ") + AppError::textOf(e));
    }
}

// Each payload in turn; the outcome is the whole share's.
QCoro::Task<bool> sendSeveral(QList<QJsonObject> payloads, ShareProgressCallback progress,
                              BackgroundShareService::Services services)
{
    const int n = static_cast<int>(payloads.size());
    int sent = 0;
    for (const QJsonObject &payload : payloads) {
        QCoro::Task<bool> sending = BackgroundShareService::handleShareInBackground(
            payload, progress, services, BackgroundShareService::Portion::oneOfSeveral);
        if (co_await sending)
            ++sent;
    }
    Console::print(QStringLiteral("📊 分享内容发送结果: %1/%2").arg(sent).arg(n));
    if (sent == n)
        report(progress, QStringLiteral("✅ All shared content sent"),
               QStringLiteral("Sent %1 items to current group").arg(n));
    else
        report(progress, QStringLiteral("⚠️ Some shared content sent"),
               QStringLiteral("Success: %1/%2 items").arg(sent).arg(n));
    co_return sent == n;
}

} // namespace

QString BackgroundShareService::getFileTypeFromMimeType(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    if (mimeType.startsWith(QLatin1String("video/")))
        return QStringLiteral("video");
    if (mimeType.startsWith(QLatin1String("audio/")))
        return QStringLiteral("audio");
    if (mimeType.startsWith(QLatin1String("text/")))
        return QStringLiteral("document");
    for (const char *word : {"pdf", "document", "spreadsheet", "presentation"}) {
        if (mimeType.contains(QLatin1String(word)))
            return QStringLiteral("document");
    }
    return QStringLiteral("file");
}

QString BackgroundShareService::mimeTypeFromName(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("application/octet-stream");
    const QString lower = name.toLower();
    const QString extension = lower.mid(lower.lastIndexOf(QLatin1Char('.')) + 1);
    static const QStringList images{"jpg", "jpeg", "png", "gif", "webp"};
    static const QStringList videos{"mp4", "avi", "mov", "mkv"};
    static const QStringList audio{"mp3", "wav", "flac"};
    if (images.contains(extension))
        return QStringLiteral("image/") + extension;
    if (videos.contains(extension))
        return QStringLiteral("video/") + extension;
    if (audio.contains(extension))
        return QStringLiteral("audio/") + extension;
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (extension == QLatin1String("doc") || extension == QLatin1String("docx"))
        return QStringLiteral("application/msword");
    if (extension == QLatin1String("xls") || extension == QLatin1String("xlsx"))
        return QStringLiteral("application/vnd.ms-excel");
    return QStringLiteral("application/octet-stream");
}

std::chrono::milliseconds BackgroundShareService::uploadLimitFor(qint64 bytes)
{
    return bytes <= kSmallUploadBytes ? 60s : 300s;
}

QCoro::Task<bool> BackgroundShareService::handleShareIntent(ShareProgressCallback progress, Services services)
{
    const Resolved r = resolve(services);
    Console::print(QStringLiteral("🚀 开始处理分享Intent..."));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            if (attempt == 1)
                report(progress, QStringLiteral("正在检测分享内容..."), QStringLiteral("检查是否为分享Intent"));
            else
                report(progress, QStringLiteral("正在检测分享内容..."),
                       QStringLiteral("重新检测中 (%1/3)").arg(attempt));
            co_await TimeScale::sleep(attempt == 1 ? 300ms : 1s);

            QCoro::Task<QJsonValue> asking = r.channel.invokeMethod(QStringLiteral("isShareIntent"));
            const std::optional<QJsonValue> isShare = co_await Deadline::within(std::move(asking), 5s);
            if (!isShare)
                Console::print(QStringLiteral("❌ 检查分享Intent超时"));
            if (!isShare || !isShare->isBool() || !isShare->toBool()) {
                report(progress, QStringLiteral("❌ No share content detected"), QStringLiteral("Please try sharing again"));
                co_return false;
            }

            report(progress, QStringLiteral("Share content detected"), QStringLiteral("Getting shared data..."));
            QCoro::Task<QJsonValue> fetching = r.channel.invokeMethod(QStringLiteral("getSharedData"));
            const std::optional<QJsonValue> payload = co_await Deadline::within(std::move(fetching), 10s);
            if (!payload)
                Console::print(QStringLiteral("❌ 获取分享数据超时"));
            if (!payload || !payload->isObject() || payload->toObject().isEmpty()) {
                report(progress, QStringLiteral("❌ Failed to get share data"),
                       QStringLiteral("No valid share content detected"));
                co_return false;
            }
            QList<QJsonObject> payloads{payload->toObject()};
            QCoro::Task<> taking = takeMorePayloads(r.channel, &payloads);
            co_await taking;
            if (payloads.size() == 1) {
                QCoro::Task<bool> sending = handleShareInBackground(payloads.first(), progress, services);
                co_return co_await sending;
            }
            QCoro::Task<bool> sending = sendSeveral(payloads, progress, services);
            co_return co_await sending;
        } catch (const std::exception &e) {
            const QString error = AppError::textOf(e);
            Console::print(QStringLiteral("❌ 处理分享Intent失败 (尝试 %1/3): ").arg(attempt) + error);
            if (attempt == 3) {
                report(progress, QStringLiteral("❌ Share processing failed"), QStringLiteral("Error: ") + error);
                co_return false;
            }
        }
    }
    co_return false;
}

QCoro::Task<bool> BackgroundShareService::handleShareInBackground(QJsonObject payload, ShareProgressCallback progress,
                                                                  Services services, Portion portion)
{
    const Resolved r = resolve(services);
    const bool whole = portion == Portion::whole;
    try {
        report(progress, QStringLiteral("Verifying user identity..."), QStringLiteral("Checking login status"));
        std::optional<QString> token = r.prefs.getString(PreferenceKey::authToken);
        const std::optional<QString> deviceData = r.prefs.getString(PreferenceKey::serverDeviceData);
        if (token && token->isEmpty())
            token.reset();
        if (!token || !deviceData || deviceData->isEmpty()) {
            report(progress, QStringLiteral("Registering device..."), QStringLiteral("Setting up authentication"));
            try {
                DeviceAuthService auth(r.serverBaseUrl + QStringLiteral("/api"), r.prefs, r.platform, r.http);
                const QJsonObject reply = co_await auth.registerDevice();
                const QString newToken = reply.value(QStringLiteral("token")).toString();
                token = newToken.isEmpty() ? std::nullopt : std::optional<QString>(newToken);
                if (reply.value(DeviceKey::device).isObject())
                    r.prefs.setString(PreferenceKey::serverDeviceData,
                                      QString::fromUtf8(JsonText::value(reply.value(DeviceKey::device))));
                report(progress, QStringLiteral("Device registered successfully"), QStringLiteral("Authentication ready"));
            } catch (const std::exception &e) {
                Console::print(QStringLiteral("❌ 设备注册失败: ") + AppError::textOf(e));
                report(progress, QStringLiteral("❌ Device registration failed"), QStringLiteral("Please login first"));
                co_return false;
            }
        } else if (const std::optional<QString> id = ChatMessage::serverDeviceIdOf(r.prefs)) {
            Console::print(QStringLiteral("📱 当前设备ID: ") + *id);
        } else {
            Console::print(QStringLiteral("⚠️ 解析设备信息失败"));
        }
        if (!token) {
            report(progress, QStringLiteral("❌ Authentication failed"), QStringLiteral("Please try again later"));
            co_return false;
        }

        report(progress, QStringLiteral("Getting target group..."), QStringLiteral("Checking current group settings"));
        std::optional<QString> groupId = r.prefs.getString(PreferenceKey::currentGroupId);
        if (groupId && groupId->isEmpty())
            groupId.reset();
        if (!groupId) {
            report(progress, QStringLiteral("Finding available group..."), QStringLiteral("Looking for device group"));
            try {
                DeviceAuthService auth(r.serverBaseUrl + QStringLiteral("/api"), r.prefs, r.platform, r.http);
                QCoro::Task<QJsonObject> profiling = auth.getProfile();
                const std::optional<QJsonObject> profile = co_await Deadline::within(std::move(profiling), 5s);
                if (!profile)
                    throw AppError(QStringLiteral("获取设备资料超时"));
                const QJsonArray groups = profile->value(DeviceKey::groups).toArray();
                if (!groups.isEmpty()) {
                    if (const std::optional<QString> id =
                            RecordField::idOf(groups.first().toObject())) {
                        groupId = *id;
                        r.prefs.setString(PreferenceKey::currentGroupId, *id);
                        report(progress, QStringLiteral("Group selected automatically"),
                               QStringLiteral("Using first available group"));
                    }
                }
            } catch (const std::exception &e) {
                Console::print(QStringLiteral("❌ 获取群组失败: ") + AppError::textOf(e));
            }
            if (!groupId) {
                report(progress, QStringLiteral("❌ Failed to get groups"),
                       QStringLiteral("Please create a group first or try again later"));
                co_return false;
            }
        }

        report(progress, QStringLiteral("Preparing to send content..."), QStringLiteral("Target group confirmed"));
        const QString type = SystemShareService::payloadText(payload, QStringLiteral("type"));
        if (type.startsWith(QLatin1String("text/"))) {
            const QString text = SystemShareService::payloadText(payload, QStringLiteral("text"));
            if (text.isEmpty()) {
                report(progress, QStringLiteral("❌ Invalid share data"), QStringLiteral("Text content is missing or invalid"));
                co_return false;
            }
            report(progress, QStringLiteral("Sending message..."), QStringLiteral("Uploading text content"));
            QCoro::Task<bool> sending = sendTextMessage(*groupId, text, *token, services);
            const bool sent = co_await sending;
            if (sent)
                report(progress, whole ? QStringLiteral("✅ Text sent successfully!") : QStringLiteral("✅ Text sent"),
                       QStringLiteral("Content sent to group"));
            else
                report(progress, QStringLiteral("❌ Text send failed"), QStringLiteral("Please try again later"));
            co_return sent;
        }
        if (type == QLatin1String("multiple")) {
            const QJsonArray files = payload.value(QStringLiteral("files")).toArray();
            if (files.isEmpty()) {
                report(progress, QStringLiteral("❌ No files to send"), QStringLiteral("Share data is empty"));
                co_return false;
            }
            const int n = static_cast<int>(files.size());
            report(progress, QStringLiteral("Preparing to send files..."), QStringLiteral("%1 files to be sent").arg(n));
            int successes = 0;
            bool allSent = true;
            for (int k = 1; k <= n; ++k) {
                const QJsonObject element = files.at(k - 1).toObject();
                const QString path = SystemShareService::payloadText(element, QStringLiteral("path"));
                const QString name = SystemShareService::payloadText(element, QStringLiteral("name"));
                QString mime = SystemShareService::payloadText(element, QStringLiteral("type"));
                report(progress, QStringLiteral("Sending file %1...").arg(k),
                       name.isEmpty() ? QStringLiteral("Unknown file") : name);
                if (mime.isEmpty()) {
                    mime = mimeTypeFromName(name);
                    Console::print(QStringLiteral("📄 根据文件名推断类型: ") + name + QStringLiteral(" -> ") + mime);
                }
                if (path.isEmpty() || name.isEmpty()) {
                    report(progress, QStringLiteral("❌ File %1 data error").arg(k), QStringLiteral("File information incomplete"));
                    allSent = false;
                    continue;
                }
                const QFileInfo info(path);
                if (!info.isFile()) {
                    report(progress, QStringLiteral("File %1 not found").arg(k), name + QStringLiteral(" file path invalid"));
                    allSent = false;
                    continue;
                }
                report(progress,
                       QStringLiteral("Sending file %1 (%2MB)")
                           .arg(k)
                           .arg(static_cast<double>(info.size()) / 1024.0 / 1024.0, 0, 'f', 1),
                       name);
                bool sent = false;
                QString lastError;
                for (int round = 1; round <= 3 && !sent; ++round) {
                    if (round > 1) {
                        report(progress, QStringLiteral("Retrying file %1").arg(k),
                               QStringLiteral("Attempt %1 - ").arg(round - 1) + name);
                        co_await TimeScale::sleep(2s);
                    }
                    lastError.clear();
                    try {
                        QCoro::Task<bool> sending = sendFileMessage(*groupId, path, name, mime, *token, services);
                        sent = co_await sending;
                    } catch (const std::exception &e) {
                        lastError = AppError::textOf(e);
                    }
                }
                if (sent) {
                    ++successes;
                    report(progress, QStringLiteral("✅ File %1 sent successfully").arg(k),
                           QStringLiteral("Completed %1/%2 files").arg(successes).arg(n));
                    if (k < n) {
                        report(progress, QStringLiteral("Waiting for server processing..."),
                               QStringLiteral("Ensuring file is completely uploaded"));
                        co_await TimeScale::sleep(3s);
                    }
                } else {
                    if (lastError.isEmpty())
                        report(progress, QStringLiteral("❌ File %1 failed to send").arg(k),
                               name + QStringLiteral(" failed after 3 retries"));
                    else
                        report(progress, QStringLiteral("❌ File %1 send exception").arg(k),
                               name + QStringLiteral(" error during send: ") + lastError);
                    allSent = false;
                }
            }
            if (allSent)
                report(progress, whole ? QStringLiteral("✅ All files sent successfully!") : QStringLiteral("✅ Files sent"),
                       QStringLiteral("Sent %1 files to current group").arg(n));
            else
                report(progress, QStringLiteral("⚠️ Some files sent successfully"),
                       QStringLiteral("Success: %1/%2 files").arg(successes).arg(n));
            co_return allSent;
        }
        const QString path = SystemShareService::payloadText(payload, QStringLiteral("path"));
        const QString name = SystemShareService::payloadText(payload, QStringLiteral("name"));
        if (SystemShareService::isOneFileType(type) && !path.isEmpty() && !name.isEmpty()) {
            report(progress, QStringLiteral("Sending file..."), name);
            QCoro::Task<bool> sending = sendFileMessage(*groupId, path, name, type, *token, services);
            const bool sent = co_await sending;
            if (sent)
                report(progress, QStringLiteral("✅ File sent successfully!"), name + QStringLiteral(" sent to group"));
            else
                report(progress, QStringLiteral("❌ File send failed"), name + QStringLiteral(" upload failed"));
            co_return sent;
        }
        report(progress, QStringLiteral("❌ Unsupported share type"), QStringLiteral("Cannot handle this type of content"));
        co_return false;
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 后台处理分享数据失败: ") + AppError::textOf(e));
    }
    co_return false;
}

QCoro::Task<bool> BackgroundShareService::sendTextMessage(QString groupId, QString text, QString token,
                                                          Services services)
{
    const Resolved r = resolve(services);
    try {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(groupPath(r.serverBaseUrl, groupId, "text"));
        request.headers = {{"Content-Type", "application/json"}, ApiClient::authorization(token)};
        request.body = JsonText::object({{MessageKey::content, text}});
        request.limits = HttpLimits::total(kTextLimit);
        const HttpResponse response = co_await r.http.send(std::move(request));
        if (response.status != 200 && response.status != 201)
            co_return false;
        try {
            saveSharedTextAsLocalMessage(groupId, text, response.body, services);
        } catch (const std::exception &e) {
            Console::print(QStringLiteral("⚠️ 保存分享文本为本地消息失败: ") + AppError::textOf(e));
        }
        co_return true;
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 发送文本消息失败: ") + AppError::textOf(e));
    }
    co_return false;
}

QCoro::Task<bool> BackgroundShareService::sendFileMessage(QString groupId, QString path, QString displayName,
                                                          QString mimeType, QString token, Services services)
{
    const Resolved r = resolve(services);
    try {
        if (!QFileInfo(path).isFile()) {
            Console::print(QStringLiteral("❌ 文件不存在: ") + path);
            co_return false;
        }
        // A copy that cannot be stored whole (a full disk) is none: the
        // shared file itself is sent, never a short copy.
        QString stored = path;
        try {
            const std::optional<QString> copy = co_await r.storage.copyFileToPermanentStorage(path, displayName);
            if (copy)
                stored = *copy;
        } catch (const std::exception &e) {
            Console::print(QStringLiteral("⚠️ 复制到永久存储失败: ") + AppError::textOf(e));
        }
        const qint64 length = QFileInfo(path).size();
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(groupPath(r.serverBaseUrl, groupId, "file"));
        request.headers = {ApiClient::authorization(token)};
        MultipartForm form;
        form.fields = {{MessageKey::fileName, displayName}, {MessageKey::fileType, getFileTypeFromMimeType(mimeType)}};
        form.fileField = QStringLiteral("file");
        form.filePath = stored;
        form.fileName = QFileInfo(stored).fileName();
        form.fileContentType = "application/octet-stream";
        request.form = form;
        request.limits = HttpLimits::total(uploadLimitFor(length));
        const HttpResponse response = co_await r.http.send(std::move(request));
        if (response.status != 200 && response.status != 201) {
            Console::print(QStringLiteral("❌ 文件上传失败: ") + QString::number(response.status) + QStringLiteral(" ")
                           + response.text());
            co_return false;
        }
        QCoro::Task<> saving =
            saveSharedFileAsLocalMessage(groupId, displayName, stored, mimeType, response.body, services);
        co_await saving;
        co_return true;
    } catch (const HttpError &e) {
        Console::print(QStringLiteral("❌ 发送文件消息失败: ") + e.text());
        if (e.kind() == HttpError::Kind::Timeout)
            Console::print(QStringLiteral("❌ 上传超时，可能是文件太大或网络不稳定"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 发送文件消息失败: ") + AppError::textOf(e));
    }
    co_return false;
}

void BackgroundShareService::saveSharedTextAsLocalMessage(const QString &groupId, const QString &text,
                                                          const QByteArray &replyBody, Services services)
{
    const Resolved r = resolve(services);
    try {
        const std::optional<QJsonObject> reply = decodeReply(replyBody);
        const QString source = ChatMessage::serverDeviceIdOf(r.prefs).value_or(QString());
        QJsonObject record;
        record.insert(MessageKey::id, replyId(reply, QStringLiteral("shared_text_")));
        record.insert(MessageKey::text, text);
        for (const QLatin1String key : {MessageKey::fileType, MessageKey::fileName, MessageKey::fileUrl,
                                        MessageKey::fileSize})
            record.insert(key, QString());
        record.insert(MessageKey::timestamp, nowUtcIso());
        record.insert(MessageKey::isMe, true);
        record.insert(MessageKey::status, QStringLiteral("sent"));
        record.insert(MessageKey::sourceDeviceId, source);
        record.insert(MessageKey::isSharedText, true);
        if (!appendOnce(r.storage, groupId, record))
            Console::print(QStringLiteral("💾 分享文本消息已存在，跳过保存"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("⚠️ 保存分享文本为本地消息失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> BackgroundShareService::saveSharedFileAsLocalMessage(QString groupId, QString displayName,
                                                                   QString storedPath, QString mimeType,
                                                                   QByteArray replyBody, Services services)
{
    const Resolved r = resolve(services);
    try {
        const std::optional<QJsonObject> reply = decodeReply(replyBody);
        const QString source = ChatMessage::serverDeviceIdOf(r.prefs).value_or(QString());
        const QString fileUrl = reply ? SystemShareService::payloadText(*reply, MessageKey::fileUrl) : QString();
        QJsonValue fileSize = reply ? reply->value(MessageKey::fileSize) : QJsonValue();
        if (!RecordField::present(fileSize))
            fileSize = static_cast<double>(QFileInfo(storedPath).size());
        QJsonObject record;
        record.insert(MessageKey::id, replyId(reply, QStringLiteral("shared_")));
        record.insert(MessageKey::text, QString());
        record.insert(MessageKey::fileType, getFileTypeFromMimeType(mimeType));
        record.insert(MessageKey::fileName, displayName);
        record.insert(MessageKey::fileUrl, fileUrl);
        record.insert(MessageKey::fileSize, fileSize);
        record.insert(MessageKey::filePath, storedPath);
        record.insert(MessageKey::timestamp, nowUtcIso());
        record.insert(MessageKey::isMe, true);
        record.insert(MessageKey::status, QStringLiteral("sent"));
        record.insert(MessageKey::sourceDeviceId, source);
        record.insert(MessageKey::isLocalSent, true);
        record.insert(MessageKey::isTemporary, false);
        if (!appendOnce(r.storage, groupId, record)) {
            Console::print(QStringLiteral("💾 分享文件消息已存在，跳过保存: ") + displayName);
            co_return;
        }

        if (!fileUrl.isEmpty()) {
            try {
                const QString address = ChatMessage::absoluteFileUrl(r.serverBaseUrl, fileUrl);
                // Maps the address to the stored copy, hashing it as a stream
                // rather than reading it whole.
                const std::optional<QString> cached =
                    co_await r.storage.copyFileToPermanentStorage(storedPath, displayName, address);
                if (!cached)
                    throw AppError(QStringLiteral("no cached copy"));
                if (const std::optional<QString> found = r.storage.getFileFromCache(address))
                    Console::print(QStringLiteral("✅ 文件映射验证成功: ") + *found);
                else
                    Console::print(QStringLiteral("❌ 文件映射验证失败"));
            } catch (const std::exception &e) {
                Console::print(QStringLiteral("⚠️ 建立文件URL映射失败: ") + AppError::textOf(e));
            }
        }

        r.prefs.setString(PreferenceKey::lastSharedFileTime, TimeUtils::nowLocalIso());
        r.prefs.setString(PreferenceKey::lastSharedFileGroup, groupId);
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 保存分享文件为本地消息失败: ") + AppError::textOf(e));
    }
}
