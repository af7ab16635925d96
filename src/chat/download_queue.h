#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "chat/chat_notice.h"
#include "chat/download_progress_meter.h"
#include "chat/url_path_cache.h"

class FileDownload;
class LocalStorageService;
class QNetworkAccessManager;
class QTimer;

// The received files of one conversation screen: the queue (at most three at
// once, first in first out), each attempt's download into the file cache, the
// automatic retries, the 600 s attempt timers, cancel, reset and the two
// watchdogs, with the bookkeeping they share, keyed by absolute file URL.
//
// Messages are changed only through signals, by id; the screen applies them to
// its list. When the screen closes it calls detach(): the waiting entries and
// timers go, running transfers finish into the file cache without a word to
// anyone, and the queue deletes itself after the last of them.
class DownloadQueue : public QObject
{
    Q_OBJECT
public:
    struct Services {
        LocalStorageService *storage = nullptr;
        QString serverBaseUrl;
        // The bearer token, when one is stored.
        std::function<QCoro::Task<std::optional<QString>>()> readToken;
        // Local now; the watchdogs and retry times read it.
        std::function<QDateTime()> clock;
        // The first message of the screen's list whose absolute file URL is url.
        std::function<std::optional<QJsonObject>(const QString &url)> findMessage;
        std::function<QString(qint64)> formatBytes;
        QNetworkAccessManager *network = nullptr;
    };

    struct Entry {
        QJsonObject message;
        QString priority; // "low" above 50 MiB, else "normal"; never read
        QString url;      // absolute
        quint64 arrival = 0; // the queue's order; an automatic retry keeps its file's
    };

    explicit DownloadQueue(Services services, QObject *parent = nullptr);
    ~DownloadQueue() override;

    // The screen closes: see the class comment. Signals stop at once.
    void detach();

    QString absoluteUrl(const QString &fileUrl) const;

    // The entry of every download: a cached copy marks the message, anything
    // else is queued unless it is downloading, queued or cancelled.
    void autoDownloadFile(const QJsonObject &message);
    // The user's retry of a failed download: a fresh series of retries.
    void manualRetryDownload(const QJsonObject &message);
    // A tap on a card that offers a download; clears a cancel of the URL. A
    // message without fileUrl, or a failure on the way, is told in a notice.
    void triggerFileDownload(const QJsonObject &message);
    // Stops the URL's request, drops its bookkeeping and queue entries and keeps
    // it from being queued again until a tap or a manual retry.
    void cancelDownload(const QString &fileUrl);
    // Empties queue and bookkeeping and stops the running requests.
    void resetAllDownloadStates();
    void checkAndCleanupZombieDownloads();
    void detectAndFixDeadlockDownloads();
    // The 600 s limit of an attempt (counted from its last progress). The
    // watchdogs and this limit stop the request of every download they give up.
    void handleDownloadTimeout(const QString &url);

    UrlPathCache &pathCache() { return m_pathCache; }

    // What the previews and dialogs read.
    const QList<Entry> &queue() const { return m_queue; }
    int activeDownloads() const { return static_cast<int>(m_running.size()); }
    bool isDownloading(const QString &url) const { return m_downloading.contains(url); }
    bool isQueued(const QString &url) const;
    // 1-based position of the first queue entry of url, 0 when not queued.
    int queuePosition(const QString &url) const;
    bool isCancelled(const QString &url) const { return m_cancelled.contains(url); }
    // A failed download whose automatic retry has not sent its request yet:
    // through the delay (its downloading mark kept), a wait for a slot and
    // the retry's own start.
    bool isWaitingForRetry(const QString &url) const { return m_retryWaiting.contains(url); }
    const QSet<QString> &downloadingUrls() const { return m_downloading; }
    const QHash<QString, QDateTime> &downloadStartTimes() const { return m_startTimes; }
    const QHash<QString, QString> &downloadFileNames() const { return m_fileNames; }
    const QHash<QString, QString> &downloadErrors() const { return m_errors; }
    const QHash<QString, int> &downloadRetryCounts() const { return m_retryCounts; }
    const QHash<QString, QDateTime> &lastRetryTimes() const { return m_lastRetryTimes; }
    int retryCount(const QString &url) const { return m_retryCounts.value(url, 0); }
    bool hasTimeoutTimer(const QString &url) const { return m_timeoutTimers.contains(url); }

    // What the deadlock watchdog does with a download whose last progress was
    // msSinceProgress ago.
    enum class Verdict { keep, restart, fail };
    static Verdict deadlockVerdict(qint64 msSinceProgress, int retryCount);
    static bool isZombie(qint64 msSinceProgress) { return msSinceProgress > kAttemptLimitMs; }
    // The keys that mark a message downloaded to a copy found on disk.
    static QJsonObject foundCopyKeys(const QString &path);
    // Sets keys on message, as messageKeysChanged asks (a null value sets null).
    static void applyKeys(QJsonObject &message, const QJsonObject &keys);

    static constexpr int kMaxActive = 3;
    static constexpr qint64 kLowPriorityBytes = 52428800;
    static constexpr qint64 kAttemptLimitMs = 600000;

Q_SIGNALS:
    // Keys to set on the message with this id (a null value sets null).
    void messageKeysChanged(const QString &messageId, const QJsonObject &keys);
    // The file of message is at path (already marked by messageKeysChanged);
    // stored: it came from a download, so the conversation should be saved.
    void fileReady(const QJsonObject &message, const QString &path, bool stored);
    // The download keys of every message are to be cleared.
    void allDownloadStatesReset();
    // Queue or bookkeeping changed; views that show them redraw.
    void bookkeepingChanged();
    // A final failure's notice offers the manual retry of its message.
    void notice(const ChatNotice &notice);

private:
    quint64 addDownloadingFile(const QString &url, const QString &fileName);
    void removeDownloadingFile(const QString &url);
    // As removeDownloadingFile, keeping the retry count.
    void clearAttempt(const QString &url);
    bool isCurrent(const QString &url, quint64 attempt) const;
    void addToDownloadQueue(const QJsonObject &message, const QString &url);
    void processDownloadQueue();
    QCoro::Task<> executeDownloadTask(Entry entry, quint64 task);
    // One attempt; only a queue task runs one, so every attempt holds a slot.
    QCoro::Task<> performActualDownload(Entry entry);
    // An automatic retry waits for a slot ahead of the files that came after its own.
    void requeueForRetry(Entry entry);
    void onProgress(const QString &url, quint64 attempt, const QString &messageId, qint64 received, qint64 total);
    void failAttempt(const Entry &entry, quint64 attempt, const QString &error);
    void handleDownloadFinalFailure(const QJsonObject &message, const QString &reason);
    // A copy already on disk: the message is marked downloaded to it.
    void updateMessageFilePath(const QJsonObject &message, const QString &path);
    void finishIfDetached();
    QDateTime now() const;

    Services m_services;
    UrlPathCache m_pathCache;
    QList<Entry> m_queue;
    QSet<quint64> m_running; // queue tasks under way
    QSet<QString> m_downloading;
    QHash<QString, QDateTime> m_startTimes; // registration or last progress
    QHash<QString, QTimer *> m_timeoutTimers;
    QHash<QString, QString> m_fileNames;
    QHash<QString, QString> m_errors;
    QHash<QString, int> m_retryCounts;
    QHash<QString, QDateTime> m_lastRetryTimes;
    QHash<QString, quint64> m_attempts; // the current attempt of each URL
    QHash<QString, QPointer<FileDownload>> m_transfers;
    QHash<QString, DownloadProgressMeter> m_meters;
    QSet<QString> m_cancelled;
    QSet<QString> m_retryWaiting;
    QObject *m_timers; // parent of every delayed step; gone on detach
    quint64 m_nextAttempt = 0;
    quint64 m_nextTask = 0;
    quint64 m_nextArrival = 0;
    int m_attemptsRunning = 0;
    bool m_detached = false;
};
