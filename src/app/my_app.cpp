/*
 * Builds the main window and ties its parts together in a fixed order: roots, theme, locale,
 * navigator, update dialog, then the router that opens the first page. The router receives a
 * function for the screen services instead of a finished set, so they are gathered when it asks.
 * After that the window only logs lifecycle changes.
 */
#include "app/my_app.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "api/app_version_service.h"
#include "app/app_instances.h"
#include "app/app_roots.h"
#include "app/background_init.h"
#include "app/root_objects.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"
#include "providers/auth_provider.h"
#include "router/app_router.h"
#include "theme/app_theme.h"
#include "utils/console.h"
#include "widgets/force_update_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"

MyApp::MyApp(RootObjects *roots, QWidget *parent) : QWidget(parent), m_roots(roots)
{
    setWindowTitle(QStringLiteral("Parvela"));
    resize(1024, 700);
    // Marks the window so that RootObjects::of finds these roots from any widget inside it. Null
    // roots are accepted, and the router then gets no AuthProvider.
    if (m_roots)
        m_roots->attachTo(this);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        AppTheme::applyLightTheme(*app);
    // Comes before the navigator and the first route, so their texts are taken from the installed
    // table.
    installLocale();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);
    m_snackBars = new SnackBarHost(this);

    // The update dialog is how the background initialisation announces an update.
    setForceUpdatePresenter([](QWidget *context, const VersionCheckResult &result, std::function<void()> onRetry) {
        ForceUpdateDialogHelper::show(context, result, std::move(onRetry), AppInstances::versions());
    });
    AuthProvider *auth = m_roots ? m_roots->get<AuthProvider>() : nullptr;
    // The router keeps the function below and may call it after the roots are destroyed; it then
    // receives empty services instead of following a dangling pointer.
    QPointer<RootObjects> held(m_roots);
    m_router = new AppRouter(
        m_navigator, auth, [held] { return held ? screenServicesOf(*held) : ScreenServices{}; }, this);
    m_router->start(QStringLiteral("/"));

    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, &MyApp::didChangeAppLifecycleState);
}

MyApp::~MyApp() = default;

void MyApp::installLocale()
{
    // Tests install their own table before building a window.
    if (!AppLocalizations::hasCurrent())
        LocaleResolution::applySystemLocale();
}

QString MyApp::lifecycleLine(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::resumed:
        return QStringLiteral("📱 应用从后台恢复");
    case AppLifecycleState::inactive:
        return QStringLiteral("📱 应用失去焦点");
    case AppLifecycleState::hidden:
        return QStringLiteral("📱 应用已隐藏");
    case AppLifecycleState::paused:
        return QStringLiteral("📱 应用进入后台");
    case AppLifecycleState::detached:
        return QStringLiteral("📱 应用即将终止");
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new state is not handled.
    return {};
}

void MyApp::didChangeAppLifecycleState(AppLifecycleState state)
{
    Console::print(lifecycleLine(state));
}
