/*
 * Wraps realtime events in a common envelope and reads payloads back from records with or without
 * one.
 */
#include "models/realtime_event.h"

QJsonObject RealtimeEvent::envelope(const QString &type, const QJsonValue &data, const QString &timestamp)
{
    // Inserting an undefined value would leave the data key out, and payload would then return the
    // whole envelope; null keeps the key.
    return QJsonObject{{EventKey::type, type},
                       {EventKey::data, data.isUndefined() ? QJsonValue() : data},
                       {EventKey::timestamp, timestamp}};
}

QJsonValue RealtimeEvent::payload(const QJsonObject &record)
{
    const auto it = record.constFind(EventKey::data);
    return it != record.constEnd() ? it.value() : QJsonValue(record);
}

QJsonValue RealtimeEvent::payloadValue(const QJsonObject &record, QLatin1String key)
{
    const QJsonValue data = record.value(EventKey::data);
    if (data.isObject()) {
        const QJsonObject object = data.toObject();
        // A key held in data wins even when its value is null.
        if (const auto it = object.constFind(key); it != object.constEnd())
            return it.value();
    }
    return record.value(key);
}
