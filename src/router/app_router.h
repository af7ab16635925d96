#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "widgets/screen_services.h"

class AuthProvider;
class Navigator;
class QWidget;

// One route of a matched location.
struct RouteMatch
{
    QString pattern; // "/", "/login", "/home", "/home/device-group/:groupId", "/home/scan"; "" for the error page
    QString path;    // the part of the location this route covers
    QHash<QString, QString> params;

    bool operator==(const RouteMatch &other) const
    {
        return pattern == other.pattern && path == other.path && params == other.params;
    }
};

// The application's routes on one navigator, with a redirect that follows
// the login state. Each notification of AuthProvider evaluates the redirect
// again for the current location; pages that stay are kept as they are.
// The pages get their collaborators from the router: the start pages the
// login state, the home window and the pages below it the value of the
// services factory, with the logout flow added.
class AppRouter : public QObject
{
    Q_OBJECT
public:
    // Called each time the home window or a page below it is built, so that
    // what it hands out is made no earlier than a screen first needs it.
    using ServicesFactory = std::function<ScreenServices()>;

    AppRouter(Navigator *navigator, AuthProvider *auth, ServicesFactory services, QObject *parent = nullptr);
    ~AppRouter() override;

    // Where a location is sent, or nothing when it stays.
    static std::optional<QString> redirect(const QString &location, bool isLoading, bool isLoggedIn);
    // The routes a location opens, outermost first; empty when none matches.
    static QList<RouteMatch> match(const QString &location);

    // The navigator of the application's router, once there is one.
    static Navigator *rootNavigator();
    // The router whose navigator holds the widget (or is it), else null.
    static AppRouter *of(const QWidget *widget);

    // What the home window and the pages below it are opened with.
    ScreenServices screenServices();

    void start(const QString &initialLocation = QStringLiteral("/"));
    void go(const QString &location);
    QString location() const { return m_location; }
    // The pages this router put on the navigator, outermost first.
    QList<QWidget *> pages() const;

    // Replaces the current route's page with page (owned by the navigator),
    // which then stays above the routed pages: a redirect builds its pages
    // beneath it and never removes it.
    void replaceWithKeptPage(QWidget *page);
    QList<QWidget *> keptPages() const;

Q_SIGNALS:
    void locationChanged(const QString &location);

private:
    QString resolve(const QString &location) const;
    void apply(const QString &location);
    QWidget *buildPage(const RouteMatch &match);
    void onPageRemoved(QWidget *page);

    struct Built {
        RouteMatch match;
        QPointer<QWidget> page;
    };
    QPointer<Navigator> m_navigator;
    QPointer<AuthProvider> m_auth;
    ServicesFactory m_services;
    QString m_location;
    QList<Built> m_built;
    QList<QPointer<QWidget>> m_kept;
    bool m_applying = false;
};
