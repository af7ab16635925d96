#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "share/shared_content.h"

class AppLinkSource;
class FileHashMap;
class ShareChannel;

// Content shared into the application: the share channel's payloads and the
// application's "parvela:" links. Shared files are copied into the data
// folder's "shared_files" first (one copy per content), so what is handed on
// never points into another application's files.
class SystemShareService : public QObject
{
    Q_OBJECT
public:
    struct Services {
        AppLinkSource *links = nullptr;  // none: no links
        ShareChannel *channel = nullptr; // none: nothing is ever pending
        QString sharedFilesFolder;       // empty: "shared_files" in the data folder
    };

    explicit SystemShareService(QObject *parent = nullptr);
    explicit SystemShareService(Services services, QObject *parent = nullptr);
    ~SystemShareService() override;

    // Never raises. Called once by the background initialisation.
    QCoro::Task<> initialize();
    // Hands content still waiting in the share channel to onSharedContent.
    // Never raises.
    QCoro::Task<> handleAndroidIntent();
    // Never raises.
    void handleAppLink(const QUrl &link);
    // Never raises; a failed copy drops the whole payload.
    QCoro::Task<> processSharedData(QJsonObject payload);

    static SharedContentType getContentTypeFromMime(const QString &mimeType);
    // A payload's value as text: missing or null is empty, others by their text form.
    static QString payloadText(const QJsonObject &payload, const QString &key);
    // The types a one-file payload carries: image, video, audio, application.
    static bool isOneFileType(const QString &mimeType);
    // The copy's path in the shared-files folder; raises AppError.
    QCoro::Task<QString> copySharedFile(QString sourceFile, std::optional<QString> displayName);

    // Hands one piece of content to the callback; kept until one is set.
    void notifySharedContent(const SharedContent &content);
    // For a callback that cannot take content now: keeps it for the next
    // callback to be set.
    void keepForNextHandler(const SharedContent &content) { m_waiting.append(content); }
    // The native side keeps no payload that needs clearing.
    void clearNativeSharedData() {}

    // The callback for each accepted piece of content; setting it replaces the
    // one held before and hands it what arrived while none was set.
    using SharedContentCallback = std::function<void(const SharedContent &)>;
    void setOnSharedContent(SharedContentCallback callback);
    const SharedContentCallback &onSharedContent() const { return m_onSharedContent; }

    ShareChannel *channel() const { return m_services.channel; }
    QString sharedFilesFolder() const;
    // The copies handed on in this run: pending or sent, they are not removed.
    const QSet<QString> &handedOutCopies() const { return m_handedOut; }

private:
    FileHashMap &hashMap();

    Services m_services;
    SharedContentCallback m_onSharedContent;
    QList<SharedContent> m_waiting;
    std::unique_ptr<FileHashMap> m_hashMap;
    bool m_initialized = false;
    QSet<QString> m_handedOut;
};
