/*
 * Formats byte counts, speeds and remaining times, choosing the unit by size; only the remaining
 * times depend on the current text table.
 */
#include "l10n/transfer_texts.h"

#include "l10n/localization_helper.h"

namespace TransferTexts {

QString formatBytes(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = kKiB * 1024;
    constexpr qint64 kGiB = kMiB * 1024;
    // Divides as double to keep the fraction: 1536 bytes over 1024 gives "1.5 KB".
    const auto scaled = [bytes](qint64 unit, const char *suffix) {
        return QString::number(static_cast<double>(bytes) / static_cast<double>(unit), 'f', 1)
               + QLatin1String(suffix);
    };
    if (bytes < kKiB)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < kMiB)
        return scaled(kKiB, " KB");
    if (bytes < kGiB)
        return scaled(kMiB, " MB");
    return scaled(kGiB, " GB");
}

QString formatTransferSpeed(double kilobytesPerSecond)
{
    // The input is already in KB, so one division leads to MB: 1536 gives "1.5 MB/s".
    if (kilobytesPerSecond >= 1024.0)
        return QString::number(kilobytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" MB/s");
    return QString::number(kilobytesPerSecond, 'f', 1) + QStringLiteral(" KB/s");
}

QString formatETA(qint64 seconds)
{
    if (seconds < 60)
        return LocalizationHelper::secondsRemaining(seconds);
    // 3900 seconds give 1 hour and 300 left over, thus 5 minutes. Divisions round down, so 150
    // seconds read as 2 minutes.
    if (seconds >= 3600)
        return LocalizationHelper::hoursMinutesRemaining(seconds / 3600, (seconds % 3600) / 60);
    return LocalizationHelper::minutesRemaining(seconds / 60);
}

} // namespace TransferTexts
