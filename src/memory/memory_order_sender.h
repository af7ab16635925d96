#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class ChatService;

// Sends one memory list's order to the server, one request at a time, each
// awaited before the next. Every move renumbers the whole list, so a new
// order replaces what is not yet sent of the one before; interleaving two
// sequences would leave the server with a mix of numberings. Lives with the
// memory provider, so an order finishes after its screen has closed. Failures
// of the first 50 requests of a sequence are logged one by one and counted;
// nothing is retried.
class MemoryOrderSender : public QObject
{
    Q_OBJECT
public:
    struct Entry {
        QString id;
        qint64 memoryOrder = 0;
    };

    explicit MemoryOrderSender(QString memoryKey, QObject *parent = nullptr);

    void send(std::shared_ptr<ChatService> chat, QList<Entry> entries);
    bool isIdle() const { return !m_running; }
    const QString &memoryKey() const { return m_memoryKey; }

    static constexpr int kLoggedHead = 50;

Q_SIGNALS:
    // The latest sequence has been sent to its end.
    void idle();

private:
    QCoro::Task<> run();

    QString m_memoryKey;
    std::shared_ptr<ChatService> m_chat;
    QList<Entry> m_entries;
    qsizetype m_next = 0;
    quint64 m_generation = 0;
    int m_failed = 0;
    bool m_running = false;
};
