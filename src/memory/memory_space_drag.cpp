// Dragging a memory card: over another card it takes that card's place, and
// the new order is shown at once, then saved and sent; over the trash it is
// removed.
#include "memory/memory_order_sender.h"
#include "memory/memory_provider.h"
#include "memory/memory_space_screen_state.h"
#include "models/record_fields.h"

using RecordField::idOf;

// A position outside the page gives a null record, which callers test instead of checking the
// range themselves.
MemoryRecord MemorySpaceScreenState::recordAt(MemoryTab tab, int position) const
{
    const QList<MemoryRecord> &page = list(tab);
    return position >= 0 && position < page.size() ? page.at(position) : MemoryRecord();
}

void MemorySpaceScreenState::startDrag(MemoryTab tab, int position)
{
    const MemoryRecord record = recordAt(tab, position);
    if (!record)
        return;
    m_dragTab = tab;
    // The record serves the comparison in dragEnter and the removal over the trash; the position
    // serves the move.
    m_dragged = record;
    m_draggedIndex = position;
    m_dragTargetIndex.reset();
    m_overTrash = false;
    Q_EMIT changed();
}

bool MemorySpaceScreenState::dragEnter(int position)
{
    const MemoryRecord target = recordAt(m_dragTab, position);
    if (!m_dragged || !target)
        return false;
    // Records without id are told apart by identity.
    const auto draggedId = idOf(*m_dragged);
    const auto targetId = idOf(*target);
    // draggedId is tested first, because two records without an id would otherwise compare equal
    // and could never trade places.
    if (target == m_dragged || (draggedId && draggedId == targetId))
        return false;
    m_dragTargetIndex = position;
    Q_EMIT changed();
    return true;
}

void MemorySpaceScreenState::dragLeave(int position)
{
    // A leave that arrives after another card was entered must not clear the newer target.
    if (m_dragTargetIndex == position) {
        m_dragTargetIndex.reset();
        Q_EMIT changed();
    }
}

// Performs the move directly. It clears both indexes first, so an endDrag that follows finds no
// move left to repeat.
void MemorySpaceScreenState::dropOn(int position)
{
    if (!m_draggedIndex)
        return;
    const int from = *m_draggedIndex;
    m_draggedIndex.reset();
    m_dragTargetIndex.reset();
    if (from == position) {
        Q_EMIT changed();
        return;
    }
    performDrag(from, position, m_dragTab);
}

bool MemorySpaceScreenState::trashEnter()
{
    if (!m_dragged)
        return false;
    m_overTrash = true;
    Q_EMIT changed();
    return true;
}

void MemorySpaceScreenState::trashLeave()
{
    if (m_overTrash) {
        m_overTrash = false;
        Q_EMIT changed();
    }
}

void MemorySpaceScreenState::clearDrag()
{
    m_draggedIndex.reset();
    m_dragTargetIndex.reset();
    m_overTrash = false;
    m_dragged.reset();
}

// Ends the drag with at most one action; the trash wins over a target card. What the action needs
// is copied to locals before clearDrag, which resets the members it came from.
MemorySpaceScreenState::DragOutcome MemorySpaceScreenState::endDrag()
{
    DragOutcome outcome = DragOutcome::None;
    const MemoryRecord dragged = m_dragged;
    if (m_overTrash && dragged) {
        clearDrag();
        removeMemoryFromDrag(dragged);
        outcome = DragOutcome::Removed;
    } else if (m_dragTargetIndex && m_draggedIndex && *m_dragTargetIndex != *m_draggedIndex) {
        const int from = *m_draggedIndex;
        const int to = *m_dragTargetIndex;
        const MemoryTab tab = m_dragTab;
        clearDrag();
        performDrag(from, to, tab);
        outcome = DragOutcome::Moved;
    }
    clearDrag();
    Q_EMIT changed();
    return outcome;
}

// Translates positions on the tab's page into positions in m_original by way of the records, as
// the two lists need not line up. If either record is no longer found, nothing changes.
void MemorySpaceScreenState::performDrag(int from, int to, MemoryTab tab)
{
    if (from == to)
        return;
    const MemoryRecord dragged = recordAt(tab, from);
    const MemoryRecord target = recordAt(tab, to);
    const qsizetype fromAt = dragged ? m_original.indexOf(dragged) : -1;
    const qsizetype toAt = target ? m_original.indexOf(target) : -1;
    if (fromAt < 0 || toAt < 0)
        return;
    QList<MemoryRecord> next = m_original;
    next.removeAt(fromAt);
    // toAt was taken before the removal, so the card lands on the target's old index in both
    // directions. In A B C D, dragging A onto C gives B C A D, and dragging D onto B gives A D B
    // C.
    next.insert(toAt, dragged);
    const qsizetype n = next.size();
    // Numbers fall from n to 1 because MemoryOrder sorts descending: four records get 4, 3, 2, 1,
    // and a later sort keeps this sequence. The records are changed in place, so other holders see
    // the new numbers too.
    for (qsizetype i = 0; i < n; ++i)
        next[i]->insert(MessageKey::memoryOrder, static_cast<qint64>(n - i));
    m_draggedIndex.reset();
    m_dragTargetIndex.reset();
    setOriginal(next);
    saveOriginal();
    sendOrder(next);
}

void MemorySpaceScreenState::sendOrder(const QList<MemoryRecord> &list)
{
    const std::optional<QString> key = memoryKey();
    if (!m_services.memory || !m_services.chat || !key)
        return;
    QList<MemoryOrderSender::Entry> entries;
    entries.reserve(list.size());
    for (const MemoryRecord &r : list) {
        const auto id = idOf(*r);
        const auto order = MemoryOrder::orderValue(*r);
        // A record without an id cannot be named to the server, so it is left out; the others keep
        // their numbers, with a gap at its place.
        if (id && order)
            entries.append({*id, *order});
    }
    m_services.memory->orderSender(*key)->send(m_services.chat, std::move(entries));
}
