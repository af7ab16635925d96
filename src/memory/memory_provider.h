#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "api/memory_service.h"

class MemoryOrderSender;
enum class MemoryKind;

// A memory list as storage handed it out, with its memory order and each
// record's kind: what opening the space works out of every record, kept for
// the next opening of the same list.
struct MemoryListLayout
{
    // Held, so that no other list can come to stand where it stood.
    QList<QJsonObject> source;
    // Positions in source, in memory order.
    QList<qsizetype> order;
    // The kinds of the records in that order.
    std::vector<MemoryKind> kinds;
};

// The memory space's holder at the root. It owns the memory service's client
// and the work that outlives a memory space: one order sender per memory key.
class MemoryProvider : public QObject
{
    Q_OBJECT
public:
    // service may be null (nothing reads it).
    explicit MemoryProvider(std::unique_ptr<MemoryService> service = {}, QObject *parent = nullptr);
    ~MemoryProvider() override;
    void dispose();

    MemoryService *memoryService() const { return m_service.get(); }
    // The one sender of that memory list's order, made on first use.
    MemoryOrderSender *orderSender(const QString &memoryKey);
    // The layout last kept for that memory list; null when none.
    std::shared_ptr<const MemoryListLayout> layout(const QString &memoryKey) const { return m_layouts.value(memoryKey); }
    void keepLayout(const QString &memoryKey, std::shared_ptr<const MemoryListLayout> layout);

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<MemoryService> m_service;
    QHash<QString, QPointer<MemoryOrderSender>> m_senders;
    QHash<QString, std::shared_ptr<const MemoryListLayout>> m_layouts;
};
