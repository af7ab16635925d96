#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <memory>
#include <optional>

// A record of a memory list, shared by every list that shows it: a change in
// place shows everywhere, a copy is a new record.
using MemoryRecord = std::shared_ptr<QJsonObject>;

// The one order of memories, wherever they are sorted: integer `memoryOrder`
// descending, then memory time newest first, then the records with neither.
// Equal records keep their places (stable).
class MemoryOrder
{
public:
    MemoryOrder() = delete;

    // `memoryOrder` when it is an integral JSON number; a numeric text is none.
    static std::optional<qint64> orderValue(const QJsonObject &record);
    // The first present of `convertedToMemoryAt`, `createdAt`, `timestamp`:
    // ISO-8601 text (no zone: local time) or milliseconds since the epoch.
    // That value unreadable, or none present: no memory time.
    static std::optional<QDateTime> memoryTime(const QJsonObject &record);

    // a strictly before b.
    static bool before(const QJsonObject &a, const QJsonObject &b);

    static void sort(QList<QJsonObject> &records);
    static void sort(QList<MemoryRecord> &records);

    // Each record's position in sorted order: the keys are worked out once.
    static QList<qsizetype> sortedPositions(const QList<const QJsonObject *> &records);
};
