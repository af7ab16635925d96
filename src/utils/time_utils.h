#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

// Server times and the chat's date formats. A server time without a zone
// designator is UTC.
class TimeUtils
{
public:
    static std::optional<QDateTime> parseToLocal(const QString &text);
    // "MM-dd HH:mm:ss" in local time, or "" when the value is missing or unreadable.
    static QString formatChatDateTime(const QVariant &value);
    // "yyyy-MM-dd HH:mm" in local time, or whenUnknown when the value is
    // missing or unreadable.
    static QString formatDateTime(const QVariant &value, const QString &whenUnknown);

    // A local time as the application writes it: ISO-8601 with milliseconds and
    // no zone designator, e.g. "2026-12-18T21:05:03.120".
    static QString toLocalIso(const QDateTime &time);
    static QString nowLocalIso();
};
