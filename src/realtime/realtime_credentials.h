#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class PreferencesStore;

// Where the realtime channel gets this device's server id and bearer token.
// Kept to two calls so that the device service can stand behind it.
struct RealtimeCredentials
{
    std::function<QCoro::Task<std::optional<QString>>()> authToken;
    std::function<QCoro::Task<std::optional<QString>>()> serverDeviceId;

    // Reads "auth_token" and the "id" of "server_device_data" from the store
    // (not null) at the time of each call. Silent.
    static RealtimeCredentials fromPreferences(PreferencesStore *store);
};
