#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>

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
// Static operations on the configured server, HTTP layer and URL opener.
class AppVersionService
{
public:
    // Never fails: any failure gives the no-update result.
    static QCoro::Task<VersionCheckResult> checkForUpdate();
    // -1 when a is older than b, 1 when newer, 0 when equal or unreadable.
    static int compareVersions(const QString &a, const QString &b);
    static bool isVersionTooOld(const QString &current, const QString &minimum);
    // True when an update page was opened. Never fails.
    static QCoro::Task<bool> openUpdatePage(QString downloadUrl, QJsonObject appStoreConfig);
    static QCoro::Task<bool> openAppStore(QJsonObject appStoreConfig);

    static constexpr std::chrono::milliseconds kCheckLimit{10'000};
};
