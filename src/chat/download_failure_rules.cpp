/*
 * Classifies a failure by looking for marker words and status codes in its error text, once to
 * decide on a retry and once to choose the notice. In both methods the order of the tests matters,
 * because one text can contain several markers.
 */
#include "chat/download_failure_rules.h"

#include <QStringList>

#include "l10n/app_localizations.h"

namespace {
bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}
} // namespace

bool DownloadFailureRules::shouldRetryDownload(const QString &error, int count)
{
    if (count >= kMaxRetries)
        return false;
    // Tested before the list below, so a lasting cause wins: "network error 404" is not retried
    // although it contains "network". A text that matches neither list is not retried either.
    if (containsAny(error, {"404", "403", "401", "space", "storage"}))
        return false;
    return containsAny(error, {"timeout", "network", "connection", "socket", "500", "502", "503"});
}

QString DownloadFailureRules::finalFailureText(const QString &reason, std::optional<qint64> size,
                                               const QString &fileName,
                                               const std::function<QString(qint64)> &formatBytes)
{
    const AppLocalizations texts = AppLocalizations::of();
    if (reason.contains(QLatin1String("timeout"))) {
        // An unknown size, or one of exactly 52428800 bytes, gets the plain timeout text.
        if (size && *size > kLargeFileBytes)
            return texts.largeFileDownloadTimeout(formatBytes(*size));
        return texts.fileDownloadTimeout();
    }
    if (reason.contains(QLatin1String("404")))
        return texts.fileNotExistsOrExpired();
    if (reason.contains(QLatin1String("403")))
        return texts.noPermissionToDownload();
    if (reason.contains(QLatin1String("network")))
        return texts.networkConnectionError();
    if (reason.contains(QLatin1String("space")) || reason.contains(QLatin1String("storage")))
        return texts.insufficientStorageSpace();
    // Errors without a text of their own end here, for instance "401" or "connection".
    return texts.fileDownloadFailedWithFileName(fileName);
}

QString DownloadFailureRules::retryWaitingText(int retry)
{
    return AppLocalizations::of().downloadFailedRetry(kRetryDelaySeconds, retry, kMaxRetries);
}
