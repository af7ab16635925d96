/*
 * Keeps, for each memory key, the layout last handed in and one order sender.
 */
#include "memory/memory_provider.h"

#include "api/memory_service.h"
#include "memory/memory_order_sender.h"

MemoryProvider::MemoryProvider(std::unique_ptr<MemoryService> service, QObject *parent)
    : QObject(parent), m_service(std::move(service))
{
}

MemoryProvider::~MemoryProvider() = default;

void MemoryProvider::dispose() {}

void MemoryProvider::keepLayout(const QString &memoryKey, std::shared_ptr<const MemoryListLayout> layout)
{
    m_layouts.insert(memoryKey, std::move(layout));
}

MemoryOrderSender *MemoryProvider::orderSender(const QString &memoryKey)
{
    QPointer<MemoryOrderSender> &sender = m_senders[memoryKey];
    // The reference points into the hash, so the assignment stores the new sender. A deleted
    // sender reads as null here and is replaced.
    if (!sender)
        sender = new MemoryOrderSender(memoryKey, this);
    return sender;
}
