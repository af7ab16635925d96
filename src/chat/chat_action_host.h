#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A notice the actions ask their screen to show (a snack bar there).
struct ActionNotice
{
    enum class Kind { plain, success, error, warning, progress };

    QString text;
    Kind kind = Kind::plain;
    int durationMs = 4000;
    bool floating = false;
    bool operator==(const ActionNotice &) const = default;
};

// How a hand-over to another application ended. A chooser the user closed
// is no failure, but also no success to announce.
struct ShareOutcome
{
    enum class Status { shared, copiedToClipboard, dismissed, failed };

    Status status = Status::shared;
    QString error; // when failed
};

// What the message and file actions need of the chat screen that runs them:
// its conversation, its URL-to-path cache and downloads, its dialogs and
// notices, and the hand-over to other applications.
class ChatActionHost
{
public:
    virtual ~ChatActionHost() = default;

    // The screen is open: results arriving later are dropped.
    virtual bool isOpen() const = 0;
    // The whole conversation, in list order.
    virtual QList<QJsonObject> conversationMessages() const = 0;
    // Removes every message with one of the ids in one update and stores the
    // conversation; completes once it is stored.
    virtual QCoro::Task<> removeMessages(QStringList ids) = 0;

    // The URL-to-path cache: a look-up that counts as a use, one that does not, and an entry.
    virtual std::optional<QString> getFromCache(const QString &absoluteUrl) = 0;
    virtual std::optional<QString> peekCache(const QString &absoluteUrl) const = 0;
    virtual void addToCache(const QString &absoluteUrl, const QString &path) = 0;
    // Queues the record's file for download unless it is queued or running.
    virtual void autoDownloadFile(const QJsonObject &record) = 0;

    // The confirm dialog; true only when confirmed.
    virtual QCoro::Task<bool> confirm(QString title, QString content, QString confirmText, bool destructive) = 0;
    virtual void showNotice(const ActionNotice &notice) = 0;

    // Files (may be none) and a text to another application.
    virtual QCoro::Task<ShareOutcome> share(QStringList files, QString text, QString subject) = 0;
    // The full-screen viewer over the media records, starting at index.
    virtual void openMediaViewer(QList<QJsonObject> mediaList, int initialIndex) = 0;
};

class Clipboard;
class FileRevealer;
class LocalStorageService;
class MessageActionsService;
class UrlOpener;

// The collaborators the actions use beside their screen.
struct ChatActionServices
{
    MessageActionsService *messageActions = nullptr;
    LocalStorageService *storage = nullptr;
    FileRevealer *revealer = nullptr;
    Clipboard *clipboard = nullptr;
    UrlOpener *opener = nullptr;
    QString serverBaseUrl;

    // A message's fileUrl as downloads and caches key it: "/api/…" on the server.
    QString absoluteUrl(const QString &fileUrl) const
    {
        return fileUrl.startsWith(QLatin1String("/api/")) ? serverBaseUrl + fileUrl : fileUrl;
    }
};
