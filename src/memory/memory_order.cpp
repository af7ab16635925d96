/*
 * Turns each record into a small key of rank, order and time and compares only keys, so a sort
 * reads the JSON of a record once. sortedPositions does the ordering on a view of pointers; both
 * sort overloads go through sortBy, which builds that view and then moves the records into the
 * places returned. before applies the same rule to a single pair.
 */
#include "memory/memory_order.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <vector>

#include "models/record_fields.h"

namespace {

// Orders with a value first, then times only, then neither.
struct Key {
    int rank = 2;
    qint64 order = 0;
    qint64 time = 0;
};

// Only the field that belongs to the rank is filled: a record with a usable order never has its
// time read.
Key keyOf(const QJsonObject &record)
{
    Key key;
    if (const auto order = MemoryOrder::orderValue(record)) {
        key.rank = 0;
        key.order = *order;
    } else if (const auto time = MemoryOrder::memoryTime(record)) {
        key.rank = 1;
        key.time = time->toMSecsSinceEpoch();
    }
    return key;
}

// A strict weak ordering, as std::stable_sort requires: equal values, and two records of rank 2,
// are less in neither direction. Order 5 comes before order 3, and both before a record that has
// only a time.
bool less(const Key &a, const Key &b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.rank == 0)
        return a.order > b.order;
    if (a.rank == 1)
        return a.time > b.time;
    return false;
}

template <typename T> void sortBy(QList<T> &records, const QJsonObject &(*get)(const T &))
{
    QList<const QJsonObject *> view;
    view.reserve(records.size());
    for (const T &r : records)
        view.append(&get(r));
    const QList<qsizetype> positions = MemoryOrder::sortedPositions(view);
    QList<T> sorted;
    sorted.reserve(records.size());
    // The view points into records, so it must not be read once this loop has begun to move them
    // out.
    for (const qsizetype p : positions)
        sorted.append(std::move(records[p]));
    records = std::move(sorted);
}

const QJsonObject &plain(const QJsonObject &r)
{
    return r;
}

const QJsonObject &shared(const MemoryRecord &r)
{
    // A null record counts as an empty object and so sorts last. It is static because a reference
    // to it is returned.
    static const QJsonObject none;
    return r ? *r : none;
}

} // namespace

std::optional<qint64> MemoryOrder::orderValue(const QJsonObject &record)
{
    const QJsonValue v = record.value(MessageKey::memoryOrder);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The bound lies just under 2^53, up to which a double holds every integer exactly, and it
    // keeps the cast in range. 3.0 passes, 3.5 gives no value.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QDateTime> MemoryOrder::memoryTime(const QJsonObject &record)
{
    for (const QLatin1String key :
         {MessageKey::convertedToMemoryAt, MessageKey::createdAt, MessageKey::timestamp}) {
        const QJsonValue v = record.value(key);
        if (!RecordField::present(v))
            continue;
        if (v.isString()) {
            QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
            if (!t.isValid())
                t = QDateTime::fromString(v.toString(), Qt::ISODate);
            return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
        }
        if (v.isDouble()) {
            const double d = v.toDouble();
            // NaN differs from its own trunc and infinity exceeds the bound, so neither needs a
            // test of its own.
            if (std::trunc(d) != d || std::fabs(d) > 9.0e15)
                return std::nullopt;
            return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(d));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool MemoryOrder::before(const QJsonObject &a, const QJsonObject &b)
{
    return less(keyOf(a), keyOf(b));
}

QList<qsizetype> MemoryOrder::sortedPositions(const QList<const QJsonObject *> &records)
{
    std::vector<std::pair<Key, qsizetype>> keyed;
    keyed.reserve(static_cast<size_t>(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i)
        keyed.emplace_back(keyOf(*records.at(i)), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return less(a.first, b.first); });
    QList<qsizetype> positions;
    positions.reserve(records.size());
    for (const auto &k : keyed)
        positions.append(k.second);
    return positions;
}

void MemoryOrder::sort(QList<QJsonObject> &records)
{
    sortBy<QJsonObject>(records, &plain);
}

void MemoryOrder::sort(QList<MemoryRecord> &records)
{
    sortBy<MemoryRecord>(records, &shared);
}
