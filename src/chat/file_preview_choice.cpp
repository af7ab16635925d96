#include "chat/chat_message_list_model.h"
#include "chat/file_preview_choice.h"

namespace {
QString text(const QJsonObject &m, const char *key)
{
    return m.value(QLatin1String(key)).toString();
}
bool flag(const QJsonObject &m, const char *key)
{
    return m.value(QLatin1String(key)).toBool(false);
}
} // namespace

bool FilePreviewChoice::isUploadInProgress(const QJsonObject &message)
{
    const QString status = message.value(QLatin1String("status")).toString(QStringLiteral("sent"));
    return status == QLatin1String("uploading") || (flag(message, "isTemporary") && status == QLatin1String("sending"));
}

bool FilePreviewChoice::showsTransferProgress(const QJsonObject &message)
{
    const QJsonValue upload = message.value(QLatin1String("uploadProgress"));
    if (isUploadInProgress(message) && (upload.isDouble() ? upload.toDouble() : 1.0) < 1.0)
        return true;
    const QJsonValue download = message.value(QLatin1String("downloadProgress"));
    return download.isDouble() && download.toDouble() < 1.0;
}

double FilePreviewChoice::targetPreviewHeight(const QString &fileType)
{
    return MessageShape::fileAreaHeightOf(fileType);
}

FilePreviewChoice FilePreviewChoice::choose(const QJsonObject &message, const Inputs &in)
{
    const auto exists = [&in](const QString &path) { return !path.isEmpty() && in.fileExists(path); };
    const auto actual = [](const QString &path) {
        FilePreviewChoice c;
        c.kind = Kind::actual;
        c.path = path;
        return c;
    };
    const QString localFilePath = text(message, "localFilePath");
    const QString filePath = text(message, "filePath");
    const QString fileUrl = text(message, "fileUrl");
    const bool completed = flag(message, "downloadCompleted");

    if (completed && exists(localFilePath))
        return actual(localFilePath);

    const bool fileAtPath = exists(filePath);
    if (!fileAtPath && !fileUrl.isEmpty() && !flag(message, "isLocalSent")) {
        const QString url = in.absoluteUrl(fileUrl);
        if (in.isDownloading(url)) {
            FilePreviewChoice c;
            c.kind = Kind::progress;
            return c;
        }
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
    FilePreviewChoice c;
    if (fileUrl.isEmpty())
        return c; // not found, without a URL
    const QString url = in.absoluteUrl(fileUrl);
    if (const auto cached = in.pathCache(url); cached && exists(*cached))
        return actual(*cached);
    const std::optional<QString> answer = in.fileCacheAnswer(url);
    if (!answer) {
        c.kind = Kind::loading;
        return c;
    }
    if (exists(*answer)) {
        c = actual(*answer);
        c.fromFileCache = true;
        return c;
    }
    if (flag(message, "isLocalSent")) {
        c.url = fileUrl;
        return c;
    }
    c.kind = flag(message, "downloadFailed") ? Kind::downloadFailed : Kind::prepareDownload;
    return c;
}
