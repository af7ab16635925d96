/*
 * Reads the JSON of the open packet into a handshake that starts with the defaults of its struct.
 * A missing sid or a bad ping time rejects the whole packet, while unusable upgrades or maxPayload
 * values do not.
 */
#include "platform/socketio/engineio_handshake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {
// Bounds that keep timers meaningful: a day at most, never negative.
constexpr double kMaxMs = 24.0 * 3600 * 1000;

// A missing key gives the fallback, but a wrong type, JSON null included, or a number out of range
// gives nothing. Fractions are cut, and the upper bound of 86400000 fits an int.
std::optional<int> readMs(const QJsonObject &o, const char *key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > kMaxMs)
        return std::nullopt;
    return static_cast<int>(v.toDouble());
}
} // namespace

std::optional<EngineIoHandshake> EngineIoHandshake::parse(QByteArrayView json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    EngineIoHandshake h;
    h.sid = o.value(QLatin1String("sid")).toString();
    // toString gives an empty text for a missing or non-text sid, so one check covers those cases
    // too.
    if (h.sid.isEmpty())
        return std::nullopt;
    for (const QJsonValue &u : o.value(QLatin1String("upgrades")).toArray())
        h.upgrades.append(u.toString());
    const auto interval = readMs(o, "pingInterval", h.pingInterval);
    const auto timeout = readMs(o, "pingTimeout", h.pingTimeout);
    if (!interval || !timeout)
        return std::nullopt;
    h.pingInterval = *interval;
    h.pingTimeout = *timeout;
    const QJsonValue max = o.value(QLatin1String("maxPayload"));
    // Zero, negative or non-numeric values keep the default. The cap comes before the cast so that
    // a huge number still fits qint64.
    if (max.isDouble() && max.toDouble() > 0)
        h.maxPayload = static_cast<qint64>(std::min(max.toDouble(), 1e12));
    return h;
}
