#include "models/realtime_event.h"

QJsonObject RealtimeEvent::envelope(const QString &type, const QJsonValue &data, const QString &timestamp)
{
    return QJsonObject{{QStringLiteral("type"), type},
                       {QStringLiteral("data"), data.isUndefined() ? QJsonValue() : data},
                       {QStringLiteral("timestamp"), timestamp}};
}

QJsonValue RealtimeEvent::payload(const QJsonObject &record)
{
    const auto it = record.constFind(QLatin1String("data"));
    return it != record.constEnd() ? it.value() : QJsonValue(record);
}
