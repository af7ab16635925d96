#include "utils/time_utils.h"

#include <QTimeZone>

std::optional<QDateTime> TimeUtils::parseToLocal(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    const bool hasZone = text.contains(QLatin1Char('Z')) || text.contains(QLatin1Char('+'))
        || text.indexOf(QLatin1Char('-'), 10) >= 0;
    if (!hasZone) {
        // Qt reads a zone-less text as local time; the server means UTC.
        parsed = QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
        if (!parsed.isValid())
            return std::nullopt;
    }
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

QString TimeUtils::toLocalIso(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString TimeUtils::nowLocalIso()
{
    return toLocalIso(QDateTime::currentDateTime());
}
