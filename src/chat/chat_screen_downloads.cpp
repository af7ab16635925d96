// Received files: the download queue's work for the open conversation, what
// the state does with its reports, and the file cache's answers the previews
// read.
#include <QFileInfo>
#include <QJsonValue>

#include "chat/chat_screen_state.h"
#include "chat/download_queue.h"
#include "chat/thumbnail_queue.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "storage/local_storage_service.h"
#include "utils/time_utils.h"

namespace {

// Wraps a plain preferences read as the task that the readToken service returns. Nothing in the
// body suspends, so the read is done in one go. The raw pointer is not guarded, so the store must
// outlive the calls.
QCoro::Task<std::optional<QString>> storedToken(PreferencesStore *preferences)
{
    co_return preferences->getString(PreferenceKey::authToken);
}

// False for an empty path, a missing file and a directory, so a remembered path counts only while
// a file still stands there.
bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

// Wires the queue to this state: services going in, reports coming back. Run it once per state. A
// second call would replace m_downloads without detaching the first queue, whose signals would
// still arrive here.
void ChatScreenState::setUpDownloads()
{
    // The queue can outlive this state, so its callbacks hold a guarded pointer and test it before
    // use.
    const QPointer<ChatScreenState> self(this);
    DownloadQueue::Services s;
    s.storage = m_services.storage;
    s.serverBaseUrl = m_services.serverBaseUrl;
    // Copied out so that the token lambda does not capture this and still works for a transfer
    // that runs on after the screen is gone.
    PreferencesStore *preferences = m_services.preferences;
    s.readToken = [preferences] { return storedToken(preferences); };
    // After the state is gone, the system time stands in for now().
    s.clock = [self] { return self ? self->now() : QDateTime::currentDateTime(); };
    // Records may hold a relative file URL, so both sides are compared in absolute form. The first
    // match in list order is returned, as a copy.
    s.findMessage = [self](const QString &url) -> std::optional<QJsonObject> {
        if (!self)
            return std::nullopt;
        for (const QJsonObject &m : self->messages()) {
            const QString fileUrl = m.value(MessageKey::fileUrl).toString();
            if (!fileUrl.isEmpty() && self->absoluteFileUrl(fileUrl) == url)
                return m;
        }
        return std::nullopt;
    };
    // No parent: a running transfer outlives the screen and finishes into the
    // file cache; dispose() detaches the queue, which then deletes itself.
    m_downloads = new DownloadQueue(std::move(s));

    connect(m_downloads, &DownloadQueue::messageKeysChanged, this,
            [this](const QString &id, const QJsonObject &keys) {
                updateMessage(id, [&keys](QJsonObject &m) { DownloadQueue::applyKeys(m, keys); });
            });
    connect(m_downloads, &DownloadQueue::fileReady, this, &ChatScreenState::onFileReady);
    connect(m_downloads, &DownloadQueue::bookkeepingChanged, this, &ChatScreenState::onDownloadBookkeepingChanged);
    // A reset forgets the file cache's answers as well, so the next frame that needs one looks it
    // up again.
    connect(m_downloads, &DownloadQueue::allDownloadStatesReset, this, [this] {
        m_fileCacheAnswers.clear();
        // Ids are gathered first and updated afterwards, because updateMessage() changes the list
        // this loop walks over.
        QStringList ids;
        for (const QJsonObject &m : messages()) {
            if (m.contains(MessageKey::fileUrl) || m.contains(MessageKey::downloadProgress)
                || m.contains(MessageKey::downloadFailed))
                ids.append(m.value(MessageKey::id).toString());
        }
        for (const QString &id : std::as_const(ids)) {
            updateMessage(id, [](QJsonObject &m) {
                m.insert(MessageKey::downloadProgress, QJsonValue::Null);
                m.insert(MessageKey::transferSpeed, 0.0);
                m.insert(MessageKey::eta, QJsonValue::Null);
                m.insert(MessageKey::downloadFailed, false);
                m.insert(MessageKey::failureReason, QJsonValue::Null);
            });
        }
    });
    connect(m_downloads, &DownloadQueue::notice, this, &ChatScreenState::showNotice);

    // Without both services no thumbnail queue is made, and onFileReady() skips thumbnails. Unlike
    // the download queue, this one has the state as its parent and is deleted with it.
    if (m_services.thumbnails && m_services.thumbnailer) {
        const QString base = m_services.serverBaseUrl;
        m_thumbnails = new ThumbnailQueue(
            *m_services.thumbnailer, *m_services.thumbnails,
            [base](const QString &url) { return ChatMessage::absoluteFileUrl(base, url); }, this);
    }
}

void ChatScreenState::tearDownDownloads()
{
    if (m_downloads)
        m_downloads->detach();
}

// Null before setUpDownloads() and after the queue has deleted itself, so callers must check.
DownloadQueue *ChatScreenState::downloads() const
{
    return m_downloads.data();
}

void ChatScreenState::addToCache(const QString &url, const QString &path)
{
    if (m_downloads)
        m_downloads->pathCache().addToCache(url, path);
}

void ChatScreenState::downloadReceivedFiles(const QList<QJsonObject> &added)
{
    if (!m_downloads)
        return;
    for (const QJsonObject &m : added) {
        const QJsonValue url = m.value(MessageKey::fileUrl);
        // Only a literal true marks a message as one's own. A record with isMe missing or null is
        // treated as received and downloaded.
        if (RecordField::present(url) && m.value(MessageKey::isMe) != QJsonValue(true))
            m_downloads->autoDownloadFile(m);
    }
}

void ChatScreenState::cancelDownloadOf(const QString &messageId)
{
    const std::optional<QJsonObject> message = messageById(messageId);
    if (!message || !m_downloads)
        return;
    const QString fileUrl = message->value(MessageKey::fileUrl).toString();
    if (!fileUrl.isEmpty())
        m_downloads->cancelDownload(fileUrl);
}

// Brings records into line with files already on disk, going by the path cache alone. A record
// that already has the path and the completed mark is left out, so a repeated call updates
// nothing.
void ChatScreenState::forceRefreshFileStates()
{
    if (!m_mounted || !m_downloads)
        return;
    QList<std::pair<QString, QString>> found; // id, path
    for (const QJsonObject &m : messages()) {
        const QString fileUrl = m.value(MessageKey::fileUrl).toString();
        if (fileUrl.isEmpty())
            continue;
        const std::optional<QString> path = m_downloads->pathCache().getFromCache(absoluteFileUrl(fileUrl));
        // A cached path whose file has been deleted is passed over, and the record keeps what it
        // had.
        if (path && isFile(*path)
            && (m.value(MessageKey::localFilePath).toString() != *path
                || m.value(MessageKey::downloadCompleted) != QJsonValue(true)))
            found.append({m.value(MessageKey::id).toString(), *path});
    }
    for (const auto &[id, path] : std::as_const(found)) {
        updateMessage(id, [&path](QJsonObject &m) {
            m.insert(MessageKey::localFilePath, path);
            m.insert(MessageKey::downloadCompleted, true);
            m.insert(MessageKey::downloadProgress, QJsonValue::Null);
            m.insert(MessageKey::transferSpeed, 0.0);
            m.insert(MessageKey::eta, QJsonValue::Null);
        });
    }
}

// ---- what the queue reports

void ChatScreenState::onFileReady(const QJsonObject &message, const QString &path, bool stored)
{
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    const QString url = absoluteFileUrl(fileUrl);
    // Recorded before fileViewsChanged goes out, so the redraw finds the path without a look-up.
    m_fileCacheAnswers.insert(url, path);
    const QString id = message.value(MessageKey::id).toString();
    // Thumbnail and saving belong to a stored file only. Otherwise just the views are refreshed.
    if (stored) {
        if (m_thumbnails && message.value(MessageKey::fileType).toString() == QLatin1String("video")) {
            // A timestamp that cannot be parsed falls back to the current time, so the video still
            // gets its thumbnail task.
            const auto at = TimeUtils::parseToLocal(message.value(MessageKey::timestamp).toString());
            m_thumbnails->addThumbnailGenerationTask(path, fileUrl, QStringLiteral("video"), id, at ? *at : now());
        }
        saveMessages();
    }
    Q_EMIT fileViewsChanged({url});
    // The record is fetched again by id, since by the next frame it may have changed or been
    // removed.
    postFrame([this, id] {
        if (const std::optional<QJsonObject> current = messageById(id))
            scheduleImagePreviewComputation(*current);
    });
}

// Builds a fresh view per URL and compares it with the last set. If A was second in the queue and
// is now first, its position goes from 2 to 1 and A is redrawn. A URL that left the bookkeeping is
// found by the second loop.
void ChatScreenState::onDownloadBookkeepingChanged()
{
    if (!m_downloads)
        return;
    // What a file area shows of the bookkeeping, per URL; only URLs whose
    // view changed are redrawn and asked of the file cache again.
    QHash<QString, FileView> views;
    // A marked URL waiting for its retry shows no transfer yet.
    for (const QString &url : m_downloads->downloadingUrls())
        views[url].downloading = !m_downloads->isWaitingForRetry(url);
    const QList<DownloadQueue::Entry> &queue = m_downloads->queue();
    for (int i = 0; i < queue.size(); ++i) {
        FileView &view = views[queue.at(i).url];
        // Positions count from 1, and 0 means not queued. A URL queued twice keeps its first
        // place: for A, B, A the result is A 1 and B 2.
        if (view.position == 0)
            view.position = i + 1;
    }
    const QHash<QString, int> &counts = m_downloads->downloadRetryCounts();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        views[it.key()].retries = it.value();
    QSet<QString> changed;
    for (auto it = views.cbegin(); it != views.cend(); ++it) {
        // A URL not seen before is compared with a default FileView, so one that is merely
        // waiting, with no position and no retries, causes no redraw.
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
        // URLs never asked about stay unanswered here. applyFilePreviewChoices() looks them up
        // once a frame needs them.
        if (m_fileCacheAnswers.contains(url))
            m_fileCacheAnswers.insert(url, lookUpFileCache(url));
    }
    if (!changed.isEmpty())
        Q_EMIT fileViewsChanged(changed);
}

// Returns an empty string for "no file", which callers keep as an answer in its own right, so a
// miss is not looked up again every frame.
QString ChatScreenState::lookUpFileCache(const QString &url) const
{
    std::optional<QString> path;
    try {
        path = m_services.storage->getFileFromCache(url);
    } catch (const std::exception &) {
        path.reset(); // a failed look-up gives no path
    }
    return path && isFile(*path) ? *path : QString();
}
