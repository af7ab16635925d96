#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <functional>

class ApiClient;
class LocalStorageService;
class PlatformProfile;
class PreferencesStore;
class ShareChannel;

// A title and a subtitle for the share status screen.
using ShareProgressCallback = std::function<void(const QString &title, const QString &subtitle)>;

// The collaborators, none of them null.
struct BackgroundShareServices {
    ShareChannel *channel = nullptr;
    PreferencesStore *preferences = nullptr;
    LocalStorageService *storage = nullptr;
    ApiClient *http = nullptr;
    PlatformProfile *platform = nullptr;   // describes this device when it registers
    QString serverBaseUrl;
};

// Sends what a share that started the application brought, straight to the
// server, and records what it sent in the group's conversation. Registers the
// device or picks a group when there is none. No state between calls.
class BackgroundShareService
{
public:
    using Services = BackgroundShareServices;

    // True when the content was sent: every payload the channel holds, each
    // in turn. Never raises.
    static QCoro::Task<bool> handleShareIntent(ShareProgressCallback progress, Services services);
    // Whether a payload is the whole share or one of several that a start
    // brought (files and a text): only the whole share reports the titles
    // that end the status screen's work.
    enum class Portion { whole, oneOfSeveral };
    // True when the content was sent (for several files: all of them). Never raises.
    static QCoro::Task<bool> handleShareInBackground(QJsonObject payload, ShareProgressCallback progress,
                                                     Services services, Portion portion = Portion::whole);
    static QCoro::Task<bool> sendTextMessage(QString groupId, QString text, QString token, Services services);
    static QCoro::Task<bool> sendFileMessage(QString groupId, QString path, QString displayName, QString mimeType,
                                             QString token, Services services);
    // Log and swallow their errors.
    static void saveSharedTextAsLocalMessage(const QString &groupId, const QString &text, const QByteArray &replyBody,
                                             Services services);
    static QCoro::Task<> saveSharedFileAsLocalMessage(QString groupId, QString displayName, QString storedPath,
                                                      QString mimeType, QByteArray replyBody, Services services);

    static QString getFileTypeFromMimeType(const QString &mimeType);
    // The MIME type of a list element that came without one, by its name.
    static QString mimeTypeFromName(const QString &name);
    // The upload's limit: 60 s up to 10,485,760 bytes, 300 s above.
    static std::chrono::milliseconds uploadLimitFor(qint64 bytes);

    static constexpr std::chrono::milliseconds kTextLimit{10'000};
    static constexpr qint64 kSmallUploadBytes = 10'485'760;
};
