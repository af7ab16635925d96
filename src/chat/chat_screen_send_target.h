#pragma once

#include <QPointer>
#include <QTimer>

#include "chat/chat_sender.h"

class ChatComposer;
class ChatScreenState;

// The open chat screen's state as the target of the sends started from it:
// changes go through the state's list operations, so the list follows them
// row by row, and the conversation is stored shortly after, in the background,
// one save for the changes of a short while.
class ChatScreenSendTarget : public QObject, public ChatSendTarget
{
public:
    ChatScreenSendTarget(ChatScreenState &state, ChatComposer &composer);
    // Stores now what waits for the background save (the screen closes).
    void flush();

    void appendMessage(const QJsonObject &record) override;
    bool applyOutcome(const QString &id, const std::optional<QString> &serverId, const Change &change) override;
    bool updateProgress(const QString &id, const Change &change) override;
    bool memoryMode() const override;
    void showNotice(const ChatNotice &notice) override;
    void rememberFilePath(const QString &absoluteUrl, const QString &path) override;
    void keepImagePreview(const QString &key, const QByteArray &png) override;

private:
    void saveSoon();

    ChatScreenState &m_state;
    ChatComposer &m_composer;
    QTimer *m_save;
    bool m_dirty = false;
};
