#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "models/record_fields.h"

// A realtime record is a string-keyed JSON object with at least "type". The
// manager wraps a named server event as {type, data, timestamp}; a generic
// "message" event travels as the server sent it.
class RealtimeEvent
{
public:
    static QJsonObject envelope(const QString &type, const QJsonValue &data, const QString &timestamp);
    // The record's "data" when it has that key, else the record itself.
    static QJsonValue payload(const QJsonObject &record);
    // One payload key: from "data" when that is an object holding the key,
    // else from the record itself. A "data" that is no object counts as absent.
    static QJsonValue payloadValue(const QJsonObject &record, QLatin1String key);
    static QString type(const QJsonObject &record) { return record.value(EventKey::type).toString(); }
};
