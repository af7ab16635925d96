/*
 * Stands in for the conversation, the screen and the share hand-over, so that chat actions can run
 * without any of them. A test fills the public fields with messages, cache entries and answers,
 * passes the built callback structs to the actions, then reads the same fields to see what
 * happened. The callbacks capture this object's address, so it must outlive them and stay where it
 * is.
 */
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include "chat/chat_actions.h"

// A conversation and its screen as the actions see them: the conversation in
// memory, a URL cache that records its uses, scripted dialog answers and
// share outcomes, and everything shown or handed over recorded.
class FakeChatHost
{
public:
    bool open = true;
    QList<QJsonObject> messages;
    // Goes up once per removal call and once per update that finds its message.
    int saves = 0;
    QString composerText;

    QHash<QString, QString> urlCache;
    QStringList cacheUses; // getFromCache look-ups, in order
    QList<QJsonObject> downloads;

    QList<bool> confirmAnswers; // taken in order; none left means cancelled
    QStringList confirmTitles;
    QList<ChatNotice> notices;

    struct Share
    {
        QStringList files;
        QString text;
        QString subject;
    };
    QList<Share> shares;
    // Given back for each share until the test sets another.
    ShareOutcome shareOutcome;

    QList<QJsonObject> viewerList;
    // Stays -1 until the viewer is opened, which tells "never opened" from index 0.
    int viewerIndex = -1;

    // What the actions take from the conversation.
    ChatActions::Conversation conversation()
    {
        ChatActions::Conversation c;
        c.isOpen = [this] { return open; };
        // Hands out a copy, so changes have to go through removeMessages or updateMessage to reach
        // the list.
        c.messages = [this] { return messages; };
        c.removeMessages = [this](QStringList ids) { return removeMessages(std::move(ids)); };
        // Edits the first message with the id in place. An unknown id changes nothing and isn't
        // counted as a save.
        c.updateMessage = [this](const QString &id, const std::function<void(QJsonObject &)> &change) {
            for (QJsonObject &m : messages) {
                if (m.value("id").toVariant().toString() == id) {
                    change(m);
                    ++saves;
                    return;
                }
            }
        };
        c.replaceComposerText = [this](const QString &text) { composerText = text; };
        c.getFromCache = [this](const QString &url) {
            // Noted before the look-up, so misses are recorded too; peekCache gives the same
            // answer without leaving a trace.
            cacheUses << url;
            return peek(url);
        };
        c.peekCache = [this](const QString &url) { return peek(url); };
        c.addToCache = [this](const QString &url, const QString &path) { urlCache.insert(url, path); };
        c.autoDownloadFile = [this](const QJsonObject &record) { downloads << record; };
        c.showNotice = [this](const ChatNotice &notice) { notices << notice; };
        return c;
    }

    // What the actions take from the screen.
    ChatActions::Screen screen()
    {
        ChatActions::Screen s;
        s.confirm = [this](QString title, QString, QString, bool) { return confirm(std::move(title)); };
        s.openMediaViewer = [this](QList<QJsonObject> list, int index) {
            viewerList = list;
            viewerIndex = index;
        };
        return s;
    }

    // The hand-over to other applications, recorded with its subject.
    void handOverTo(ChatActions::Services &services)
    {
        services.handOver = [this](QStringList files, QString text, QString subject) {
            return share(std::move(files), std::move(text), std::move(subject));
        };
    }

    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const ChatNotice &n : notices)
            texts << n.text;
        return texts;
    }
    QStringList ids() const
    {
        QStringList out;
        for (const QJsonObject &m : messages)
            out << m.value("id").toVariant().toString();
        return out;
    }

private:
    std::optional<QString> peek(const QString &url) const
    {
        // A missing URL gives nullopt, which stays distinct from an entry stored with an empty
        // path.
        return urlCache.contains(url) ? std::optional<QString>(urlCache.value(url)) : std::nullopt;
    }
    QCoro::Task<> removeMessages(QStringList ids)
    {
        // Ids are compared as strings, so a message whose JSON id is the number 5 matches "5". The
        // save below is counted even when nothing matched.
        messages.removeIf([&](const QJsonObject &m) { return ids.contains(m.value("id").toVariant().toString()); });
        ++saves;
        co_return;
    }
    QCoro::Task<bool> confirm(QString title)
    {
        confirmTitles << title;
        // With answers {true, false}, the first dialog is confirmed and the second and any later
        // one are refused.
        co_return confirmAnswers.isEmpty() ? false : confirmAnswers.takeFirst();
    }
    QCoro::Task<ShareOutcome> share(QStringList files, QString text, QString subject)
    {
        shares << Share{files, text, subject};
        co_return shareOutcome;
    }
};
