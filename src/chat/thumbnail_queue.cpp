/*
 * Feeds video files to the thumbnailer from a sorted waiting list. Adding a task sorts the list
 * and tries to start one; a task that ends while the queue lives frees its slot and starts the
 * next. Each running task owns its data, because the queue may be deleted while it waits.
 */
#include "chat/thumbnail_queue.h"

#include <QPointer>
#include <algorithm>

#include "config/debug_config.h"
#include "platform/video_thumbnailer.h"
#include "storage/thumbnail_cache.h"

ThumbnailQueue::ThumbnailQueue(VideoThumbnailer &thumbnailer, ThumbnailCache &cache,
                               std::function<QString(const QString &)> absoluteUrl, QObject *parent)
    : QObject(parent),
      m_thumbnailer(thumbnailer),
      m_cache(cache),
      m_absoluteUrl(std::move(absoluteUrl))
{
}

void ThumbnailQueue::addThumbnailGenerationTask(const QString &filePath, const QString &fileUrl,
                                                const QString &fileType, const QString &messageId,
                                                const QDateTime &timestamp)
{
    const QString key = !fileUrl.isEmpty() ? m_absoluteUrl(fileUrl) : filePath;
    if (m_cache.contains(key) || m_inProgress.contains(key))
        return;
    m_queue.append(Task{filePath, fileUrl, fileType, messageId, timestamp, key});
    // The stable sort keeps tasks with equal timestamps in the order they were added.
    std::stable_sort(m_queue.begin(), m_queue.end(),
                     [](const Task &a, const Task &b) { return a.timestamp > b.timestamp; });
    processThumbnailGenerationQueue();
}

void ThumbnailQueue::processThumbnailGenerationQueue()
{
    if (m_queue.isEmpty() || m_active >= kMaxActive)
        return;
    Task task = m_queue.takeFirst();
    // Counted and marked before the coroutine is called: without a wait it can run to its end at
    // once and undo both.
    ++m_active;
    m_inProgress.insert(task.cacheKey);
    executeThumbnailGenerationTask(std::move(task));
}

QCoro::Task<> ThumbnailQueue::executeThumbnailGenerationTask(Task task)
{
    QPointer<ThumbnailQueue> self(this);
    // Taken before the wait, since m_cache cannot be read through a deleted queue; the cache
    // itself must outlive the task.
    ThumbnailCache &cache = m_cache;
    QByteArray bytes;
    try {
        // Stored meanwhile by another task for the same key.
        if (task.fileType == QLatin1String("video") && !cache.contains(task.cacheKey)) {
            auto making = m_thumbnailer.thumbnailPng(task.filePath);
            bytes = co_await std::move(making);
        }
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("执行预览图生成任务失败: ") + QString::fromUtf8(e.what()));
    }
    // The shared cache takes the still even when the screen has closed.
    if (!bytes.isEmpty())
        cache.insert(task.cacheKey, bytes);
    if (!self)
        co_return;
    --m_active;
    m_inProgress.remove(task.cacheKey);
    if (!bytes.isEmpty())
        Q_EMIT thumbnailStored(task.cacheKey);
    Q_EMIT taskFinished(task.cacheKey);
    processThumbnailGenerationQueue();
}
