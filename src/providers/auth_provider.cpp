#include "providers/auth_provider.h"

#include <QPointer>

#include "platform/preferences_store.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

AuthProvider::AuthProvider(PreferencesStore *preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences ? preferences : &PreferencesStore::instance())
{
    initialize();
}

AuthProvider::~AuthProvider() = default;

QCoro::Task<> AuthProvider::initialize()
{
    QPointer<AuthProvider> self(this);
    setLoading(true);
    // The stored token is read after the first frame, as every later start-up
    // step is, so that the router starts on the splash page.
    co_await TimeScale::sleep(0ms);
    if (!self)
        co_return;
    const std::optional<QString> token = m_preferences->getString(QStringLiteral("auth_token"));
    m_isLoggedIn = token.has_value() && !token->isEmpty();
    setLoading(false);
}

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
