#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "screens/home/home_screen.h"

class AuthProvider;
class Navigator;
class QWidget;
class RootObjects;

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
class AppRouter : public QObject
{
    Q_OBJECT
public:
    AppRouter(Navigator *navigator, AuthProvider *auth, QObject *parent = nullptr);
    ~AppRouter() override;

    // Where a location is sent, or nothing when it stays.
    static std::optional<QString> redirect(const QString &location, bool isLoading, bool isLoggedIn);
    // The routes a location opens, outermost first; empty when none matches.
    static QList<RouteMatch> match(const QString &location);

    // The navigator of the application's router, once there is one.
    static Navigator *rootNavigator();
    // The router whose navigator holds the widget (or is it), else null.
    static AppRouter *of(const QWidget *widget);

    // What the home window is opened with; unset, defaultHomeServices() of
    // the roots above the navigator.
    void setHomeServices(std::function<HomeScreen::Services()> make);
    // The state holders of the roots and the process's shared services.
    static HomeScreen::Services defaultHomeServices(RootObjects *roots);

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
    QWidget *buildPage(const RouteMatch &match) const;
    void onPageRemoved(QWidget *page);

    struct Built {
        RouteMatch match;
        QPointer<QWidget> page;
    };
    QPointer<Navigator> m_navigator;
    QPointer<AuthProvider> m_auth;
    std::function<HomeScreen::Services()> m_homeServices;
    QString m_location;
    QList<Built> m_built;
    QList<QPointer<QWidget>> m_kept;
    bool m_applying = false;
};
