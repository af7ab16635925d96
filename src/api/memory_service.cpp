/*
 * Configures an HTTP client during construction and leaves a hook in it that rereads the stored
 * token, so a later login takes effect without rebuilding the client.
 */
#include "api/memory_service.h"

#include "platform/preference_keys.h"
#include "platform/preferences_store.h"

using namespace std::chrono_literals;

MemoryService::MemoryService(PreferencesStore &preferences, QString origin)
    : m_preferences(&preferences), m_origin(std::move(origin))
{
    // The returned task can be dropped: a QCoro task starts at once and this body never awaits, so
    // the client is set up before the constructor ends.
    initializeClient();
}

QCoro::Task<> MemoryService::initializeClient()
{
    ApiClient::Options &options = m_client.options();
    const std::optional<QString> token = m_preferences->getString(PreferenceKey::authToken);
    if (token && !token->isEmpty())
        ApiClient::setHeader(options.defaultHeaders, ApiClient::authorization(*token));
    ApiClient::setHeader(options.defaultHeaders, "Content-Type", "application/json");
    options.defaultLimits = HttpLimits::phases(30s, std::nullopt, 30s);
    options.baseUrl = m_origin;
    PreferencesStore *preferences = m_preferences;
    // Captures the store pointer, not this; the store must outlive the client.
    options.beforeSend = [preferences](HttpRequest &request) {
        const std::optional<QString> current = preferences->getString(PreferenceKey::authToken);
        if (current && !current->isEmpty())
            ApiClient::setHeader(request.headers, ApiClient::authorization(*current));
    };
    co_return;
}
