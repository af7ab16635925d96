/*
 * Keeps the pages on a navigator in step with a location string. go() passes the location through
 * resolve(), which follows redirects, and apply() then turns it into a chain of routes, reuses the
 * pages at the front that still fit, removes the others and builds what is lacking. m_built
 * mirrors the routed pages in stack order, while m_kept lists pages that must survive such
 * changes. Control also comes from outside: a change in AuthProvider runs go() again, and a page
 * removed by other means shortens m_built through onPageRemoved().
 */
#include "router/app_router.h"

#include <QUrl>

#include "providers/auth_provider.h"
#include "router/logout_dialog.h"
#include "router/path_error_page.h"
#include "screens/groups/device_group_screen.h"
#include "screens/groups/group_actions.h"
#include "screens/groups/qr_scan_screen.h"
#include "screens/home/home_screen.h"
#include "screens/start/login_screen.h"
#include "screens/start/splash_screen.h"
#include "widgets/navigator.h"
#include "widgets/safe_view.h"

namespace {
// Set by the latest router constructed; it reads as null once that navigator is deleted.
QPointer<Navigator> g_rootNavigator;
// A destroyed router stays in the list as a null entry until the next constructor clears it out,
// so readers must test each entry.
QList<QPointer<AppRouter>> &routers()
{
    static QList<QPointer<AppRouter>> all;
    return all;
}
// As many redirects in a row as one location may take.
constexpr int kRedirectLimit = 5;
} // namespace

AppRouter::AppRouter(Navigator *navigator, AuthProvider *auth, ServicesFactory services, QObject *parent)
    : QObject(parent), m_navigator(navigator), m_auth(auth), m_services(std::move(services))
{
    g_rootNavigator = navigator;
    routers().removeAll(nullptr);
    routers().append(this);
    if (m_navigator)
        connect(m_navigator, &Navigator::pageRemoved, this, &AppRouter::onPageRemoved);
    // The location does not change here, but the redirect may now answer differently. Call start()
    // first: until then m_location is empty and matches no route.
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, [this] { go(m_location); });
}

AppRouter::~AppRouter() = default;

Navigator *AppRouter::rootNavigator()
{
    return g_rootNavigator;
}

AppRouter *AppRouter::of(const QWidget *widget)
{
    const Navigator *navigator = qobject_cast<const Navigator *>(widget);
    if (!navigator)
        navigator = Navigator::of(widget);
    if (!navigator)
        return nullptr;
    const auto &all = routers();
    // Searched from the newest, so a later router on the same navigator wins over an earlier one.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (*it && (*it)->m_navigator == navigator)
            return *it;
    return nullptr;
}

std::optional<QString> AppRouter::redirect(const QString &location, bool isLoading, bool isLoggedIn)
{
    // While the login state is loading nothing is redirected, so "/" stays and shows the splash
    // screen.
    if (isLoading)
        return std::nullopt;
    // Only the path is compared, so "/login?x=1" counts as "/login".
    const QString path = QUrl(location).path(QUrl::FullyEncoded);
    if (isLoggedIn) {
        if (path == QLatin1String("/") || path == QLatin1String("/login"))
            return QStringLiteral("/home");
        return std::nullopt;
    }
    // Unknown paths are sent to "/login" as well, so their error page appears only to a logged-in
    // user or during loading.
    if (path != QLatin1String("/login"))
        return QStringLiteral("/login");
    return std::nullopt;
}

QList<RouteMatch> AppRouter::match(const QString &location)
{
    // The path stays encoded until it has been split, so an escaped slash does not act as a
    // separator: "/home/device-group/a%2Fb" gives three parts and the groupId "a/b".
    const QString path = QUrl(location).path(QUrl::FullyEncoded);
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    // Empty parts are skipped, so "/home/" matches the same route as "/home".
    const QStringList s = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const RouteMatch home{QStringLiteral("/home"), QStringLiteral("/home"), {}};
    if (s.isEmpty())
        return {RouteMatch{QStringLiteral("/"), QStringLiteral("/"), {}}};
    if (s.size() == 1 && s[0] == QLatin1String("login"))
        return {RouteMatch{QStringLiteral("/login"), QStringLiteral("/login"), {}}};
    if (s[0] != QLatin1String("home"))
        return {};
    if (s.size() == 1)
        return {home};
    // The home route comes first in the chain, which puts the home page beneath the page opened
    // from it.
    if (s.size() == 2 && s[1] == QLatin1String("scan"))
        return {home, RouteMatch{QStringLiteral("/home/scan"), QStringLiteral("/home/scan"), {}}};
    if (s.size() == 3 && s[1] == QLatin1String("device-group")) {
        const QString groupId = QUrl::fromPercentEncoding(s[2].toUtf8());
        return {home, RouteMatch{QStringLiteral("/home/device-group/:groupId"),
                                 QStringLiteral("/home/device-group/") + s[2],
                                 {{QStringLiteral("groupId"), groupId}}}};
    }
    return {};
}

void AppRouter::start(const QString &initialLocation)
{
    go(initialLocation);
}

void AppRouter::go(const QString &location)
{
    apply(resolve(location));
}

QList<QWidget *> AppRouter::pages() const
{
    QList<QWidget *> out;
    for (const Built &b : m_built)
        if (b.page)
            out << b.page;
    return out;
}

void AppRouter::replaceWithKeptPage(QWidget *page)
{
    if (!m_navigator || !page)
        return;
    // Listed as kept before it is pushed, and the old page goes only after the new one is on the
    // stack. An earlier kept page on top is left where it is.
    m_kept.append(page);
    QWidget *current = m_navigator->topPage();
    m_navigator->push(page);
    if (current && !m_kept.contains(current))
        m_navigator->removePage(current);
}

QList<QWidget *> AppRouter::keptPages() const
{
    QList<QWidget *> out;
    for (const QPointer<QWidget> &page : m_kept)
        if (page)
            out << page;
    return out;
}

QString AppRouter::resolve(const QString &location) const
{
    QString current = location;
    // Read once so that all steps judge the same state. Without a provider both are false and the
    // result is "/login".
    const bool loading = m_auth && m_auth->isLoading();
    const bool loggedIn = m_auth && m_auth->isLoggedIn();
    // Logged out, "/" becomes "/login" in the first step and the second finds nothing to change.
    // The limit ends the loop if redirects ever form a cycle.
    for (int i = 0; i < kRedirectLimit; ++i) {
        const std::optional<QString> next = redirect(current, loading, loggedIn);
        if (!next || *next == current)
            break;
        current = *next;
    }
    return current;
}

void AppRouter::apply(const QString &location)
{
    QList<RouteMatch> chain = match(location);
    // An unmatched location still gets one route, whose empty pattern makes buildPage() create the
    // error page.
    if (chain.isEmpty())
        chain = {RouteMatch{QString(), location, {}}};

    // Keep the pages of the routes both locations share.
    qsizetype kept = 0;
    // Pattern, path and parameters must all agree and the page must still exist. From
    // "/home/device-group/7" to "/home/device-group/8" kept is 1: the home page stays and the
    // group page is rebuilt.
    while (kept < m_built.size() && kept < chain.size() && m_built[kept].page && m_built[kept].match == chain[kept])
        ++kept;

    // Makes onPageRemoved() ignore removals caused here, since m_built is already being adjusted.
    m_applying = true;
    m_kept.removeIf([](const QPointer<QWidget> &page) { return page.isNull(); });
    if (kept < m_built.size()) {
        // Fetched before the resize, which destroys the entry holding it.
        QWidget *first = m_built[kept].page;
        m_built.resize(kept);
        if (m_navigator && first) {
            if (m_kept.isEmpty()) {
                m_navigator->removeFrom(first);
            } else {
                // Pages go one by one here so that kept ones can be passed over. The list is a
                // copy, so removals do not shift the index, and unlisted pages above first go too.
                const QList<QWidget *> stack = m_navigator->pages();
                for (qsizetype i = stack.indexOf(first); i >= 0 && i < stack.size(); ++i) {
                    if (!m_kept.contains(stack[i]))
                        m_navigator->removePage(stack[i]);
                }
            }
        }
    }
    // New pages are all inserted below this same page, so they keep the chain's order and stay
    // under the kept ones. It is null when nothing is kept.
    QWidget *lowestKept = nullptr;
    if (m_navigator) {
        for (QWidget *page : m_navigator->pages()) {
            if (m_kept.contains(page)) {
                lowestKept = page;
                break;
            }
        }
    }
    for (qsizetype i = kept; i < chain.size(); ++i) {
        QWidget *page = buildPage(chain[i]);
        m_built.append(Built{chain[i], page});
        if (m_navigator)
            m_navigator->insertBelow(page, lowestKept);
    }
    m_applying = false;

    // Announced last, when m_built and the stack are complete. The resolved location is stored: a
    // logged-out request for "/home/scan" is remembered only as "/login".
    if (location != m_location) {
        m_location = location;
        Q_EMIT locationChanged(m_location);
    }
}

ScreenServices AppRouter::screenServices()
{
    ScreenServices services = m_services ? m_services() : ScreenServices{};
    // The logout ends with this router's move to "/login", driven by the
    // holder its redirect follows.
    const QPointer<AppRouter> router(this);
    const QPointer<AuthProvider> auth(m_auth);
    // Overrides any logout the factory supplied. The guarded pointers let a screen hold this
    // callback longer than the router or provider lives.
    services.logout = [router, auth](QWidget *from) { LogoutDialog::showLogoutConfirmDialog(from, auth, router); };
    return services;
}

QWidget *AppRouter::buildPage(const RouteMatch &match)
{
    return SafeView::build([this, &match]() -> QWidget * {
        if (match.pattern == QLatin1String("/"))
            return new SplashScreen();
        if (match.pattern == QLatin1String("/login"))
            return new LoginScreen(m_auth);
        if (match.pattern == QLatin1String("/home"))
            return new HomeScreen(screenServices());
        if (match.pattern == QLatin1String("/home/scan"))
            return new QrScanScreen(GroupActions::of(screenServices().groups));
        if (match.pattern == QLatin1String("/home/device-group/:groupId"))
            return new DeviceGroupScreen(match.params.value(QStringLiteral("groupId")), screenServices().auth);
        return new PathErrorPage(match.path);
    });
}

// Handles pages that leave outside apply(). With home and scan open, removing scan leaves home and
// moves the location to "/home"; a page not in m_built changes nothing. If no routed page remains,
// the location stays as it was.
void AppRouter::onPageRemoved(QWidget *page)
{
    if (m_applying)
        return;
    for (qsizetype i = 0; i < m_built.size(); ++i) {
        if (m_built[i].page == page) {
            m_built.resize(i);
            if (!m_built.isEmpty() && m_built.last().match.path != m_location) {
                m_location = m_built.last().match.path;
                Q_EMIT locationChanged(m_location);
            }
            return;
        }
    }
}
