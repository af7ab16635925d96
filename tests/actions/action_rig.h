#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include "chat/chat_action_host.h"

// A chat screen as the actions see it: a conversation in memory, a URL cache
// that records its uses, scripted dialog answers and share outcomes, and
// everything shown or handed over recorded.
class FakeChatHost : public ChatActionHost
{
public:
    bool open = true;
    QList<QJsonObject> messages;
    int saves = 0;

    QHash<QString, QString> urlCache;
    QStringList cacheUses; // getFromCache look-ups, in order
    QList<QJsonObject> downloads;

    QList<bool> confirmAnswers; // taken in order; none left means cancelled
    QStringList confirmTitles;
    QList<ActionNotice> notices;

    struct Share
    {
        QStringList files;
        QString text;
        QString subject;
    };
    QList<Share> shares;
    ShareOutcome shareOutcome;

    QList<QJsonObject> viewerList;
    int viewerIndex = -1;

    bool isOpen() const override { return open; }
    QList<QJsonObject> conversationMessages() const override { return messages; }
    QCoro::Task<> removeMessages(QStringList ids) override
    {
        messages.removeIf([&](const QJsonObject &m) { return ids.contains(m.value("id").toVariant().toString()); });
        ++saves;
        co_return;
    }
    std::optional<QString> getFromCache(const QString &url) override
    {
        cacheUses << url;
        return urlCache.contains(url) ? std::optional<QString>(urlCache.value(url)) : std::nullopt;
    }
    std::optional<QString> peekCache(const QString &url) const override
    {
        return urlCache.contains(url) ? std::optional<QString>(urlCache.value(url)) : std::nullopt;
    }
    void addToCache(const QString &url, const QString &path) override { urlCache.insert(url, path); }
    void autoDownloadFile(const QJsonObject &record) override { downloads << record; }
    QCoro::Task<bool> confirm(QString title, QString, QString, bool) override
    {
        confirmTitles << title;
        co_return confirmAnswers.isEmpty() ? false : confirmAnswers.takeFirst();
    }
    void showNotice(const ActionNotice &notice) override { notices << notice; }
    QCoro::Task<ShareOutcome> share(QStringList files, QString text, QString subject) override
    {
        shares << Share{files, text, subject};
        co_return shareOutcome;
    }
    void openMediaViewer(QList<QJsonObject> list, int index) override
    {
        viewerList = list;
        viewerIndex = index;
    }

    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const ActionNotice &n : notices)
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
};
