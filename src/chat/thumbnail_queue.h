#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class ThumbnailCache;
class VideoThumbnailer;

// One screen's queue of video stills for sent and downloaded videos: newest
// first, at most two at a time, each stored in the shared thumbnail cache
// under the absolute file URL, or under the local path when the task has no
// URL (a sent video, whose tile looks there). A downloaded video's tile looks
// under its path and, when the queue's still does not come there, asks the
// thumbnailer, which gives the still it made for the queue without a second
// run. A task whose still was stored meanwhile runs no tool; one that ends
// after its queue is gone still fills the cache.
class ThumbnailQueue : public QObject
{
    Q_OBJECT
public:
    struct Task {
        QString filePath;
        QString fileUrl;
        QString fileType;
        QString messageId;
        QDateTime timestamp;
        QString cacheKey;
    };

    ThumbnailQueue(VideoThumbnailer &thumbnailer, ThumbnailCache &cache,
                   std::function<QString(const QString &)> absoluteUrl, QObject *parent = nullptr);

    // Queued unless its key is cached or running (a key only waiting may be
    // queued again).
    void addThumbnailGenerationTask(const QString &filePath, const QString &fileUrl, const QString &fileType,
                                    const QString &messageId, const QDateTime &timestamp);

    const QList<Task> &queue() const { return m_queue; }
    const QSet<QString> &keysInProgress() const { return m_inProgress; }
    int activeTasks() const { return m_active; }

    static constexpr int kMaxActive = 2;

Q_SIGNALS:
    // A still was stored under key; views showing it redraw.
    void thumbnailStored(const QString &key);
    // A task ended, with or without a still.
    void taskFinished(const QString &key);

private:
    void processThumbnailGenerationQueue();
    QCoro::Task<> executeThumbnailGenerationTask(Task task);

    VideoThumbnailer &m_thumbnailer;
    ThumbnailCache &m_cache;
    std::function<QString(const QString &)> m_absoluteUrl;
    QList<Task> m_queue;
    QSet<QString> m_inProgress;
    int m_active = 0;
};
