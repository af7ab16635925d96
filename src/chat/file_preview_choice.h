#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

// Which view the file area of a message shows, and what the chat state is to
// do about the file, from the message's transfer keys, the download
// bookkeeping and which files exist. The choice only reads what it is given:
// it is made on every build of the area, and the state applies what it asks
// for after the frame, so that drawing a preview changes nothing.
struct FilePreviewChoice {
    // retryWaiting: a download that failed and waits for its automatic
    // retry, in place of the progress card until the retry's request is out.
    enum class Kind { actual, progress, queued, loading, prepareDownload, downloadFailed, notFound, retryWaiting };

    // What the choice may look at; every URL given to these is absolute.
    struct Inputs {
        std::function<bool(const QString &path)> fileExists;
        std::function<QString(const QString &fileUrl)> absoluteUrl;
        std::function<bool(const QString &url)> isDownloading;
        // Of a downloading URL; empty: never.
        std::function<bool(const QString &url)> isWaitingForRetry;
        std::function<int(const QString &url)> queuePosition; // 1-based, 0 when not queued
        // The URL-to-path cache, read without counting as a use.
        std::function<std::optional<QString>(const QString &url)> pathCache;
        // The file cache's answer: none while it is not known yet (the
        // loading card shows), else the path or an empty text for no file.
        std::function<std::optional<QString>(const QString &url)> fileCacheAnswer;
        // An image's cached preview under its key; none when there is none.
        // Empty: images have no cached previews.
        std::function<std::optional<QByteArray>(const QString &key)> imagePreview;
    };

    Kind kind = Kind::notFound;
    QString path;       // actual: the file shown
    int position = 0;   // queued
    QString url;        // notFound: the message's fileUrl ("" when it has none)
    // actual images: the cached preview and the stored display size, when known.
    std::optional<QByteArray> previewBytes;
    std::optional<QSizeF> displaySize;

    // ---- what the state is to do about this file, after the frame
    // actual from filePath while downloadCompleted is not true: the message
    // is marked downloaded.
    bool markDownloaded = false;
    // actual from a cache for a received file not marked so (a copy stored
    // just before the application was stopped): the message is marked
    // downloaded to path, as the queue marks a copy it finds.
    bool markFound = false;
    // actual from the file cache's answer: the URL cache takes the path.
    bool fromFileCache = false;
    // actual from the URL cache: the hit counts as a use of it.
    bool usedPathCache = false;
    // loading: the file cache is asked for the URL, and the rows that drew it
    // are drawn again with the answer.
    bool lookUpFileCache = false;
    // prepareDownload: the file is queued unless its URL is downloading (a
    // cancelled one stays out: the queue keeps that mark).
    bool startDownload = false;
    // An image shown without its cached preview or display size: both are computed.
    bool computeImagePreview = false;

    bool asksTheState() const
    {
        return markDownloaded || markFound || fromFileCache || usedPathCache || lookUpFileCache || startDownload
               || computeImagePreview;
    }

    static FilePreviewChoice choose(const QJsonObject &message, const Inputs &inputs);

    // The progress card instead of any preview: an upload under way. A
    // download's card is chosen, for the transfer that runs.
    static bool showsUploadProgress(const QJsonObject &message);
    static bool isUploadInProgress(const QJsonObject &message);
    // 150 for images, videos and documents, 80 for other types.
    static double targetPreviewHeight(const QString &fileType);
};
