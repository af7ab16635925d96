#pragma once

#include <QString>

// Remaining-time and transfer texts of the transfer indicators, in the
// language of the current text table.
class LocalizationHelper
{
public:
    // True for the three Chinese tables.
    static bool isChineseLocale();
    // "1h 5m", or "1小时5分钟" in Chinese.
    static QString hoursMinutesRemaining(qint64 hours, qint64 minutes);
    // "5m" / "5分钟".
    static QString minutesRemaining(qint64 minutes);
    // "30s" / "30秒".
    static QString secondsRemaining(qint64 seconds);
    static QString downloading();
    static QString uploading();
};
