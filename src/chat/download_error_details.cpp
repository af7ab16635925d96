/*
 * Joins what the message record says about its failed file with the retry bookkeeping that the
 * queue keeps for the same URL, and then lays the result out as label and value pairs.
 */
#include "chat/download_error_details.h"

#include "chat/download_failure_rules.h"
#include "chat/download_queue.h"
#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "utils/time_ago.h"

DownloadErrorDetails DownloadErrorDetails::of(const QJsonObject &message, const DownloadQueue &queue)
{
    DownloadErrorDetails d;
    const QJsonValue name = message.value(MessageKey::fileName);
    d.fileName = name.isString() ? name.toString() : QStringLiteral("unknown_file");
    const QJsonValue reason = message.value(MessageKey::failureReason);
    d.reason = reason.isString() ? reason.toString() : QStringLiteral("未知错误");
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    // The queue's tables are keyed by absolute URL, so the message's own fileUrl has to be
    // converted before the two lookups below can match.
    d.url = fileUrl.isEmpty() ? QString() : queue.absoluteUrl(fileUrl);
    d.retryCount = queue.retryCount(d.url);
    // Without a recorded retry the optional stays empty, which is what makes rows() leave the line
    // out.
    if (queue.lastRetryTimes().contains(d.url))
        d.lastRetry = queue.lastRetryTimes().value(d.url);
    return d;
}

QList<std::pair<QString, QString>> DownloadErrorDetails::rows(const QDateTime &now) const
{
    const AppLocalizations t = AppLocalizations::of();
    QList<std::pair<QString, QString>> list;
    list.append({t.fileNameLabel(), fileName});
    // Shown as count over limit: two automatic retries so far read "2/3".
    list.append({t.retryCountLabel(),
                 QString::number(retryCount) + QLatin1Char('/') + QString::number(DownloadFailureRules::kMaxRetries)});
    if (lastRetry)
        list.append({t.lastRetryLabel(), TimeAgo::formatTime(*lastRetry, now)});
    list.append({t.errorReasonLabel(), reason});
    return list;
}
