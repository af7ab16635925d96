/*
 * A message's file goes from autoDownloadFile into m_queue, through processDownloadQueue into a
 * slot, and on to performActualDownload, which stores the file or hands its error to failAttempt.
 * Each attempt registers its URL under a fresh number. Code that resumes after a wait checks this
 * number with isCurrent, so cancel, reset and the watchdogs keep an old attempt out of the
 * bookkeeping by clearing its entry. Slots are counted separately in m_running and come back only
 * when the attempt's coroutine has ended. After detach nothing new starts, and the object goes
 * once the last task is done.
 */
#include "chat/download_queue.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "chat/download_failure_rules.h"
#include "chat/download_progress_meter.h"
#include "l10n/app_localizations.h"
#include "l10n/transfer_texts.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "net/file_download.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

// Contains none of the markers that finalFailureText looks for, so the notice falls back to the
// general text with the file name.
const QString kDeadlockReason = QStringLiteral("下载超时，已自动清理");
// The word "storage" matters: shouldRetryDownload refuses a retry because of it, and
// finalFailureText turns it into the notice about insufficient storage space.
const QString kStorageFailed = QStringLiteral("storage write failed");

ChatNotice noticeOf(ChatNotice::Kind kind, QString text, int ms)
{
    ChatNotice notice;
    notice.kind = kind;
    notice.text = std::move(text);
    notice.duration = std::chrono::milliseconds(ms);
    return notice;
}

QJsonObject idleKeys()
{
    return QJsonObject{{MessageKey::downloadProgress, QJsonValue::Null},
                       {MessageKey::transferSpeed, 0.0},
                       {MessageKey::eta, QJsonValue::Null}};
}

} // namespace

DownloadQueue::DownloadQueue(Services services, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_timers(new QObject(this))
{
    // Services left unset get defaults here, so the rest of the class can call these three without
    // a check. findMessage gets none and is tested at each use.
    if (!m_services.clock)
        m_services.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_services.formatBytes)
        m_services.formatBytes = TransferTexts::formatBytes;
    if (!m_services.readToken)
        m_services.readToken = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
}

DownloadQueue::~DownloadQueue() = default;

QDateTime DownloadQueue::now() const
{
    return m_services.clock();
}

void DownloadQueue::detach()
{
    if (m_detached)
        return;
    m_detached = true;
    // Cuts the outgoing signals only. Running transfers still report their progress to this
    // object, which is why onProgress tests m_detached itself.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    m_queue.clear();
    // The attempt timers are children of m_timers and die with it, so their table is only cleared
    // below; deleting them again would free them twice.
    delete m_timers;
    m_timers = nullptr;
    m_timeoutTimers.clear();
    // With no transfer running, no later coroutine end would trigger the deletion, so it has to be
    // asked for here.
    finishIfDetached();
}

void DownloadQueue::finishIfDetached()
{
    // Both conditions are needed: an attempt lowers m_attemptsRunning while the task that awaits
    // it is still in m_running and will yet use this object.
    if (m_detached && m_attemptsRunning == 0 && m_running.isEmpty())
        deleteLater();
}

QString DownloadQueue::absoluteUrl(const QString &fileUrl) const
{
    return ChatMessage::absoluteFileUrl(m_services.serverBaseUrl, fileUrl);
}

bool DownloadQueue::isQueued(const QString &url) const
{
    return queuePosition(url) > 0;
}

int DownloadQueue::queuePosition(const QString &url) const
{
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_queue.at(i).url == url)
            return i + 1;
    }
    return 0;
}

// ---- entry and queue

void DownloadQueue::autoDownloadFile(const QJsonObject &message)
{
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    const QString fileName = message.value(MessageKey::fileName).toString();
    if (fileUrl.isEmpty() || fileName.isEmpty() || m_detached)
        return;
    const QString url = absoluteUrl(fileUrl);
    // The URL is the key, not the message: a second message with the same file is not queued while
    // the first one is downloading or waiting.
    if (m_downloading.contains(url) || isQueued(url) || m_cancelled.contains(url))
        return;
    try {
        // A remembered path counts only while its file still exists; otherwise the search goes on
        // to the storage and, failing that, to a new download.
        if (const auto path = m_pathCache.getFromCache(url); path && QFileInfo::exists(*path)) {
            updateMessageFilePath(message, *path);
            return;
        }
        if (m_services.storage) {
            if (const auto path = m_services.storage->getFileFromCache(url); path && QFileInfo::exists(*path)) {
                // Remembered in memory too, so that the next lookup of this URL need not ask the
                // storage.
                m_pathCache.addToCache(url, *path);
                updateMessageFilePath(message, *path);
                return;
            }
        }
        addToDownloadQueue(message, url);
    } catch (const std::exception &) {
        // The file is then simply not queued.
    }
}

QJsonObject DownloadQueue::foundCopyKeys(const QString &path)
{
    return QJsonObject{{MessageKey::localFilePath, path},
                       {MessageKey::filePath, path},
                       {MessageKey::downloadCompleted, true},
                       {MessageKey::downloadFailed, false},
                       {MessageKey::downloadProgress, QJsonValue::Null}};
}

void DownloadQueue::applyKeys(QJsonObject &message, const QJsonObject &keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        message.insert(it.key(), it.value());
}

void DownloadQueue::updateMessageFilePath(const QJsonObject &message, const QString &path)
{
    Q_EMIT messageKeysChanged(message.value(MessageKey::id).toString(), foundCopyKeys(path));
    Q_EMIT fileReady(message, path, false);
}

void DownloadQueue::addToDownloadQueue(const QJsonObject &message, const QString &url)
{
    // A missing or non-numeric size counts as 0 and gives "normal", as does a size of exactly
    // 52428800 bytes.
    const qint64 size = message.value(MessageKey::fileSize).toInteger(0);
    // Arrival numbers only grow, so appending keeps m_queue sorted by arrival, which
    // requeueForRetry relies on.
    m_queue.append(Entry{message, size > kLowPriorityBytes ? QStringLiteral("low") : QStringLiteral("normal"), url,
                         ++m_nextArrival});
    Q_EMIT bookkeepingChanged();
    processDownloadQueue();
}

void DownloadQueue::requeueForRetry(Entry entry)
{
    // Finds the first entry that arrived later. A retry with arrival 4 goes between waiting
    // entries 2 and 5, and to the end when nothing later is waiting.
    const auto later = std::find_if(m_queue.cbegin(), m_queue.cend(),
                                    [&entry](const Entry &queued) { return queued.arrival > entry.arrival; });
    m_queue.insert(later, std::move(entry));
    // Started first when a slot is free, so that no card shows it queued meanwhile.
    processDownloadQueue();
    Q_EMIT bookkeepingChanged();
}

void DownloadQueue::processDownloadQueue()
{
    // One call starts at most one entry. That is enough to fill the slots, as every added entry
    // and every finished task makes its own call.
    if (m_detached || m_queue.isEmpty() || m_running.size() >= kMaxActive)
        return;
    Entry entry = m_queue.takeFirst();
    const quint64 task = ++m_nextTask;
    // Entered before the call below: the coroutine runs at once up to its first real wait and may
    // even finish there, and it removes this number at its end.
    m_running.insert(task);
    executeDownloadTask(std::move(entry), task);
}

QCoro::Task<> DownloadQueue::executeDownloadTask(Entry entry, quint64 task)
{
    try {
        auto attempt = performActualDownload(entry);
        co_await std::move(attempt);
    } catch (const std::exception &) {
        // The queue moves on whatever an attempt does.
    }
    // The slot has to be given back before the next call, or the limit test there would still
    // count this task and leave the next entry waiting.
    m_running.remove(task);
    processDownloadQueue();
    if (!m_detached)
        Q_EMIT bookkeepingChanged();
    finishIfDetached();
}

void DownloadQueue::manualRetryDownload(const QJsonObject &message)
{
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    if (fileUrl.isEmpty() || m_detached)
        return;
    const QString url = absoluteUrl(fileUrl);
    // With the count back at 0 the file gets three automatic retries again. triggerFileDownload,
    // in contrast, leaves the count as it is.
    m_retryCounts.insert(url, 0);
    m_lastRetryTimes.remove(url);
    m_cancelled.remove(url);
    // Sent before the download starts, because autoDownloadFile may find a copy and mark the
    // message at once; these keys must not arrive after that.
    Q_EMIT messageKeysChanged(message.value(MessageKey::id).toString(),
                              QJsonObject{{MessageKey::downloadFailed, false},
                                          {MessageKey::failureReason, QJsonValue::Null}});
    autoDownloadFile(message);
}

void DownloadQueue::triggerFileDownload(const QJsonObject &message)
{
    if (m_detached)
        return;
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    if (fileUrl.isEmpty()) {
        Q_EMIT notice(noticeOf(ChatNotice::Kind::error, AppLocalizations::of().fileNotExists(), 4000));
        return;
    }
    try {
        m_cancelled.remove(absoluteUrl(fileUrl));
        autoDownloadFile(message);
    } catch (const std::exception &e) {
        Q_EMIT notice(noticeOf(ChatNotice::Kind::error,
                               AppLocalizations::of().downloadFailed() + QStringLiteral(": ") + AppError::textOf(e),
                               4000));
    }
}

// ---- one attempt

QCoro::Task<> DownloadQueue::performActualDownload(Entry entry)
{
    const QJsonObject message = entry.message;
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    const QString fileName = message.value(MessageKey::fileName).toString();
    const QString messageId = message.value(MessageKey::id).toString();
    if (fileUrl.isEmpty() || fileName.isEmpty() || m_detached)
        co_return;
    const QString url = absoluteUrl(fileUrl);
    // Both early returns come before the registration and before m_attemptsRunning is raised, so
    // they leave nothing to undo.
    if (m_downloading.contains(url))
        co_return;
    const quint64 attempt = addDownloadingFile(url, fileName);
    ++m_attemptsRunning;

    QString error;
    try {
        auto readToken = m_services.readToken();
        const std::optional<QString> token = co_await std::move(readToken);
        // The URL may have been cancelled, reset or given up while the token was read. The
        // exception skips the request, and failAttempt then ignores it because the attempt is no
        // longer current. A detach does not clear the number, so after it the download still goes
        // ahead.
        if (!isCurrent(url, attempt))
            throw AppError(QStringLiteral("cancelled"));
        FileDownload::Options options;
        options.serverBaseUrl = m_services.serverBaseUrl;
        options.token = token;
        options.folder = m_services.storage ? m_services.storage->fileCacheFolder() : QString();
        if (options.folder.isEmpty())
            throw AppError(kStorageFailed);
        // Deletion goes through the event loop, so that any code of the download object still on
        // the stack can return first.
        std::unique_ptr<FileDownload, void (*)(FileDownload *)> download(
            new FileDownload(QUrl(url), options, m_services.network), [](FileDownload *d) { d->deleteLater(); });
        m_transfers.insert(url, download.get());
        // After a cancel and a restart the URL may already belong to a newer transfer, so the
        // entry is removed only if it is still this one. Being declared after the download, the
        // guard runs before its deleter.
        const auto forgetTransfer = qScopeGuard([this, url, transfer = download.get()] {
            if (m_transfers.value(url) == transfer)
                m_transfers.remove(url);
        });
        connect(download.get(), &FileDownload::progress, this, [this, url, attempt, messageId](qint64 r, qint64 t) {
            onProgress(url, attempt, messageId, r, t);
        });
        auto running = download->run();
        // The request is out: a retry that waited for it now runs.
        if (m_retryWaiting.remove(url) && !m_detached)
            Q_EMIT bookkeepingChanged();
        const FileDownload::Result result = co_await std::move(running);
        // There is deliberately no test for m_detached or isCurrent before storing: a finished
        // file is kept for later use even if its screen has closed.
        const std::optional<QString> path =
            m_services.storage->storeDownloadedFile(url, result.path, result.md5, fileName);
        if (!path)
            throw AppError(kStorageFailed);
        m_pathCache.addToCache(url, *path);
        // A newer attempt may have registered the URL, and its entries must survive. For the
        // current attempt the bookkeeping goes first, so that receivers of the signals below no
        // longer see the file as downloading.
        if (isCurrent(url, attempt))
            removeDownloadingFile(url);
        QJsonObject keys = idleKeys();
        keys.insert(MessageKey::localFilePath, *path);
        keys.insert(MessageKey::filePath, *path);
        keys.insert(MessageKey::downloadCompleted, true);
        keys.insert(MessageKey::downloadFailed, false);
        Q_EMIT messageKeysChanged(messageId, keys);
        Q_EMIT fileReady(message, *path, true);
    } catch (const std::exception &e) {
        error = AppError::textOf(e);
    }
    // Runs for every failure, including superseded attempts; failAttempt sorts those out. The
    // counter below is lowered on both outcomes.
    if (!error.isEmpty())
        failAttempt(entry, attempt, error);
    --m_attemptsRunning;
    finishIfDetached();
}

void DownloadQueue::onProgress(const QString &url, quint64 attempt, const QString &messageId, qint64 received,
                               qint64 total)
{
    if (m_detached || !isCurrent(url, attempt))
        return;
    const QDateTime at = now();
    // The watchdogs and the attempt limit count from the last progress.
    m_startTimes.insert(url, at);
    // Starting a running QTimer begins its interval anew, so a slow download that keeps moving is
    // not stopped by the limit.
    if (QTimer *timer = m_timeoutTimers.value(url))
        timer->start();
    auto &meter = m_meters[url];
    if (const auto update = meter.feed(at.toMSecsSinceEpoch(), received, total)) {
        // An unknown eta is sent as null rather than left out, so that the value of an earlier
        // update does not stay on the card.
        Q_EMIT messageKeysChanged(messageId, QJsonObject{{MessageKey::downloadProgress, update->progress},
                                                         {MessageKey::transferSpeed, update->speed},
                                                         {MessageKey::eta, update->eta
                                                              ? QJsonValue(*update->eta)
                                                              : QJsonValue(QJsonValue::Null)}});
    }
}

void DownloadQueue::failAttempt(const Entry &entry, quint64 attempt, const QString &error)
{
    const QJsonObject &message = entry.message;
    const QString &url = entry.url;
    // A superseded, cancelled or reset attempt leaves the bookkeeping alone.
    if (m_detached || !isCurrent(url, attempt))
        return;
    m_errors.insert(url, error);
    // The count before this failure: 0, 1 and 2 can lead to retries 1, 2 and 3, and a failure at 3
    // is final. One series thus makes at most four attempts.
    const int count = retryCount(url);
    if (DownloadFailureRules::shouldRetryDownload(error, count)) {
        m_retryCounts.insert(url, count + 1);
        m_lastRetryTimes.insert(url, now());
        // The attempt stays registered during the delay. autoDownloadFile therefore refuses the
        // URL meanwhile, and a cancel or reset shows as a changed attempt number when the timer
        // fires.
        m_retryWaiting.insert(url);
        // The slot is free while the retry waits, as nothing is open for it.
        TimeScale::singleShot(std::chrono::seconds(DownloadFailureRules::kRetryDelaySeconds), m_timers,
                              [this, entry, attempt] {
                                  if (!isCurrent(entry.url, attempt))
                                      return;
                                  // The old registration has to go first, or performActualDownload
                                  // would find the URL in m_downloading and return without a
                                  // request. Clearing also drops the waiting mark, so it is set
                                  // again until the new request is out.
                                  clearAttempt(entry.url);
                                  m_retryWaiting.insert(entry.url);
                                  requeueForRetry(entry);
                              });
        Q_EMIT notice(noticeOf(ChatNotice::Kind::warning, DownloadFailureRules::retryWaitingText(count + 1),
                               DownloadFailureRules::kRetryDelaySeconds * 1000));
        Q_EMIT bookkeepingChanged();
        return;
    }
    handleDownloadFinalFailure(message, error);
    // Uses clearAttempt, not removeDownloadingFile, so that the retry count and last retry time
    // remain for DownloadErrorDetails.
    clearAttempt(url);
    Q_EMIT messageKeysChanged(message.value(MessageKey::id).toString(), idleKeys());
    Q_EMIT bookkeepingChanged();
}

void DownloadQueue::handleDownloadFinalFailure(const QJsonObject &message, const QString &reason)
{
    const QString fileName = message.contains(MessageKey::fileName)
        ? message.value(MessageKey::fileName).toString()
        : QStringLiteral("unknown_file");
    std::optional<qint64> size;
    // Left empty when the message has no numeric size; a timeout then gets the text without a
    // size.
    if (message.value(MessageKey::fileSize).isDouble())
        size = message.value(MessageKey::fileSize).toInteger();
    QJsonObject keys = idleKeys();
    keys.insert(MessageKey::downloadFailed, true);
    keys.insert(MessageKey::failureReason, reason);
    Q_EMIT messageKeysChanged(message.value(MessageKey::id).toString(), keys);
    ChatNotice failed = noticeOf(ChatNotice::Kind::error,
                                 DownloadFailureRules::finalFailureText(reason, size, fileName, m_services.formatBytes),
                                 5000);
    failed.actionLabel = AppLocalizations::of().manualRetry();
    // The notice can outlive the queue, so its action holds a weak pointer and does nothing once
    // the queue is deleted or detached.
    const QPointer<DownloadQueue> self(this);
    failed.action = [self, message] {
        if (self && !self->m_detached)
            self->manualRetryDownload(message);
    };
    Q_EMIT notice(failed);
}

void DownloadQueue::handleDownloadTimeout(const QString &url)
{
    if (m_detached)
        return;
    // Read first, as the removal below drops the name. That removal also clears the attempt and
    // the retry count, so the stopped request leads to no automatic retry.
    const QString fileName = m_fileNames.value(url);
    removeDownloadingFile(url);
    Q_EMIT notice(noticeOf(ChatNotice::Kind::warning,
                           AppLocalizations::of().fileDownloadTimeoutWithFileName(
                               fileName.isEmpty() ? QStringLiteral("unknown") : fileName),
                           3000));
}

// ---- bookkeeping

quint64 DownloadQueue::addDownloadingFile(const QString &url, const QString &fileName)
{
    const QDateTime at = now();
    m_downloading.insert(url);
    m_startTimes.insert(url, at);
    m_fileNames.insert(url, fileName);
    // An existing count is kept: this is how a series of automatic retries, or a restart by the
    // deadlock watchdog, carries its count into the next attempt.
    if (!m_retryCounts.contains(url))
        m_retryCounts.insert(url, 0);
    // Drops a timer left over from an earlier registration of the URL, which would otherwise fire
    // into this attempt.
    delete m_timeoutTimers.take(url);
    if (m_timers) {
        QTimer *timer = TimeScale::makeTimer(std::chrono::milliseconds(kAttemptLimitMs), m_timers,
                                             [this, url] { handleDownloadTimeout(url); });
        timer->start();
        m_timeoutTimers.insert(url, timer);
    }
    m_meters.insert(url, DownloadProgressMeter(at.toMSecsSinceEpoch()));
    const quint64 attempt = ++m_nextAttempt;
    m_attempts.insert(url, attempt);
    // A queued file now downloading shows another card.
    if (!m_detached)
        Q_EMIT bookkeepingChanged();
    return attempt;
}

bool DownloadQueue::isCurrent(const QString &url, quint64 attempt) const
{
    // Attempt numbers start at 1, so the 0 returned for a URL without a registration matches no
    // real attempt.
    return m_attempts.value(url, 0) == attempt;
}

void DownloadQueue::clearAttempt(const QString &url)
{
    const QPointer<FileDownload> transfer = m_transfers.take(url);
    m_downloading.remove(url);
    m_startTimes.remove(url);
    delete m_timeoutTimers.take(url);
    m_fileNames.remove(url);
    m_attempts.remove(url);
    m_meters.remove(url);
    m_retryWaiting.remove(url);
    // A download given up is stopped, or it would hold its slot, race a
    // restart and still mark the message. Last: the abort ends the attempt at
    // once, and a cleared attempt reports nothing.
    if (transfer)
        transfer->cancel();
}

void DownloadQueue::removeDownloadingFile(const QString &url)
{
    clearAttempt(url);
    m_retryCounts.remove(url);
    m_lastRetryTimes.remove(url);
    if (!m_detached)
        Q_EMIT bookkeepingChanged();
}

// ---- cancel, reset and watchdogs

void DownloadQueue::cancelDownload(const QString &fileUrl)
{
    const QString url = absoluteUrl(fileUrl);
    // Queue entries go before the transfer is stopped, since the freed slot could otherwise start
    // a waiting entry of this same URL.
    m_queue.removeIf([&url](const Entry &entry) { return entry.url == url; });
    // Set before the removal below, whose signal could lead a receiver to offer the file again;
    // autoDownloadFile then already refuses it.
    m_cancelled.insert(url);
    removeDownloadingFile(url);
}

void DownloadQueue::resetAllDownloadStates()
{
    if (m_detached)
        return;
    for (QTimer *timer : std::as_const(m_timeoutTimers))
        delete timer;
    m_timeoutTimers.clear();
    m_downloading.clear();
    m_startTimes.clear();
    m_fileNames.clear();
    m_retryCounts.clear();
    m_lastRetryTimes.clear();
    m_attempts.clear();
    // Cancelled URLs and recorded errors survive a reset. m_running is not cleared either: each
    // task takes out its own number when its coroutine ends, so slots are not given away early.
    m_queue.clear();
    m_meters.clear();
    m_retryWaiting.clear();
    // Stopped once nothing is left to start in their place.
    const QList<QPointer<FileDownload>> transfers = m_transfers.values();
    // The transfers are copied out and the table emptied before the loop, because a cancel can end
    // an attempt at once and run code that changes the table.
    m_transfers.clear();
    for (const QPointer<FileDownload> &transfer : transfers) {
        if (transfer)
            transfer->cancel();
    }
    Q_EMIT allDownloadStatesReset();
    Q_EMIT bookkeepingChanged();
    Q_EMIT notice(noticeOf(ChatNotice::Kind::success, QStringLiteral("✅ 已重置所有下载状态"), 2000));
}

DownloadQueue::Verdict DownloadQueue::deadlockVerdict(qint64 msSinceProgress, int retryCount)
{
    // Whole minutes, rounded down: 119999 ms is 1 and keeps the download, 120000 ms is 2 and
    // restarts it if fewer than three retries were made, and 300000 ms is 5 and fails it whatever
    // the count.
    const qint64 minutes = msSinceProgress / 60000;
    if (minutes < 2)
        return Verdict::keep;
    if (minutes >= 5 || retryCount >= DownloadFailureRules::kMaxRetries)
        return Verdict::fail;
    return Verdict::restart;
}

void DownloadQueue::checkAndCleanupZombieDownloads()
{
    const QDateTime at = now();
    // Collected first, because removing a download changes m_startTimes, which must not happen
    // while it is being iterated. The messages get no keys and no notice from this cleanup.
    QStringList zombies;
    for (auto it = m_startTimes.cbegin(); it != m_startTimes.cend(); ++it) {
        if (isZombie(it.value().msecsTo(at)))
            zombies.append(it.key());
    }
    for (const QString &url : zombies)
        removeDownloadingFile(url);
}

void DownloadQueue::detectAndFixDeadlockDownloads()
{
    if (m_detached)
        return;
    const QDateTime at = now();
    QStringList deadlocked;
    QList<std::pair<QString, int>> stuck;
    for (auto it = m_startTimes.cbegin(); it != m_startTimes.cend(); ++it) {
        const int count = retryCount(it.key());
        switch (deadlockVerdict(it.value().msecsTo(at), count)) {
        case Verdict::keep: break;
        case Verdict::fail: deadlocked.append(it.key()); break;
        case Verdict::restart: stuck.append({it.key(), count}); break;
        }
    }
    for (const QString &url : deadlocked) {
        const auto message = m_services.findMessage ? m_services.findMessage(url) : std::nullopt;
        // With a message the failure can be shown on its card and its retry count kept. Without
        // one there is nothing to mark, so all bookkeeping of the URL goes.
        if (message) {
            handleDownloadFinalFailure(*message, kDeadlockReason);
            clearAttempt(url);
        } else {
            removeDownloadingFile(url);
        }
    }
    if (!deadlocked.isEmpty()) {
        // clearAttempt emits nothing itself, so the views are told here, once for the whole batch.
        Q_EMIT bookkeepingChanged();
        Q_EMIT notice(noticeOf(ChatNotice::Kind::warning,
                               QStringLiteral("已清理 ") + QString::number(deadlocked.size())
                                   + QStringLiteral(" 个死锁下载状态"),
                               3000));
    }
    for (const auto &[url, count] : stuck) {
        const auto message = m_services.findMessage ? m_services.findMessage(url) : std::nullopt;
        // Without a message there is nothing to restart. The download keeps its entry, and if it
        // makes no progress it falls under the five-minute verdict later.
        if (!message)
            continue;
        removeDownloadingFile(url);
        // Written after the removal, which erases the count. A count of 2 becomes 3 here, so the
        // next stall of two minutes is judged a failure instead of another restart.
        m_retryCounts.insert(url, count + 1);
        const QJsonObject restart = *message;
        // The file joins the queue again as a new arrival, behind those already waiting. A cancel
        // within the two seconds still holds, as autoDownloadFile refuses cancelled URLs.
        TimeScale::singleShot(2s, m_timers, [this, restart] { autoDownloadFile(restart); });
    }
}
