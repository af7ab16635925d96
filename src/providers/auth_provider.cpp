#include "providers/auth_provider.h"

#include <QPointer>

#include "platform/preferences_store.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

AuthProvider::AuthProvider(PreferencesStore *preferences, QObject *parent)
    : AuthProvider(Services{preferences, nullptr, nullptr, nullptr, nullptr}, parent)
{
}

AuthProvider::AuthProvider(Services services, QObject *parent)
    : QObject(parent),
      m_preferences(services.preferences ? services.preferences : &PreferencesStore::instance()),
      m_auth(services.auth), m_socket(services.socket), m_refresh(services.refresh), m_lifecycle(services.lifecycle)
{
    initialize();
}

AuthProvider::~AuthProvider() = default;

QCoro::Task<> AuthProvider::initialize()
{
    QPointer<AuthProvider> self(this);
    setLoading(true);
    co_await TimeScale::sleep(0ms);
    if (!self)
        co_return;
    const std::optional<QString> token = m_preferences->getString(QStringLiteral("auth_token"));
    m_isLoggedIn = token.has_value() && !token->isEmpty();
    setLoading(false);
}

QCoro::Task<> AuthProvider::initWebSocket() { co_return; }

QCoro::Task<> AuthProvider::registerDevice() { co_return; }

QCoro::Task<bool> AuthProvider::logout() { co_return false; }

QCoro::Task<> AuthProvider::performLogoutCleanup() { co_return; }

QCoro::Task<> AuthProvider::refreshProfile() { co_return; }

QCoro::Task<bool> AuthProvider::leaveGroup(QString) { co_return false; }

QCoro::Task<QJsonArray> AuthProvider::getGroupDevices(QString) { co_return QJsonArray(); }

void AuthProvider::handleDeviceStatusChange(const QJsonObject &) {}
void AuthProvider::updateGroupDevices(const QString &, const QJsonArray &) {}
void AuthProvider::updateDeviceStatuses(const QJsonArray &) {}
void AuthProvider::updateOnlineDevices(const QJsonArray &) {}

void AuthProvider::didChangeAppLifecycleState(AppLifecycleState) {}

void AuthProvider::setLoading(bool loading)
{
    m_isLoading = loading;
    notifyListeners();
}

void AuthProvider::setLoggedIn(bool loggedIn)
{
    m_isLoggedIn = loggedIn;
    notifyListeners();
}

void AuthProvider::notifyListeners()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void AuthProvider::dispose()
{
    m_disposed = true;
}
