#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "chat/chat_composer.h"
#include "chat/chat_notice.h"

class ChatService;
class LocalStorageService;
class PreferencesStore;

// What a send needs of the screen that shows its conversation.
class ChatSendTarget
{
public:
    using Change = std::function<void(QJsonObject &)>;

    virtual ~ChatSendTarget() = default;

    // Appends a new record, stores the conversation and scrolls to the bottom.
    virtual void appendMessage(const QJsonObject &record) = 0;
    // Applies one outcome to the record with that id, then stores the
    // conversation. With a server id the record takes that id, any other
    // entry holding it (an echo that came first, listed or waiting for its
    // batch) gives way, and the id counts as handled. False when no record
    // has the id.
    virtual bool applyOutcome(const QString &id, const std::optional<QString> &serverId, const Change &change) = 0;
    // A progress step: changes the record on screen only. False when no record has the id.
    virtual bool updateProgress(const QString &id, const Change &change) = 0;
    virtual bool memoryMode() const = 0;
    virtual void showNotice(const ChatNotice &notice) = 0;
    // Where a sent file's absolute URL lies on disk.
    virtual void rememberFilePath(const QString &absoluteUrl, const QString &path) = 0;
    // A sent image's preview PNG under its image key, for the bubble to draw.
    virtual void keepImagePreview(const QString &, const QByteArray &) { }

    // applyOutcome on plain lists, for targets that hold them so.
    static bool applyToList(QList<QJsonObject> &messages, QList<QJsonObject> &pending, const QString &id,
                            const std::optional<QString> &serverId, const Change &change);
};

// The conversation and group a send goes to.
struct SendDestination {
    QString conversationId;
    QString groupId; // empty: nothing is posted, the record stays waiting
};

enum class FileSendOutcome {
    sent,
    failed,
    cancelled, // stopped by the user's cancel
    refused, // too large, nothing sent
    waiting, // no group to send to; the record stays "uploading"
};

// Sends texts and files of the chat and applies each outcome by the record's
// id: to the conversation's open screen, or, when none is open, to the stored
// conversation. A send therefore outlives the screen it started from.
// One instance serves every chat screen and outlives them.
class ChatSender : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = 26214400;

    struct Options {
        QString serverBaseUrl; // put in front of file URLs beginning with "/api/"
        // A send that makes no progress for this long fails as a time-out.
        std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
        // Progress reaches the record at most this often.
        std::chrono::milliseconds progressInterval = std::chrono::milliseconds(150);
        // The pause after each file of one send.
        std::chrono::milliseconds pauseAfterFile = std::chrono::milliseconds(100);
    };

    ChatSender(std::shared_ptr<ChatService> chat, LocalStorageService &storage, PreferencesStore &preferences,
               Options options, QObject *parent = nullptr);
    ~ChatSender() override;

    // The open screen of a conversation; the one attached last is used. A
    // screen detaches when it closes (a later screen's attachment stays).
    void attach(const QString &conversationId, ChatSendTarget *target);
    void detach(const QString &conversationId, ChatSendTarget *target);
    ChatSendTarget *openTarget(const QString &conversationId) const;

    // The composer's content: the text, then each file with a pause after it.
    // A raised error ends it with the sendFailed notice.
    QCoro::Task<> sendMessageWithFiles(SendDestination to, ChatComposer::Draft draft);
    // Reports its own failures; raises nothing.
    QCoro::Task<> sendTextMessage(SendDestination to, QString text);
    // Reports its own failures, except a file that is gone (raised).
    QCoro::Task<FileSendOutcome> sendFileMessage(SendDestination to, QString filePath, QString fileName);

    // The confirmed cancel of a transfer card: the record of that id shows
    // "cancelled" (upload) or no download progress and is stored, and its
    // running upload is stopped. False when no record has that id.
    bool performCancelTransfer(const QString &conversationId, const QString &messageId, bool isUpload);
    // An upload of a record with that temporary id is running.
    bool isUploading(const QString &messageId) const { return m_uploads.contains(messageId); }

    // prefix + the clock's milliseconds, never the same twice.
    QString nextLocalId(const QString &prefix);

    // The failure notice's text of an upload error.
    static QString uploadFailureText(const std::exception &error);
    // The reply's `id`, else its `messageId`, as text.
    static std::optional<QString> serverIdOf(const QJsonObject &reply);

private:
    class StoredTarget;
    struct Upload;

    // The open screen, else the stored conversation.
    ChatSendTarget &targetFor(const QString &conversationId);
    void notify(const QString &conversationId, const ChatNotice &notice);
    void reportProgress(const QString &conversationId, const QString &id, Upload &upload, qint64 written,
                        qint64 total);
    QCoro::Task<> pinAtServer(QString serverId, QString successLine, QString failureLine);

    std::shared_ptr<ChatService> m_chat;
    LocalStorageService &m_storage;
    PreferencesStore &m_preferences;
    Options m_options;
    QHash<QString, ChatSendTarget *> m_open;
    QHash<QString, std::shared_ptr<StoredTarget>> m_stored;
    // Running uploads by their record's temporary id.
    QHash<QString, std::shared_ptr<Upload>> m_uploads;
    qint64 m_lastLocalMs = 0;
};
