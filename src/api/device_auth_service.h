#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

class ApiClient;
class PlatformProfile;
struct PlatformFacts;
class PreferencesStore;

// This device's account with the server: its local identity (the UUID derived
// from the machine, its change history, the self-description sent at
// registration), registration and its bearer token, the profile, the devices of
// a group, leaving a group and logging out.
//
// A small object made wherever it is needed, on the API base. Everything it
// knows lives in the preferences store ("auth_token" with the server it came
// from, "server_device_data", "device_id", "device_id_timestamp",
// "device_id_history").
class DeviceAuthService
{
public:
    DeviceAuthService(QString apiBase, PreferencesStore &preferences, PlatformProfile &platform, ApiClient &http);

    QString apiBase() const { return m_apiBase; }

    // --- identity ---
    // The local device UUID; stores it and records a change. Never fails.
    QCoro::Task<QString> getOrCreateDeviceId();
    // {deviceId, name, type, platform, model, language}. Raises AppError when
    // the platform cannot describe itself.
    QCoro::Task<QJsonObject> getDeviceInfo();
    // The version-5 UUID (OID namespace) of the machine's stable source text.
    QCoro::Task<QString> generateStableDeviceId();
    QCoro::Task<> handleDeviceIdChange(QString oldId, QString newId);
    QString analyzeDeviceIdChange(const QString &oldId, const QString &newId) const;
    QCoro::Task<> notifyServerDeviceIdMigration(QString oldId, QString newId);
    // The language code of the locale ("zh", "en", ...).
    QCoro::Task<QString> getDeviceLanguage();

    // The UUID for a stable source text.
    static QString deviceIdFor(const QString &source);
    // The source text by the identity rules, for readable platform facts.
    static QString stableSource(const PlatformFacts &facts, const QString &family);

    // --- credentials ---
    QCoro::Task<std::optional<QString>> getAuthToken();
    QCoro::Task<bool> isLoggedIn();
    QCoro::Task<std::optional<QString>> getServerDeviceId();
    QCoro::Task<> saveServerDeviceInfo(QJsonObject record);

    // Keeps the stored token with the server that issued it, for the start
    // against apiBase: another server's token is put aside with that server's
    // record of this device (in the secret store), and what was put aside for
    // this server comes back. A token stored without its server is taken as
    // this one's. Run before anything reads the token, and again once the
    // secret store has answered.
    static void bindCredentialsToServer(PreferencesStore &preferences, const QString &apiBase);
    // The form under which a server's credentials are kept: scheme, host,
    // port and path, without a trailing "/".
    static QString serverKey(const QString &apiBase);

    // --- server calls ---
    // GET health under the API base: true for 200 or 404. Never fails.
    QCoro::Task<bool> testNetworkConnection();
    // The registration reply {success, token, device, group}. Raises AppError.
    QCoro::Task<QJsonObject> registerDevice();
    // {success, device, groups} with isOnline/isCurrentDevice marked. Raises.
    QCoro::Task<QJsonObject> getProfile();
    // {success, devices} with the devices marked. Raises.
    QCoro::Task<QJsonObject> getGroupDevices(QString groupId);
    // The server's reply. Raises.
    QCoro::Task<QJsonObject> leaveGroup(QString groupId);
    // The server's reply or {success: false, message}. Never raises.
    QCoro::Task<QJsonObject> logout();
    // Removes the token and the keys no part writes; keeps this device's
    // server record, the current group and the identity.
    QCoro::Task<> performLogoutCleanup();

    static constexpr std::chrono::milliseconds kHealthLimit{10'000};
    static constexpr std::chrono::milliseconds kRegisterLimit{30'000};

private:
    QString m_apiBase;
    PreferencesStore *m_preferences;
    PlatformProfile *m_platform;
    ApiClient *m_http;
};
