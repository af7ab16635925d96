#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

class UrlOpener;

// One link found in a text. start and end are UTF-16 offsets, end exclusive.
struct UrlMatch
{
    QString url;          // normalised: the one that is opened
    int start = 0;
    int end = 0;
    QString originalText; // as written: the one that is shown

    QString toString() const;
    bool operator==(const UrlMatch &) const = default;
};

// An application that owns some web hosts, and its base URL ("scheme://").
struct AppLinkInfo
{
    QString appName;
    QString baseScheme;
    bool operator==(const AppLinkInfo &) const = default;
};

// One row of the application table: a host (matched as itself or as a parent
// domain) and, for short links, a path prefix the URL's path must start with.
struct AppLinkRow
{
    QString host;
    QString pathPrefix;
    AppLinkInfo app;
};

// Finding links in message texts and opening them in the application that
// owns them, else in the browser.
class UrlUtils
{
public:
    UrlUtils() = delete;

    static QList<UrlMatch> findUrls(const QString &text);
    // True when some application or the browser took the link; false
    // without an opener. Never raises.
    static QCoro::Task<bool> openUrl(QString url, UrlOpener *opener);

    static bool isValidUrl(const QString &text);
    static QString normalizeUrl(const QString &text);
    // The first row of the table whose host the URL is on.
    static std::optional<AppLinkInfo> getAppLinkInfo(const QString &normalizedUrl);
    // The application's own link for the web link, or the web link itself.
    static QString buildAppDeepLink(const QUrl &url, const AppLinkInfo &app);
    static QCoro::Task<bool> launchAppLink(QUrl url, AppLinkInfo app, UrlOpener &opener);

    static const QList<AppLinkRow> &appLinkTable();
};
