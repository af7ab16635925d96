#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "chat/download_error_details.h"
#include "storage/local_storage_service.h"
#include "widgets/modern_dialog.h"

class DialogRoute;
class QWidget;

// The chat's two diagnostic dialogs: the storage figures with the resets of
// downloads and de-duplication records, and why one file could not be
// downloaded. Both are overlays on the context's navigator; each action
// closes its dialog before it runs.
class DownloadDialogs
{
public:
    struct StorageFigures {
        QString rootPath;
        LocalStorageService::StorageInfo storage;
        LocalStorageService::FileCacheInfo cache;
        int processedMessageIds = 0;
        int timestampRecords = 0;
        int interfaceMessages = 0;
        bool connected = false;
        std::optional<QDateTime> lastMessageReceivedAt;
    };

    // The storage dialog's card; the caller puts it on a navigator.
    static DialogCard *storageCard(const StorageFigures &figures, std::function<QString(qint64)> formatBytes,
                                   std::function<void()> onResetDownloads, std::function<void()> onClearRecords,
                                   std::function<void()> onClose);
    static DialogRoute *showStorageInfo(QWidget *context, const StorageFigures &figures,
                                        std::function<QString(qint64)> formatBytes, std::function<void()> onResetDownloads,
                                        std::function<void()> onClearRecords);

    static DialogCard *errorCard(const DownloadErrorDetails &details, std::function<void()> onClose,
                                 std::function<void()> onResetAll, std::function<void()> onRetry);
    static DialogRoute *showDownloadErrorDetails(QWidget *context, const DownloadErrorDetails &details,
                                                 std::function<void()> onResetAll, std::function<void()> onRetry);
};
