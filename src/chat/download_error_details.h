#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

class DownloadQueue;

// What the download-error dialog of one message shows.
struct DownloadErrorDetails {
    QString fileName;  // "unknown_file" when the message has none
    QString reason;    // "未知错误" when the message has none
    QString url;       // absolute; "" without a fileUrl
    int retryCount = 0;
    std::optional<QDateTime> lastRetry;

    static DownloadErrorDetails of(const QJsonObject &message, const DownloadQueue &queue);
    // Label and value of each detail row, in order; the last-retry row only
    // when there was a retry.
    QList<std::pair<QString, QString>> rows(const QDateTime &now = QDateTime::currentDateTime()) const;
};
