// Received files: the download queue's work for the open conversation, the
// image previews and video stills it feeds, and the file cache's answers the
// previews read.
#include <QFileInfo>
#include <QJsonValue>
#include <QTimer>
#include <algorithm>

#include "chat/chat_screen_state.h"
#include "chat/image_preview_data.h"
#include "config/debug_config.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "platform/video_thumbnailer.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"
#include "utils/app_error.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

const QLatin1String kId("id");
const QLatin1String kFileUrl("fileUrl");
const QLatin1String kFileType("fileType");

constexpr QRgb kOrange = 0xFFFB8C00;
constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kGreen = 0xFF43A047;

QCoro::Task<std::optional<QString>> storedToken(PreferencesStore *preferences)
{
    co_return preferences->getString(QStringLiteral("auth_token"));
}

QRgb colourOf(DownloadNotice::Kind kind)
{
    switch (kind) {
    case DownloadNotice::Kind::warning: return kOrange;
    case DownloadNotice::Kind::failure: return kRed;
    case DownloadNotice::Kind::success: return kGreen;
    }
    return 0;
}

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

void ChatScreenState::setUpDownloads()
{
    m_thumbnailCache = m_services.thumbnails ? m_services.thumbnails : &ThumbnailCache::shared();
    m_thumbnailer = m_services.thumbnailer ? m_services.thumbnailer : &VideoThumbnailer::instance();

    const QPointer<ChatScreenState> self(this);
    DownloadQueue::Services s;
    s.storage = m_services.storage;
    s.serverBaseUrl = m_serverBaseUrl;
    PreferencesStore *preferences = m_services.preferences;
    s.readToken = [preferences] { return storedToken(preferences); };
    s.clock = [self] { return self ? self->now() : QDateTime::currentDateTime(); };
    s.findMessage = [self](const QString &url) -> std::optional<QJsonObject> {
        if (!self)
            return std::nullopt;
        for (const QJsonObject &m : std::as_const(self->m_messages)) {
            const QString fileUrl = m.value(kFileUrl).toString();
            if (!fileUrl.isEmpty() && self->absoluteFileUrl(fileUrl) == url)
                return m;
        }
        return std::nullopt;
    };
    s.network = m_services.network;
    // No parent: a running transfer outlives the screen and finishes into the
    // file cache; dispose() detaches the queue, which then deletes itself.
    m_downloads = new DownloadQueue(std::move(s));

    connect(m_downloads, &DownloadQueue::messageKeysChanged, this,
            [this](const QString &id, const QJsonObject &keys) {
                updateMessage(id, [&keys](QJsonObject &m) {
                    for (auto it = keys.begin(); it != keys.end(); ++it)
                        m.insert(it.key(), it.value());
                });
            });
    connect(m_downloads, &DownloadQueue::fileReady, this, &ChatScreenState::onFileReady);
    connect(m_downloads, &DownloadQueue::bookkeepingChanged, this, &ChatScreenState::onDownloadBookkeepingChanged);
    connect(m_downloads, &DownloadQueue::allDownloadStatesReset, this, [this] {
        m_fileCacheAnswers.clear();
        QStringList ids;
        for (const QJsonObject &m : std::as_const(m_messages)) {
            if (m.contains(kFileUrl) || m.contains(QLatin1String("downloadProgress"))
                || m.contains(QLatin1String("downloadFailed")))
                ids.append(m.value(kId).toString());
        }
        for (const QString &id : std::as_const(ids)) {
            updateMessage(id, [](QJsonObject &m) {
                m.insert(QStringLiteral("downloadProgress"), QJsonValue::Null);
                m.insert(QStringLiteral("transferSpeed"), 0.0);
                m.insert(QStringLiteral("eta"), QJsonValue::Null);
                m.insert(QStringLiteral("downloadFailed"), false);
                m.insert(QStringLiteral("failureReason"), QJsonValue::Null);
            });
        }
    });
    connect(m_downloads, &DownloadQueue::notice, this, [this](const DownloadNotice &n) {
        ChatNotice notice;
        notice.text = n.text;
        notice.colour = colourOf(n.kind);
        notice.duration = std::chrono::milliseconds(n.durationMs);
        if (n.retryMessage) {
            notice.actionLabel = AppLocalizations::of().manualRetry();
            const QPointer<ChatScreenState> self(this);
            const QJsonObject message = *n.retryMessage;
            notice.action = [self, message] {
                if (self && self->isMounted())
                    self->manualRetryDownload(message);
            };
        }
        showNotice(std::move(notice));
    });

    const QString base = m_serverBaseUrl;
    m_thumbnails = new ThumbnailQueue(
        *m_thumbnailer, *m_thumbnailCache,
        [base](const QString &url) { return url.startsWith(QLatin1String("/api/")) ? base + url : url; }, this);
}

void ChatScreenState::tearDownDownloads()
{
    if (m_downloads)
        m_downloads->detach();
}

// ---- the one truth: the queue's bookkeeping

namespace {
template <typename T>
const T &emptyOf()
{
    static const T none;
    return none;
}
} // namespace

const QList<DownloadQueue::Entry> &ChatScreenState::downloadQueue() const
{
    return m_downloads ? m_downloads->queue() : emptyOf<QList<DownloadQueue::Entry>>();
}

int ChatScreenState::activeDownloads() const
{
    return m_downloads ? m_downloads->activeDownloads() : 0;
}

const QSet<QString> &ChatScreenState::downloadingUrls() const
{
    return m_downloads ? m_downloads->downloadingUrls() : emptyOf<QSet<QString>>();
}

const QHash<QString, QDateTime> &ChatScreenState::downloadStartTimes() const
{
    return m_downloads ? m_downloads->downloadStartTimes() : emptyOf<QHash<QString, QDateTime>>();
}

const QHash<QString, QString> &ChatScreenState::downloadFileNames() const
{
    return m_downloads ? m_downloads->downloadFileNames() : emptyOf<QHash<QString, QString>>();
}

const QHash<QString, QString> &ChatScreenState::downloadErrors() const
{
    return m_downloads ? m_downloads->downloadErrors() : emptyOf<QHash<QString, QString>>();
}

const QHash<QString, int> &ChatScreenState::downloadRetryCounts() const
{
    return m_downloads ? m_downloads->downloadRetryCounts() : emptyOf<QHash<QString, int>>();
}

const QHash<QString, QDateTime> &ChatScreenState::lastRetryTimes() const
{
    return m_downloads ? m_downloads->lastRetryTimes() : emptyOf<QHash<QString, QDateTime>>();
}

const UrlPathCache &ChatScreenState::urlPathCache() const
{
    return m_downloads ? m_downloads->pathCache() : emptyOf<UrlPathCache>();
}

const QList<ThumbnailQueue::Task> &ChatScreenState::thumbnailQueue() const
{
    return m_thumbnails->queue();
}

const QSet<QString> &ChatScreenState::thumbnailKeysInProgress() const
{
    return m_thumbnails->keysInProgress();
}

int ChatScreenState::activeThumbnailTasks() const
{
    return m_thumbnails->activeTasks();
}

void ChatScreenState::addToCache(const QString &url, const QString &path)
{
    if (m_downloads)
        m_downloads->pathCache().add(url, path);
}

std::optional<QString> ChatScreenState::getFromCache(const QString &url)
{
    return m_downloads ? m_downloads->pathCache().get(url) : std::nullopt;
}

// ---- entries

void ChatScreenState::autoDownloadFile(const QJsonObject &message)
{
    if (m_downloads)
        m_downloads->autoDownloadFile(message);
}

void ChatScreenState::triggerFileDownload(const QJsonObject &message)
{
    if (!m_mounted || !m_downloads)
        return;
    if (message.value(kFileUrl).toString().isEmpty()) {
        showNotice({.text = AppLocalizations::of().fileNotExists(), .colour = kRed});
        return;
    }
    try {
        m_downloads->triggerFileDownload(message);
    } catch (const std::exception &e) {
        showNotice({.text = AppLocalizations::of().downloadFailed() + QStringLiteral(": ") + AppError::textOf(e),
                    .colour = kRed});
    }
}

void ChatScreenState::manualRetryDownload(const QJsonObject &message)
{
    if (m_mounted && m_downloads)
        m_downloads->manualRetryDownload(message);
}

void ChatScreenState::resetAllDownloadStates()
{
    if (m_mounted && m_downloads)
        m_downloads->resetAllDownloadStates();
}

void ChatScreenState::showDownloadErrorDetails(const QJsonObject &message)
{
    if (m_mounted)
        Q_EMIT downloadErrorDetailsRequested(message);
}

void ChatScreenState::cancelDownloadOf(const QString &messageId)
{
    const std::optional<QJsonObject> message = messageById(messageId);
    if (!message || !m_downloads)
        return;
    const QString fileUrl = message->value(kFileUrl).toString();
    if (!fileUrl.isEmpty())
        m_downloads->cancelDownload(fileUrl);
}

void ChatScreenState::checkAndCleanupZombieDownloads()
{
    if (m_mounted && m_downloads)
        m_downloads->checkAndCleanupZombieDownloads();
}

void ChatScreenState::detectAndFixDeadlockDownloads()
{
    if (m_mounted && m_downloads)
        m_downloads->detectAndFixDeadlockDownloads();
}

void ChatScreenState::forceRefreshFileStates()
{
    if (!m_mounted)
        return;
    QList<std::pair<QString, QString>> found; // id, path
    for (const QJsonObject &m : std::as_const(m_messages)) {
        const QString fileUrl = m.value(kFileUrl).toString();
        if (fileUrl.isEmpty())
            continue;
        const std::optional<QString> path = getFromCache(absoluteFileUrl(fileUrl));
        if (path && isFile(*path)
            && (m.value(QLatin1String("localFilePath")).toString() != *path
                || m.value(QLatin1String("downloadCompleted")) != QJsonValue(true)))
            found.append({m.value(kId).toString(), *path});
    }
    for (const auto &[id, path] : std::as_const(found)) {
        updateMessage(id, [&path](QJsonObject &m) {
            m.insert(QStringLiteral("localFilePath"), path);
            m.insert(QStringLiteral("downloadCompleted"), true);
            m.insert(QStringLiteral("downloadProgress"), QJsonValue::Null);
            m.insert(QStringLiteral("transferSpeed"), 0.0);
            m.insert(QStringLiteral("eta"), QJsonValue::Null);
        });
    }
}

// ---- what the queue reports

void ChatScreenState::onFileReady(const QJsonObject &message, const QString &path, bool stored)
{
    const QString fileUrl = message.value(kFileUrl).toString();
    const QString url = absoluteFileUrl(fileUrl);
    m_fileCacheAnswers.insert(url, path);
    const QString id = message.value(kId).toString();
    if (stored) {
        if (message.value(kFileType).toString() == QLatin1String("video")) {
            const auto at = TimeUtils::parseToLocal(message.value(QLatin1String("timestamp")).toString());
            addThumbnailGenerationTask(path, fileUrl, QStringLiteral("video"), id, at ? *at : now());
        }
        saveMessages();
    }
    redrawFileRows({url});
    postFrame([this, id] {
        if (const std::optional<QJsonObject> current = messageById(id))
            scheduleImagePreviewComputation(*current);
    });
}

void ChatScreenState::onDownloadBookkeepingChanged()
{
    if (!m_downloads)
        return;
    // What a file area shows of the bookkeeping, per URL; only URLs whose
    // view changed are redrawn and asked of the file cache again.
    QHash<QString, FileView> views;
    for (const QString &url : m_downloads->downloadingUrls())
        views[url].downloading = true;
    const QList<DownloadQueue::Entry> &queue = m_downloads->queue();
    for (int i = 0; i < queue.size(); ++i) {
        FileView &view = views[queue.at(i).url];
        if (view.position == 0)
            view.position = i + 1;
    }
    const QHash<QString, int> &counts = m_downloads->downloadRetryCounts();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        views[it.key()].retries = it.value();
    QSet<QString> changed;
    for (auto it = views.cbegin(); it != views.cend(); ++it) {
        if (m_fileViews.value(it.key()) != it.value())
            changed.insert(it.key());
    }
    for (auto it = m_fileViews.cbegin(); it != m_fileViews.cend(); ++it) {
        if (!views.contains(it.key()))
            changed.insert(it.key());
    }
    m_fileViews = std::move(views);
    // A known answer is asked again at once, so the area does not fall back
    // to the loading card for a frame.
    for (const QString &url : std::as_const(changed)) {
        if (m_fileCacheAnswers.contains(url))
            m_fileCacheAnswers.insert(url, lookUpFileCache(url));
    }
    redrawFileRows(changed);
}

void ChatScreenState::noteFileArea(const QString &url, const QString &id)
{
    if (id.isEmpty())
        m_idlessFileArea = true;
    else if (!m_fileAreaIds.contains(url, id))
        m_fileAreaIds.insert(url, id);
}

void ChatScreenState::redrawFileRows(const QSet<QString> &urls)
{
    if (urls.isEmpty())
        return;
    const QList<QJsonObject> &shown = displayMessages();
    const auto showsUrl = [&](qsizetype row) {
        const QString fileUrl = shown.at(row).value(kFileUrl).toString();
        return !fileUrl.isEmpty() && urls.contains(absoluteFileUrl(fileUrl));
    };
    // A row without an id can't be found by it: then every row is looked at.
    if (m_idlessFileArea) {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (showsUrl(i))
                m_model->rowChanged(int(i), false);
        }
        return;
    }
    // Rows never built draw the current view when they are, and hold no
    // measured height that could be stale.
    QList<int> rows;
    for (const QString &url : urls) {
        for (auto it = m_fileAreaIds.constFind(url); it != m_fileAreaIds.constEnd() && it.key() == url; ++it) {
            const QString &id = it.value();
            const qsizetype row = m_modelShowsFiltered ? m_filteredIndex.find(m_filteredMessages, id)
                                                       : m_index.find(m_messages, id);
            if (row >= 0 && row < shown.size() && showsUrl(row))
                rows.append(int(row));
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : std::as_const(rows))
        m_model->rowChanged(row, false);
}

// ---- the file cache's answers

QString ChatScreenState::lookUpFileCache(const QString &url)
{
    std::optional<QString> path;
    try {
        path = m_services.storage->getFileFromCache(url);
    } catch (const std::exception &) {
        path.reset(); // a failed look-up gives no path
    }
    return path && isFile(*path) ? *path : QString();
}

std::optional<QString> ChatScreenState::fileCacheAnswer(const QString &url)
{
    if (const auto it = m_fileCacheAnswers.constFind(url); it != m_fileCacheAnswers.constEnd())
        return *it;
    if (!m_mounted)
        return QString();
    if (m_fileCacheLookups.isEmpty()) {
        // One look-up after the frame for every URL the frame asked about.
        QTimer::singleShot(0, this, [this] {
            const QSet<QString> urls = std::exchange(m_fileCacheLookups, {});
            if (!m_mounted)
                return;
            for (const QString &u : urls)
                m_fileCacheAnswers.insert(u, lookUpFileCache(u));
            redrawFileRows(urls);
        });
    }
    m_fileCacheLookups.insert(url);
    return std::nullopt;
}

// ---- image previews and video stills

void ChatScreenState::scheduleImagePreviewComputation(const QJsonObject &message)
{
    const std::optional<QString> key = ImagePreviewData::cacheKey(message);
    if (!key || imagePreviewsInProgress.contains(*key))
        return;
    imagePreviewsInProgress.insert(*key);
    const QString id = message.value(kId).toString();
    QTimer::singleShot(0, this, [this, message, id, key = *key] {
        [](QPointer<ChatScreenState> self, QJsonObject message, QString id, QString key) -> QCoro::Task<> {
            if (self->m_mounted) {
                const qsizetype index = id.isEmpty() ? self->m_messages.indexOf(message) : self->indexOfMessage(id);
                if (index >= 0) {
                    try {
                        auto preparing = self->prepareImagePreviewForIndex(index);
                        co_await std::move(preparing);
                    } catch (const std::exception &e) {
                        DebugConfig::errorPrint(QStringLiteral("生成图片预览失败: ") + AppError::textOf(e));
                    }
                }
            }
            if (self)
                self->imagePreviewsInProgress.remove(key);
        }(QPointer<ChatScreenState>(this), message, id, key);
    });
}

QCoro::Task<> ChatScreenState::prepareImagePreviewForIndex(qsizetype index)
{
    if (index < 0 || index >= m_messages.size())
        co_return;
    const QJsonObject message = m_messages.at(index);
    if (message.value(kFileType).toString() != QLatin1String("image"))
        co_return;
    const std::optional<QString> key = ImagePreviewData::cacheKey(message);
    if (message.contains(QLatin1String("imageDisplayWidth")) && message.contains(QLatin1String("imageDisplayHeight"))
        && key && m_thumbnailCache->contains(*key))
        co_return;
    QString source = message.value(QLatin1String("localFilePath")).toString();
    if (source.isEmpty())
        source = message.value(QLatin1String("filePath")).toString();
    if (source.isEmpty())
        co_return;
    const QPointer<ChatScreenState> self(this);
    ThumbnailCache &cache = *m_thumbnailCache;
    auto computing = ImagePreviewData::compute(source);
    const std::optional<ImagePreviewData> data = co_await std::move(computing);
    if (!self || !m_mounted || !data)
        co_return;
    const QString id = message.value(kId).toString();
    // The bytes go in first, so the redrawn preview finds them.
    if (key)
        cache.insert(*key, data->bytes);
    if (!updateMessage(id, [&data](QJsonObject &m) { ImagePreviewData::applyTo(m, *data); }))
        co_return;
    auto saving = saveMessages();
    co_await std::move(saving);
}

void ChatScreenState::addThumbnailGenerationTask(const QString &filePath, const QString &fileUrl,
                                                 const QString &fileType, const QString &messageId,
                                                 const QDateTime &timestamp)
{
    m_thumbnails->addThumbnailGenerationTask(filePath, fileUrl, fileType, messageId, timestamp);
}
