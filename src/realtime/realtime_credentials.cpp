/*
 * Builds two calls that read the token and the server id from the store afresh. Each turns an
 * empty text into nullopt, so absence has one form; both hold the raw store pointer, which must
 * outlive them.
 */
#include "realtime/realtime_credentials.h"

#include "models/chat_message.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"

RealtimeCredentials RealtimeCredentials::fromPreferences(PreferencesStore *store)
{
    RealtimeCredentials c;
    c.authToken = [store]() -> QCoro::Task<std::optional<QString>> {
        auto token = store->getString(PreferenceKey::authToken);
        if (token && token->isEmpty())
            token.reset();
        co_return token;
    };
    c.serverDeviceId = [store]() -> QCoro::Task<std::optional<QString>> {
        std::optional<QString> id = ChatMessage::serverDeviceIdOf(*store);
        if (id && id->isEmpty())
            id.reset();
        co_return id;
    };
    return c;
}
