// File previews: which view a file area shows and what the state does about
// the file once the frame is drawn, and the image previews it computes.
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "chat/chat_screen_state.h"
#include "chat/download_queue.h"
#include "chat/file_preview_choice.h"
#include "chat/image_preview_data.h"
#include "config/debug_config.h"
#include "models/record_fields.h"
#include "storage/thumbnail_cache.h"
#include "utils/app_error.h"

// Hands choose() a set of read-only questions about this state. Nothing is changed while drawing:
// what the choice calls for is carried out later by applyFilePreviewChoices().
FilePreviewChoice ChatScreenState::chooseFilePreview(const QJsonObject &message) const
{
    // May be null. The answers then are: not downloading, not waiting, position 0 and no cached
    // path.
    DownloadQueue *downloads = m_downloads.data();
    FilePreviewChoice::Inputs in;
    in.fileExists = [](const QString &path) { return QFileInfo(path).isFile(); };
    in.absoluteUrl = [this](const QString &url) { return absoluteFileUrl(url); };
    in.isDownloading = [downloads](const QString &url) { return downloads && downloads->isDownloading(url); };
    in.isWaitingForRetry = [downloads](const QString &url) { return downloads && downloads->isWaitingForRetry(url); };
    in.queuePosition = [downloads](const QString &url) { return downloads ? downloads->queuePosition(url) : 0; };
    // Uses peek() here. The matching getFromCache() call follows after the frame, when the choice
    // says the path cache was used.
    in.pathCache = [downloads](const QString &url) {
        return downloads ? downloads->pathCache().peek(url) : std::nullopt;
    };
    // Three answers are possible: nullopt when the URL has not been looked up, an empty string
    // when it was and there is no file, and otherwise the path.
    in.fileCacheAnswer = [this](const QString &url) -> std::optional<QString> {
        if (const auto it = m_fileCacheAnswers.constFind(url); it != m_fileCacheAnswers.constEnd())
            return *it;
        // A closed screen asks nothing more: no file.
        return m_mounted ? std::nullopt : std::optional<QString>(QString());
    };
    if (ThumbnailCache *cache = m_services.thumbnails)
        // The shared cache counts a hit as a use, as every reader's does.
        in.imagePreview = [cache](const QString &key) { return cache->get(key); };
    return FilePreviewChoice::choose(message, in);
}

// Carries out, after the frame, what chooseFilePreview() decided for each message drawn. The
// choices may be slightly old by now, so several steps check the current state again before
// acting.
void ChatScreenState::applyFilePreviewChoices(const QList<std::pair<QJsonObject, FilePreviewChoice>> &choices)
{
    if (!m_mounted)
        return;
    // A set, so that two messages sharing one URL cost a single look-up.
    QSet<QString> lookUps;
    for (const auto &[message, choice] : choices) {
        const QString fileUrl = message.value(MessageKey::fileUrl).toString();
        const QString url = fileUrl.isEmpty() ? QString() : absoluteFileUrl(fileUrl);
        if (m_downloads && !url.isEmpty()) {
            // The result is dropped on purpose: the call is made for its effect on the cache,
            // which peek() was used to avoid during drawing.
            if (choice.usedPathCache)
                m_downloads->pathCache().getFromCache(url);
            if (choice.fromFileCache)
                m_downloads->pathCache().addToCache(url, choice.path);
        }
        // Leaves a completed record alone, even if its path differs. The markFound step below does
        // replace a differing path.
        if (choice.markDownloaded) {
            const QString path = choice.path;
            updateMessage(message.value(MessageKey::id).toString(), [&path](QJsonObject &m) {
                if (m.value(MessageKey::downloadCompleted) == QJsonValue(true))
                    return;
                m.insert(MessageKey::downloadCompleted, true);
                m.insert(MessageKey::localFilePath, path);
            });
        }
        if (choice.markFound) {
            const QString path = choice.path;
            updateMessage(message.value(MessageKey::id).toString(), [&path](QJsonObject &m) {
                // Two frames may have asked before the first was applied.
                if (m.value(MessageKey::downloadCompleted) == QJsonValue(true)
                    && m.value(MessageKey::localFilePath).toString() == path)
                    return;
                DownloadQueue::applyKeys(m, DownloadQueue::foundCopyKeys(path));
            });
        }
        // An answer may have come in since the choice was made, for instance from onFileReady(),
        // and must not be overwritten by a second look-up.
        if (choice.lookUpFileCache && !url.isEmpty() && !m_fileCacheAnswers.contains(url))
            lookUps.insert(url);
        // Every frame that shows the prepare card starts the automatic
        // download, unless the URL is running (or was cancelled: the queue
        // keeps that mark).
        if (choice.startDownload && m_downloads && !url.isEmpty() && !m_downloads->isDownloading(url))
            m_downloads->autoDownloadFile(message);
        if (choice.computeImagePreview && m_services.thumbnails)
            scheduleImagePreviewComputation(message);
    }
    // One look-up for every URL the frame asked about.
    for (const QString &url : std::as_const(lookUps))
        m_fileCacheAnswers.insert(url, lookUpFileCache(url));
    if (!lookUps.isEmpty())
        Q_EMIT fileViewsChanged(lookUps);
}

// ---- image previews

void ChatScreenState::scheduleImagePreviewComputation(const QJsonObject &message)
{
    // No key, or a computation already under way for it, means nothing to start. Frames can
    // therefore ask repeatedly at no cost.
    const std::optional<QString> key = ImagePreviewData::cacheKey(message);
    if (!key || imagePreviewsInProgress.contains(*key))
        return;
    // Marked before the timer fires, so further requests in the same turn of the event loop are
    // turned away too.
    imagePreviewsInProgress.insert(*key);
    const QString id = message.value(MessageKey::id).toString();
    // With this as the context object, the timer is dropped if the state is destroyed first. That
    // is why self needs no test before m_mounted is read.
    QTimer::singleShot(0, this, [this, message, id, key = *key] {
        // The coroutine takes parameters instead of captures. Parameters live in its frame across
        // the co_await, while captures would die with this temporary lambda.
        [](QPointer<ChatScreenState> self, QJsonObject message, QString id, QString key) -> QCoro::Task<> {
            if (self->m_mounted) {
                // The position is looked up now because the list may have shifted since
                // scheduling. A message without an id is found by comparing the whole record.
                const qsizetype index = id.isEmpty() ? self->messages().indexOf(message) : self->indexOfMessage(id);
                if (index >= 0) {
                    try {
                        auto preparing = self->prepareImagePreviewForIndex(index);
                        co_await std::move(preparing);
                    } catch (const std::exception &e) {
                        DebugConfig::errorPrint(QStringLiteral("生成图片预览失败: ") + AppError::textOf(e));
                    }
                }
            }
            // Reached after success, failure or a missing message alike. A key left behind would
            // block that preview for the rest of the state's life.
            if (self)
                self->imagePreviewsInProgress.remove(key);
        }(QPointer<ChatScreenState>(this), message, id, key);
    });
}

QCoro::Task<> ChatScreenState::prepareImagePreviewForIndex(qsizetype index)
{
    if (index < 0 || index >= messages().size())
        co_return;
    // A copy, because the list may change during the co_await below. From here on the message is
    // found by id, not by index.
    const QJsonObject message = m_messages.at(index);
    if (message.value(MessageKey::fileType).toString() != QLatin1String("image"))
        co_return;
    const std::optional<QString> key = ImagePreviewData::cacheKey(message);
    ThumbnailCache *cache = m_services.thumbnails;
    if (!cache)
        co_return; // nowhere to keep a preview
    // Skips the work only if both the size and the bytes are there. A record with its size whose
    // key is missing from the cache is computed again.
    if (message.contains(MessageKey::imageDisplayWidth) && message.contains(MessageKey::imageDisplayHeight)
        && key && cache->contains(*key))
        co_return;
    QString source = message.value(MessageKey::localFilePath).toString();
    if (source.isEmpty())
        source = message.value(MessageKey::filePath).toString();
    if (source.isEmpty())
        co_return;
    const QPointer<ChatScreenState> self(this);
    auto computing = ImagePreviewData::compute(source);
    const std::optional<ImagePreviewData> data = co_await std::move(computing);
    // self comes first: once the state is destroyed, m_mounted may not be read. An empty result
    // leaves record and cache as they were.
    if (!self || !m_mounted || !data)
        co_return;
    const QString id = message.value(MessageKey::id).toString();
    // The bytes go in first, so the redrawn preview finds them.
    if (key)
        cache->insert(*key, data->bytes);
    // If the update reports false, for example because the message is gone by now, there is
    // nothing to save.
    if (!updateMessage(id, [&data](QJsonObject &m) { ImagePreviewData::applyTo(m, *data); }))
        co_return;
    auto saving = saveMessages();
    co_await std::move(saving);
}
