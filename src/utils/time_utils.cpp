#include "utils/time_utils.h"

#include <QTimeZone>

std::optional<QDateTime> TimeUtils::parseToLocal(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Zone or no zone is decided before parsing: Qt reads a zone-less text as
    // local time (where the spring-forward gap makes it invalid), and the
    // server means UTC.
    const bool hasZone = text.contains(QLatin1Char('Z')) || text.contains(QLatin1Char('+'))
        || text.indexOf(QLatin1Char('-'), 10) >= 0;
    const QDateTime parsed = QDateTime::fromString(hasZone ? text : text + QLatin1Char('Z'), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

QString TimeUtils::formatChatDateTime(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    const auto local = parseToLocal(value.toString());
    if (!local)
        return QString();
    return local->toString(QStringLiteral("MM-dd HH:mm:ss"));
}

QString TimeUtils::formatDateTime(const QVariant &value, const QString &whenUnknown)
{
    const auto local = value.isValid() && !value.isNull() ? parseToLocal(value.toString()) : std::nullopt;
    if (!local)
        return whenUnknown;
    return local->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString TimeUtils::toLocalIso(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString TimeUtils::nowLocalIso()
{
    return toLocalIso(QDateTime::currentDateTime());
}
