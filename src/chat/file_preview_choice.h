#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

// Which view the file area of a message shows, from the message's transfer
// keys, the download bookkeeping and which files exist. Made again on every
// build, so the area follows the transfer without a state of its own.
struct FilePreviewChoice {
    enum class Kind { actual, progress, queued, loading, prepareDownload, downloadFailed, notFound };

    // What the choice may look at; every URL given to these is absolute.
    struct Inputs {
        std::function<bool(const QString &path)> fileExists;
        std::function<QString(const QString &fileUrl)> absoluteUrl;
        std::function<bool(const QString &url)> isDownloading;
        std::function<int(const QString &url)> queuePosition; // 1-based, 0 when not queued
        std::function<std::optional<QString>(const QString &url)> pathCache;
        // The file cache's answer: none while it is not known yet (the
        // loading card shows), else the path or an empty text for no file.
        std::function<std::optional<QString>(const QString &url)> fileCacheAnswer;
    };

    Kind kind = Kind::notFound;
    QString path;       // actual: the file shown
    int position = 0;   // queued
    QString url;        // notFound: the message's fileUrl ("" when it has none)
    // actual from filePath while downloadCompleted is not true: the message
    // is to be marked downloaded after the frame.
    bool markDownloaded = false;
    // actual from the file cache's answer: the URL cache takes the path.
    bool fromFileCache = false;

    static FilePreviewChoice choose(const QJsonObject &message, const Inputs &inputs);

    // The progress card instead of any preview: an upload or a download under way.
    static bool showsTransferProgress(const QJsonObject &message);
    static bool isUploadInProgress(const QJsonObject &message);
    // 150 for images, videos and documents, 80 for other types.
    static double targetPreviewHeight(const QString &fileType);
};
