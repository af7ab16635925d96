#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class LocalStorageService;
class WebSocketService;

// The server's deletions ("message_deleted", "message_permanently_deleted")
// of a conversation that no open screen holds: they leave the stored
// conversation, as catch-up only ever adds. A screen that holds the
// conversation applies them itself (its list, its known ids, its file), so it
// is left alone. One instance serves the window and outlives its screens.
// What a screen opening the conversation meanwhile loads already lacks them
// (LocalStorageService::removeChatMessagesSoon).
class ClosedChatDeletions : public QObject
{
    Q_OBJECT
public:
    ClosedChatDeletions(WebSocketService &socket, LocalStorageService &storage, QObject *parent = nullptr);

    // From now on `screen` applies the conversation's deletions itself, until
    // release() or its destruction.
    void hold(const QString &conversationId, QObject *screen);
    void release(const QString &conversationId, QObject *screen);
    bool isHeld(const QString &conversationId) const;

private:
    void handleChatEvent(const QJsonObject &record);

    LocalStorageService &m_storage;
    QHash<QString, QList<QPointer<QObject>>> m_holders;
};
