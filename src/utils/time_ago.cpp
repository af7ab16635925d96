/*
 * Words the span between two times in one whole unit, rounded down: 119 seconds give "1分钟前", 7199
 * give "1小时前".
 */
#include "utils/time_ago.h"

QString TimeAgo::formatTime(const QDateTime &time, const QDateTime &now)
{
    const qint64 seconds = time.secsTo(now);
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral("秒前");
    const qint64 minutes = seconds / 60;
    if (minutes > 59)
        return QString::number(minutes / 60) + QStringLiteral("小时前");
    return QString::number(minutes) + QStringLiteral("分钟前");
}
