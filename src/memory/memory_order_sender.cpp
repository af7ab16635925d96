/*
 * Works through m_entries in a single coroutine, while send may swap the list during any await.
 * m_next is the shared cursor: send sets it back to 0 and the running loop carries on from there,
 * so a second loop is never started. m_generation tells the loop whether the request it awaited
 * belongs to the list now held.
 */
#include "memory/memory_order_sender.h"

#include <QPointer>
#include <algorithm>

#include "api/chat_service.h"
#include "utils/app_error.h"
#include "utils/console.h"

MemoryOrderSender::MemoryOrderSender(QString memoryKey, QObject *parent)
    : QObject(parent), m_memoryKey(std::move(memoryKey))
{
}

void MemoryOrderSender::send(std::shared_ptr<ChatService> chat, QList<Entry> entries)
{
    m_chat = std::move(chat);
    m_entries = std::move(entries);
    m_next = 0;
    m_failed = 0;
    ++m_generation;
    Console::print(QStringLiteral("📤 开始同步记忆排序到服务器: ") + QString::number(m_entries.size()) + QStringLiteral("条"));
    if (!m_running)
        run();
}

QCoro::Task<> MemoryOrderSender::run()
{
    QPointer<MemoryOrderSender> self(this);
    m_running = true;
    while (m_next < m_entries.size()) {
        const qsizetype index = m_next++;
        // Copied before the await, since send may replace the list and the service meanwhile.
        const Entry entry = m_entries.at(index);
        const quint64 generation = m_generation;
        const std::shared_ptr<ChatService> chat = m_chat;
        QString error;
        try {
            co_await chat->updateMemoryOrder(entry.id, static_cast<int>(entry.memoryOrder));
        } catch (const std::exception &e) {
            error = AppError::textOf(e);
        } catch (...) {
            error = QStringLiteral("未知错误");
        }
        // The sender may be destroyed while a request is out; no member may be touched then.
        if (!self)
            co_return;
        // A newer order took over while this request was out; its own counting starts afresh.
        if (generation != m_generation)
            continue;
        const qsizetype total = m_entries.size();
        const qsizetype head = std::min<qsizetype>(total, kLoggedHead);
        // With 120 entries, index 49 prints the summary of the first 50 and index 119 reports the
        // other 70. With 30 entries, index 29 prints the only summary.
        if (index < head) {
            if (!error.isNull()) {
                ++m_failed;
                Console::print(QStringLiteral("❌ 记忆排序请求失败 (") + entry.id + QStringLiteral("): ") + error);
            }
            if (index == head - 1)
                Console::print(QStringLiteral("✅ 记忆排序已发送: ") + QString::number(head) + QStringLiteral("条, 失败")
                               + QString::number(m_failed) + QStringLiteral("条"));
        } else if (index == total - 1) {
            Console::print(QStringLiteral("✅ 其余") + QString::number(total - head) + QStringLiteral("条记忆排序已发送"));
        }
    }
    // Cleared before the signal, so that a send from a slot of idle starts a new loop.
    m_running = false;
    Q_EMIT idle();
}
