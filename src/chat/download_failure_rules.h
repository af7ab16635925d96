#pragma once

#include <QString>
#include <functional>
#include <optional>

// What a failed download's error text decides: whether it is tried again and
// what the user reads when it is not. The tests are case-sensitive substring
// tests, so the transport texts of FileDownload are lower case.
class DownloadFailureRules
{
public:
    // count: automatic retries so far.
    static bool shouldRetryDownload(const QString &error, int count);
    // The notice of a final failure. size: the message's fileSize, when known.
    static QString finalFailureText(const QString &reason, std::optional<qint64> size, const QString &fileName,
                                    const std::function<QString(qint64)> &formatBytes);
    // What a failed download waiting for its automatic retry says, the
    // notice and the card alike. retry: the retry it waits for, from 1.
    static QString retryWaitingText(int retry);

    static constexpr int kMaxRetries = 3;
    static constexpr int kRetryDelaySeconds = 5;
    static constexpr qint64 kLargeFileBytes = 52428800;
};
