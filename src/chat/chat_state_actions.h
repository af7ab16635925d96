#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <memory>
#include <optional>

#include "chat/chat_action_host.h"
#include "chat/message_action.h"

class ChatScreenState;
class FileActionController;
class MessageActionController;
class MultiSelectController;
class ShareSheet;
class QWindow;

// What the chat's actions need of the screen's widgets: the action sheet,
// the confirm dialog, the media viewer and the window a chooser belongs to.
// The screen provides one; without it, nothing is chosen or confirmed.
class ChatActionUi : public QObject
{
public:
    using QObject::QObject;

    // The action sheet over the message; none when it was dismissed.
    virtual QCoro::Task<std::optional<MessageAction>> chooseAction(QJsonObject message) = 0;
    // True only when confirmed.
    virtual QCoro::Task<bool> confirm(QString title, QString content, QString confirmText, bool destructive) = 0;
    virtual void openMediaViewer(QList<QJsonObject> mediaList, int initialIndex) = 0;
    virtual QWindow *window() const = 0;
};

// The chat state as its message and file actions see it, and the owner of
// those actions and of the multi-selection. Lives as long as its state.
class ChatStateActions : public QObject, public ChatActionHost
{
    Q_OBJECT
public:
    // shareSheet: not owned; the desktop portal's chooser when null.
    ChatStateActions(ChatScreenState &state, ChatActionServices services, ShareSheet *shareSheet,
                     QObject *parent = nullptr);
    ~ChatStateActions() override;

    void setUi(ChatActionUi *ui) { m_ui = ui; }
    ChatActionUi *ui() const { return m_ui; }

    MultiSelectController &multiSelect() const { return *m_multiSelect; }
    MessageActionController &messages() const { return *m_messages; }
    FileActionController &files() const { return *m_files; }

    // ChatActionHost
    bool isOpen() const override;
    QList<QJsonObject> conversationMessages() const override;
    QCoro::Task<> removeMessages(QStringList ids) override;
    std::optional<QString> getFromCache(const QString &absoluteUrl) override;
    std::optional<QString> peekCache(const QString &absoluteUrl) const override;
    void addToCache(const QString &absoluteUrl, const QString &path) override;
    void autoDownloadFile(const QJsonObject &record) override;
    QCoro::Task<bool> confirm(QString title, QString content, QString confirmText, bool destructive) override;
    void showNotice(const ActionNotice &notice) override;
    QCoro::Task<ShareOutcome> share(QStringList files, QString text, QString subject) override;
    void openMediaViewer(QList<QJsonObject> mediaList, int initialIndex) override;

private:
    // Redraws the rows whose selected look changed since the last change.
    void redrawSelection();

    ChatScreenState &m_state;
    ChatActionServices m_services;
    ShareSheet *m_shareSheet;
    std::shared_ptr<ShareSheet> m_ownShareSheet;
    QPointer<ChatActionUi> m_ui;
    MultiSelectController *m_multiSelect;
    MessageActionController *m_messages;
    FileActionController *m_files;
    bool m_shownMode = false;
    QSet<QString> m_shownSelection;
};
