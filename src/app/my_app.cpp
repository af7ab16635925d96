#include "app/my_app.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"

#include <QApplication>
#include <QVBoxLayout>

#include "app/root_objects.h"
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
    if (m_roots)
        m_roots->attachTo(this);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        AppTheme::applyLightTheme(*app);
    installLocale();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);
    m_snackBars = new SnackBarHost(this);

    ForceUpdateDialogHelper::install();
    AuthProvider *auth = m_roots ? m_roots->get<AuthProvider>() : nullptr;
    m_router = new AppRouter(m_navigator, auth, this);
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
    return {};
}

void MyApp::didChangeAppLifecycleState(AppLifecycleState state)
{
    Console::print(lifecycleLine(state));
}
