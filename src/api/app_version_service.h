#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>

class ApiClient;
class PlatformProfile;
class UrlOpener;

// The outcome of one version check.
struct VersionCheckResult {
    bool needsUpdate = false;
    bool isForceUpdate = false;
    QString currentVersion;
    QString latestVersion;
    QString updateMessage;
    QString downloadUrl;
    QJsonObject appStoreConfig; // its "store_url" names the store page

    // Nothing to update: both versions the running one.
    static VersionCheckResult noUpdate(const QString &currentVersion);
    QString toString() const;
};

// Asks the server whether a newer version exists and opens the update page.
class AppVersionService
{
public:
    struct Settings
    {
        QString apiBase;
        // What the platform reports for the running application.
        QString appVersion;
        QString buildNumber;
        // Opened when the server names no store page.
        QString defaultStorePageUrl;
    };

    AppVersionService(Settings settings, ApiClient &http, PlatformProfile &platform, UrlOpener &opener);

    // Never fails: any failure gives the no-update result.
    QCoro::Task<VersionCheckResult> checkForUpdate();
    // -1 when a is older than b, 1 when newer, 0 when equal or unreadable.
    static int compareVersions(const QString &a, const QString &b);
    static bool isVersionTooOld(const QString &current, const QString &minimum);
    // True when an update page was opened. Never fails.
    QCoro::Task<bool> openUpdatePage(QString downloadUrl, QJsonObject appStoreConfig);
    QCoro::Task<bool> openAppStore(QJsonObject appStoreConfig);

    static constexpr std::chrono::milliseconds kCheckLimit{10'000};

private:
    // Opens the address in an external application when the system can.
    bool openAddress(const QString &address, const QString &cannotOpenLine, const QString &failureLine);

    Settings m_settings;
    ApiClient &m_http;
    PlatformProfile &m_platform;
    UrlOpener &m_opener;
};
