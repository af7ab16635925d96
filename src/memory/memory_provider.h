#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>

#include "api/memory_service.h"

class MemoryOrderSender;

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

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<MemoryService> m_service;
    QHash<QString, QPointer<MemoryOrderSender>> m_senders;
};
