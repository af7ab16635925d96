#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "chat/chat_notice.h"
#include "chat/message_action.h"
#include "chat/share_hand_over.h"

class Clipboard;
class FileActionController;
class FileRevealer;
class LocalStorageService;
class MessageActionController;
class MessageActionsService;
class MultiSelectController;
class ShareSheet;
class UrlOpener;
class QWindow;

// What the user does with the messages and files of one open conversation:
// the action menu and the actions on one message, the multi-selection and
// its toolbar, and what a file preview does. It owns the message and file
// action controllers and the selection they share, and gives them what they
// need of the conversation and of the screen. Lives as long as its
// conversation's state.
class ChatActions : public QObject
{
    Q_OBJECT
public:
    // The collaborators beside the conversation. A null one is absent: what
    // needs it fails as it would if the desktop refused.
    struct Services {
        // Shared, so that a request outlives the screen it started from.
        std::shared_ptr<MessageActionsService> messageActions;
        LocalStorageService *storage = nullptr;
        FileRevealer *revealer = nullptr;
        Clipboard *clipboard = nullptr;
        UrlOpener *opener = nullptr;
        // Null: the desktop portal's chooser, made when first needed.
        ShareSheet *shareSheet = nullptr;
        QString serverBaseUrl;
        // The stored conversation, for outcomes that land after it closed.
        QString conversationId;
        // Files (may be none), a text and a subject to another application.
        // Empty: ShareHandOver over shareSheet and clipboard, which take no subject.
        std::function<QCoro::Task<ShareOutcome>(QStringList files, QString text, QString subject)> handOver;

        // ChatMessage::absoluteFileUrl on serverBaseUrl.
        QString absoluteUrl(const QString &fileUrl) const;
    };

    // What the actions need of the conversation they act on. An empty member
    // does nothing and finds nothing.
    struct Conversation {
        // Open: results arriving later are applied; closed: they are dropped.
        std::function<bool()> isOpen;
        // The whole conversation, in list order.
        std::function<QList<QJsonObject>()> messages;
        // Removes every message with one of the ids in one update and stores
        // the conversation; completes once it is stored.
        std::function<QCoro::Task<>(QStringList ids)> removeMessages;
        // The URL-to-path cache: a look-up that counts as a use, one that does not, and an entry.
        std::function<std::optional<QString>(const QString &absoluteUrl)> getFromCache;
        std::function<std::optional<QString>(const QString &absoluteUrl)> peekCache;
        std::function<void(const QString &absoluteUrl, const QString &path)> addToCache;
        // Changes the first message with the id in one update; stores the
        // conversation without waiting.
        std::function<void(const QString &id, const std::function<void(QJsonObject &)> &change)> updateMessage;
        // The composer's text is replaced.
        std::function<void(const QString &text)> replaceComposerText;
        // Queues the record's file for download unless it is queued or running.
        std::function<void(const QJsonObject &record)> autoDownloadFile;
        std::function<void(const ChatNotice &notice)> showNotice;
        // The bubbles of these messages, or of all, are drawn again: their look changed.
        std::function<void(const QStringList &ids)> redrawMessages;
        std::function<void()> redrawAllMessages;
    };

    // What only the screen's widgets can do. Until the screen sets it nothing
    // is chosen or confirmed, and no viewer opens.
    struct Screen {
        // The action sheet over the message; none when it was dismissed.
        std::function<QCoro::Task<std::optional<MessageAction>>(QJsonObject message)> chooseAction;
        // The confirm dialog; true only when confirmed.
        std::function<QCoro::Task<bool>(QString title, QString content, QString confirmText, bool destructive)>
            confirm;
        // The full-screen viewer over the media records, starting at initialIndex.
        std::function<void(QList<QJsonObject> mediaList, int initialIndex)> openMediaViewer;
        // The window a chooser belongs to, or null.
        std::function<QWindow *()> window;
    };

    ChatActions(Conversation conversation, Services services, QObject *parent = nullptr);
    ~ChatActions() override;

    void setScreen(Screen screen) { m_screen = std::move(screen); }

    MessageActionController &messages() const { return *m_messages; }
    FileActionController &files() const { return *m_files; }
    MultiSelectController &multiSelect() const { return *m_multiSelect; }
    const Services &services() const { return m_services; }

    // The action sheet over the message, then the chosen action.
    void showMessageActionMenu(const QJsonObject &message);
    // The multi-select toolbar's two buttons, over the current selection.
    QCoro::Task<> batchDeleteSelected();
    QCoro::Task<> batchShareSelected();

    // ---- what the controllers use
    bool isOpen() const;
    QList<QJsonObject> conversationMessages() const;
    QCoro::Task<> removeMessages(QStringList ids);
    void updateMessage(const QString &id, const std::function<void(QJsonObject &)> &change) const;
    void replaceComposerText(const QString &text) const;
    std::optional<QString> getFromCache(const QString &absoluteUrl) const;
    std::optional<QString> peekCache(const QString &absoluteUrl) const;
    void addToCache(const QString &absoluteUrl, const QString &path) const;
    void autoDownloadFile(const QJsonObject &record) const;
    // Shown only while the conversation is open.
    void showNotice(const ChatNotice &notice) const;
    QCoro::Task<bool> confirm(QString title, QString content, QString confirmText, bool destructive);
    QCoro::Task<ShareOutcome> share(QStringList files, QString text, QString subject);
    void openMediaViewer(QList<QJsonObject> mediaList, int initialIndex) const;

    // An action's notice; it carries an icon only where one is asked for.
    static ChatNotice notice(QString text, ChatNotice::Kind kind = ChatNotice::Kind::plain,
                             std::chrono::milliseconds duration = std::chrono::milliseconds(4000),
                             ChatNotice::Icon icon = ChatNotice::Icon::none);

private:
    // Redraws the rows whose selected look changed since the last change.
    void redrawSelection();

    Conversation m_conversation;
    Services m_services;
    Screen m_screen;
    std::shared_ptr<ShareSheet> m_ownShareSheet;
    MultiSelectController *m_multiSelect;
    MessageActionController *m_messages;
    FileActionController *m_files;
    bool m_shownMode = false;
    QSet<QString> m_shownSelection;
};
