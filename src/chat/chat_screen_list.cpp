// The conversation's list and what the model shows of it: every change goes
// through these operations, so the model (and with it the view) follows it
// row by row.
#include <algorithm>
#include <limits>
#include <vector>

#include "chat/chat_screen_state.h"
#include "models/record_fields.h"
#include "utils/time_utils.h"

namespace {

// Epoch milliseconds of a record's timestamp, or nothing when it is not text or does not parse;
// insertMessages then lends the record its predecessor's time.
std::optional<qint64> instantOf(const QJsonObject &message)
{
    const QJsonValue ts = message.value(MessageKey::timestamp);
    if (!ts.isString())
        return std::nullopt;
    const auto parsed = TimeUtils::parseToLocal(ts.toString());
    if (!parsed)
        return std::nullopt;
    return parsed->toMSecsSinceEpoch();
}

} // namespace

const QList<QJsonObject> &ChatScreenState::displayMessages() const
{
    settled();
    return displaysFiltered() ? m_filteredMessages : m_messages;
}

qsizetype ChatScreenState::displayRowOf(const QString &id) const
{
    // While older rows of the full list await their visit, the answer comes from the visited rows
    // alone and does not force the rest. With 1000 records loaded, rows 800 to 999 are visited
    // first, so an id that stands only at row 10 gives -1 until the load settles.
    if (m_pendingVisit && !m_modelShowsFiltered)
        return unsettledRowOf(id);
    return m_modelShowsFiltered ? m_filteredIndex.find(m_filteredMessages, id) : m_index.find(m_messages, id);
}

bool ChatScreenState::displaysFiltered() const
{
    return isFilterActive();
}

// Points the model at whichever list is to be shown now. The shapes describe m_messages row for
// row, so they are dropped when the filtered list is shown.
void ChatScreenState::resetModel(std::vector<MessageShape> shapesOfAll)
{
    m_modelShowsFiltered = displaysFiltered();
    if (m_modelShowsFiltered)
        shapesOfAll.clear();
    m_model->beginReplace(m_modelShowsFiltered ? &m_filteredMessages : &m_messages, std::move(shapesOfAll));
    m_model->endReplace();
}

qsizetype ChatScreenState::indexOfMessage(const QString &id) const
{
    settled();
    return m_index.find(m_messages, id);
}

std::optional<QJsonObject> ChatScreenState::messageById(const QString &id) const
{
    const qsizetype i = indexOfMessage(id);
    if (i < 0)
        return std::nullopt;
    return m_messages.at(i);
}

void ChatScreenState::setMessages(QList<QJsonObject> messages, std::vector<MessageShape> shapes,
                                  QHash<QString, qsizetype> rows)
{
    settled();
    m_messages = std::move(messages);
    m_index.clear();
    if (!rows.isEmpty())
        m_index.seed(std::move(rows), m_messages.size());
    if (!m_modelShowsFiltered)
        resetModel(std::move(shapes));
    refilterIfActive();
    Q_EMIT messagesChanged();
}

void ChatScreenState::setFilteredMessages(QList<QJsonObject> messages)
{
    m_filteredMessages = std::move(messages);
    m_filteredIndex.clear();
    // Skipped only when the model shows the full list and no filter is active. Just after a filter
    // is switched off m_modelShowsFiltered is still true, so this reset brings the full list back.
    if (m_modelShowsFiltered || displaysFiltered() != m_modelShowsFiltered)
        resetModel();
    Q_EMIT messagesChanged();
}

// Drops records whose id is already listed or came earlier in incoming; a record without an id is
// added every time. Returns what was added in the order it now stands in the list, which may
// differ from incoming's.
QList<QJsonObject> ChatScreenState::insertMessages(const QList<QJsonObject> &incoming)
{
    settled();
    QList<QJsonObject> fresh;
    QSet<QString> seen;
    for (const QJsonObject &m : incoming) {
        const QString id = MessageIdIndex::idOf(m);
        if (!id.isEmpty()) {
            if (seen.contains(id) || containsMessage(id))
                continue;
            seen.insert(id);
        }
        fresh.append(m);
    }
    if (fresh.isEmpty())
        return {};

    // The order a stable sort of the list with the new records appended would
    // give (a record whose time cannot be read takes its predecessor's). The
    // list is sorted already, so only a few of its times are read.
    const qsizetype n = m_messages.size();
    QHash<qsizetype, qint64> keyCache;
    // Key of old row i: its own time or the nearest readable one above it, the minimum if there is
    // none. Cached by row, which holds because nothing is inserted until every insertion point is
    // found.
    const auto oldKey = [&](qsizetype i) -> qint64 {
        for (qsizetype j = i; j >= 0; --j) {
            if (const auto it = keyCache.constFind(j); it != keyCache.constEnd())
                return *it;
            if (const auto instant = instantOf(m_messages.at(j))) {
                keyCache.insert(i, *instant);
                return *instant;
            }
        }
        return std::numeric_limits<qint64>::min();
    };
    struct Fresh {
        qint64 key;
        qsizetype order;
        qsizetype at; // insertion point among the old records
    };
    std::vector<Fresh> items;
    items.reserve(size_t(fresh.size()));
    // With 100 as the list's last time, new records timed unreadable, 50, unreadable get the keys
    // 100, 50, 50.
    qint64 previous = n > 0 ? oldKey(n - 1) : std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        if (const auto instant = instantOf(fresh.at(i)))
            previous = *instant;
        items.push_back({previous, i, 0});
    }
    std::stable_sort(items.begin(), items.end(), [](const Fresh &a, const Fresh &b) { return a.key < b.key; });
    const qint64 lastKey = n > 0 ? oldKey(n - 1) : std::numeric_limits<qint64>::min();
    for (Fresh &item : items) {
        if (n == 0 || lastKey <= item.key) {
            item.at = n;
            continue;
        }
        qsizetype lo = 0, hi = n; // the first old record whose key is above the item's
        while (lo < hi) {
            const qsizetype mid = (lo + hi) / 2;
            // Equal keys move right, so a new record lands after old ones of the same time: for
            // keys 10, 20, 20, 30 and an item at 20 the search ends at 3.
            if (oldKey(mid) <= item.key)
                lo = mid + 1;
            else
                hi = mid;
        }
        item.at = lo;
    }

    QList<QJsonObject> added;
    added.reserve(qsizetype(items.size()));
    const bool notify = !m_modelShowsFiltered;
    qsizetype inserted = 0;
    for (size_t g = 0; g < items.size();) {
        size_t end = g;
        while (end < items.size() && items[end].at == items[g].at)
            ++end;
        // Insertion points count old rows only, so rows inserted by earlier groups are added.
        // Points 1, 1, 3 give one insert at rows 1 to 2, then one at 3 + 2 = 5.
        const qsizetype row = items[g].at + inserted;
        const qsizetype count = qsizetype(end - g);
        if (notify)
            m_model->beginInsert(int(row), int(row + count - 1));
        for (size_t k = g; k < end; ++k) {
            const QJsonObject &m = fresh.at(items[k].order);
            m_messages.insert(row + qsizetype(k - g), m);
            added.append(m);
        }
        // Done before endInsert so that a lookup made in answer to it finds no rows from before
        // the insert.
        m_index.invalidateFrom(row);
        if (notify)
            m_model->endInsert();
        inserted += count;
        g = end;
    }
    refilterIfActive();
    Q_EMIT messagesChanged();
    return added;
}

// Changes one record in both lists and reports its row, but leaves messagesChanged to the caller,
// so that a loop over many records can emit it once. index must be a valid row of m_messages.
void ChatScreenState::applyChange(qsizetype index, const std::function<void(QJsonObject &)> &change)
{
    settled();
    QJsonObject &m = m_messages[index];
    const QString before = MessageIdIndex::idOf(m);
    change(m);
    const bool idChanged = MessageIdIndex::idOf(m) != before;
    if (idChanged)
        m_index.invalidateFrom(index);
    if (!m_modelShowsFiltered)
        m_model->rowChanged(int(index), idChanged);
    // The filtered list holds its own copy, still filed under the id from before the change, so it
    // is looked up by that.
    const qsizetype f = m_filteredIndex.find(m_filteredMessages, before);
    if (f >= 0) {
        m_filteredMessages[f] = m_messages.at(index);
        if (idChanged)
            m_filteredIndex.invalidateFrom(f);
        if (m_modelShowsFiltered)
            m_model->rowChanged(int(f), idChanged);
    }
}

bool ChatScreenState::updateMessage(const QString &id, const std::function<void(QJsonObject &)> &change)
{
    const qsizetype i = indexOfMessage(id);
    if (i < 0)
        return false;
    applyChange(i, change);
    Q_EMIT messagesChanged();
    return true;
}

bool ChatScreenState::replaceMessage(const QString &id, const QJsonObject &message)
{
    return updateMessage(id, [&message](QJsonObject &m) { m = message; });
}

// Each list is cut separately and the model is told only about the one it shows, with the removal
// placed between its begin and end calls.
bool ChatScreenState::removeMessage(const QString &id)
{
    const qsizetype i = indexOfMessage(id);
    if (i < 0)
        return false;
    if (!m_modelShowsFiltered)
        m_model->beginRemove(int(i), int(i));
    m_messages.removeAt(i);
    m_index.invalidateFrom(i);
    if (!m_modelShowsFiltered)
        m_model->endRemove();
    const qsizetype f = m_filteredIndex.find(m_filteredMessages, id);
    if (f >= 0) {
        if (m_modelShowsFiltered)
            m_model->beginRemove(int(f), int(f));
        m_filteredMessages.removeAt(f);
        m_filteredIndex.invalidateFrom(f);
        if (m_modelShowsFiltered)
            m_model->endRemove();
    }
    Q_EMIT messagesChanged();
    return true;
}

void ChatScreenState::redrawMessages(const QStringList &ids)
{
    for (const QString &id : ids) {
        const qsizetype row = displayRowOf(id);
        if (row >= 0)
            m_model->rowChanged(int(row), false);
    }
}

void ChatScreenState::redrawAllMessages()
{
    const int rows = m_model->rowCount();
    if (rows > 0)
        Q_EMIT m_model->dataChanged(m_model->index(0), m_model->index(rows - 1));
}
