#pragma once

#include <QString>

// The texts of byte counts, speeds and remaining times that the composer, the
// transfer card and the download notices show.
namespace TransferTexts {

// "1023 B", "1.0 KB", "1.5 MB", "2.0 GB" (1 KB = 1024 bytes).
QString formatBytes(qint64 bytes);
// From 1024 KB/s on "1.0 MB/s", below "512.0 KB/s".
QString formatTransferSpeed(double kilobytesPerSecond);
// Seconds, minutes, or hours and minutes left, in the current table's language.
QString formatETA(qint64 seconds);

} // namespace TransferTexts
