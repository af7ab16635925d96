#pragma once

#include <QString>
#include <QStringList>

#include "platform/launch_request.h"

// The application's settings that are not preferences: where the server is and
// the few fixed addresses the screens use. Set once at start (command line,
// environment), read everywhere.
struct AppConfig
{
    QString serverBaseUrl;          // no trailing "/"
    QString defaultStorePageUrl;    // opened for an update when the server names no page
    QStringList reachabilityTargets;   // host names the network probe looks up
    QStringList connectionCheckTargets; // host names or addresses the connection manager checks
    QString websiteUrl;
    QString privacyPolicyUrl;
    QString termsOfUseUrl;
    QString appVersion;   // the version the platform reports for the application
    QString buildNumber;
    // The links, files and text this start was handed (see LaunchRequest).
    LaunchRequest launch;

    QString apiBaseUrl() const { return serverBaseUrl + QStringLiteral("/api"); }

    static AppConfig defaults();
    // The process-wide configuration.
    static AppConfig &instance();

    // --server URL wins over PARVELA_SERVER_URL, which wins over the default.
    // Returns false with a message for a server address that is not http(s).
    // The other arguments are the share: links, files (made absolute against
    // the working folder) and --share-text TEXT.
    bool applyCommandLine(const QStringList &arguments, QString *error = nullptr);
    static QString normalisedServerUrl(const QString &url);
};
