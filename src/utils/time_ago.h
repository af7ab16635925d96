#pragma once

#include <QDateTime>
#include <QString>

// How long ago a time was, in the diagnostics' fixed Chinese units.
class TimeAgo
{
public:
    // "<s>秒前" under a minute, "<h>小时前" from 60 minutes on, else "<m>分钟前".
    static QString formatTime(const QDateTime &time, const QDateTime &now = QDateTime::currentDateTime());
};
