#include "chat/file_preview_choice.h"

#include "chat/chat_message_list_model.h"
#include "chat/image_preview_data.h"
#include "models/record_fields.h"

namespace {
// What an image preview shows besides its file, and whether it is still to be computed.
void readImagePreview(const QJsonObject &message, const FilePreviewChoice::Inputs &in, FilePreviewChoice &c)
{
    if (message.value(MessageKey::fileType).toString() != QLatin1String("image"))
        return;
    const QJsonValue w = message.value(MessageKey::imageDisplayWidth);
    const QJsonValue h = message.value(MessageKey::imageDisplayHeight);
    if (w.isDouble() && h.isDouble())
        c.displaySize = QSizeF(w.toDouble(), h.toDouble());
    if (const auto key = ImagePreviewData::cacheKey(message); key && in.imagePreview)
        c.previewBytes = in.imagePreview(*key);
    c.computeImagePreview = !c.previewBytes || !c.displaySize;
}
} // namespace

bool FilePreviewChoice::isUploadInProgress(const QJsonObject &message)
{
    const QString status = message.value(MessageKey::status).toString(QStringLiteral("sent"));
    return status == QLatin1String("uploading")
           || (RecordField::isTrue(message, MessageKey::isTemporary) && status == QLatin1String("sending"));
}

bool FilePreviewChoice::showsUploadProgress(const QJsonObject &message)
{
    const QJsonValue upload = message.value(MessageKey::uploadProgress);
    return isUploadInProgress(message) && (upload.isDouble() ? upload.toDouble() : 1.0) < 1.0;
}

double FilePreviewChoice::targetPreviewHeight(const QString &fileType)
{
    return MessageShape::fileAreaHeightOf(fileType);
}

FilePreviewChoice FilePreviewChoice::choose(const QJsonObject &message, const Inputs &in)
{
    const auto exists = [&in](const QString &path) { return !path.isEmpty() && in.fileExists(path); };
    const auto actual = [&](const QString &path) {
        FilePreviewChoice c;
        c.kind = Kind::actual;
        c.path = path;
        readImagePreview(message, in, c);
        return c;
    };
    // A marked URL runs its transfer, unless it waits for a retry.
    const auto downloading = [&in](const QString &url) {
        FilePreviewChoice c;
        c.kind = in.isWaitingForRetry && in.isWaitingForRetry(url) ? Kind::retryWaiting : Kind::progress;
        return c;
    };
    const QString localFilePath = message.value(MessageKey::localFilePath).toString();
    const QString filePath = message.value(MessageKey::filePath).toString();
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    const bool completed = RecordField::isTrue(message, MessageKey::downloadCompleted);
    const bool localSent = RecordField::isTrue(message, MessageKey::isLocalSent);

    // A download's progress belongs to its running transfer: a record read
    // back from disk keeps the last progress of one that is gone, and is
    // offered again like any file without a copy.
    const QJsonValue progress = message.value(MessageKey::downloadProgress);
    if (progress.isDouble() && progress.toDouble() < 1.0 && !fileUrl.isEmpty()
        && in.isDownloading(in.absoluteUrl(fileUrl)))
        return downloading(in.absoluteUrl(fileUrl));
    if (completed && exists(localFilePath))
        return actual(localFilePath);

    const bool fileAtPath = exists(filePath);
    if (!fileAtPath && !fileUrl.isEmpty() && !localSent) {
        const QString url = in.absoluteUrl(fileUrl);
        if (in.isDownloading(url))
            return downloading(url);
        const QString downloaded = localFilePath.isEmpty() ? filePath : localFilePath;
        if (completed && exists(downloaded))
            return actual(downloaded);
        if (const int position = in.queuePosition(url); position > 0) {
            FilePreviewChoice c;
            c.kind = Kind::queued;
            c.position = position;
            return c;
        }
    }
    if (fileAtPath) {
        FilePreviewChoice c = actual(filePath);
        c.markDownloaded = !completed;
        return c;
    }
    if (fileUrl.isEmpty())
        return FilePreviewChoice{}; // not found, without a URL
    const QString url = in.absoluteUrl(fileUrl);
    // A hit counts as a use of the URL cache, also when its file is gone.
    const std::optional<QString> cached = in.pathCache(url);
    FilePreviewChoice c = [&] {
        if (cached && exists(*cached))
            return actual(*cached);
        FilePreviewChoice next;
        const std::optional<QString> answer = in.fileCacheAnswer(url);
        if (!answer) {
            next.kind = Kind::loading;
            next.lookUpFileCache = true;
        } else if (exists(*answer)) {
            next = actual(*answer);
            next.fromFileCache = true;
        } else if (localSent) {
            next.url = fileUrl;
        } else if (RecordField::isTrue(message, MessageKey::downloadFailed)) {
            next.kind = Kind::downloadFailed;
        } else {
            next.kind = Kind::prepareDownload;
            next.startDownload = true;
        }
        return next;
    }();
    c.usedPathCache = cached.has_value();
    // Here the record names no copy that exists, so a copy found is marked.
    c.markFound = c.kind == Kind::actual && !localSent;
    return c;
}
