#include "realtime/realtime_credentials.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "models/record_fields.h"
#include "platform/preferences_store.h"

RealtimeCredentials RealtimeCredentials::fromPreferences(PreferencesStore *store)
{
    RealtimeCredentials c;
    c.authToken = [store]() -> QCoro::Task<std::optional<QString>> {
        auto token = store->getString(QStringLiteral("auth_token"));
        if (token && token->isEmpty())
            token.reset();
        co_return token;
    };
    c.serverDeviceId = [store]() -> QCoro::Task<std::optional<QString>> {
        const auto raw = store->getString(QStringLiteral("server_device_data"));
        if (!raw)
            co_return std::nullopt;
        const QJsonValue id = QJsonDocument::fromJson(raw->toUtf8()).object().value(DeviceKey::id);
        if (!id.isString() || id.toString().isEmpty())
            co_return std::nullopt;
        co_return id.toString();
    };
    return c;
}
