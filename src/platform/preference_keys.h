#pragma once

// Every key of the preferences store, by the name it is stored under. A
// stored file from an earlier run is read under these names, so none of them
// may change. The four list prefixes are followed by a conversation id or a
// memory key.

#include <QLatin1String>

namespace PreferenceKey {

// ---- the device's credentials and identity ------------------------------------

// The bearer token from registration; while it is stored the device is logged
// in. A secret: kept in the system's secret store when one answers.
inline constexpr QLatin1String authToken("auth_token");
// The server the stored token came from, in DeviceAuthService::serverKey's form.
inline constexpr QLatin1String authTokenServer("auth_token_server");
// A JSON object of the tokens (and server records) put aside for servers
// other than the configured one, by server. A secret too.
inline constexpr QLatin1String authTokensOfOtherServers("auth_tokens_of_other_servers");
// This device's record as the server knows it (JSON text); its `id` is the
// server device id. Kept at logout.
inline constexpr QLatin1String serverDeviceData("server_device_data");
// The local device UUID, when it was last written (local time), and the JSON
// list of its changes, oldest first.
inline constexpr QLatin1String deviceId("device_id");
inline constexpr QLatin1String deviceIdTimestamp("device_id_timestamp");
inline constexpr QLatin1String deviceIdHistory("device_id_history");
// Written by nothing; removed at logout.
inline constexpr QLatin1String serverDeviceId("server_device_id");
inline constexpr QLatin1String deviceUuid("device_uuid");
inline constexpr QLatin1String deviceInfo("device_info");
inline constexpr QLatin1String userProfile("user_profile");

// ---- groups and start-up --------------------------------------------------------

// The group selected last, restored at start.
inline constexpr QLatin1String currentGroupId("current_group_id");
// The version of the last run that got as far as the start-up sync.
inline constexpr QLatin1String lastAppVersion("last_app_version");
// The end of the last start-up sync (local time): the start of the next window.
inline constexpr QLatin1String lastFullSyncTime("last_full_sync_time");
// Read by the start-up sync when present; written by nothing.
inline constexpr QLatin1String lastAppCloseTime("last_app_close_time");
inline constexpr QLatin1String lastOnlineTime("last_online_time");
inline constexpr QLatin1String processedMessageIds("processed_message_ids");
// The user has agreed to the terms (a boolean).
inline constexpr QLatin1String termsAccepted("terms_accepted");

// ---- the conversation screen ----------------------------------------------------

// The floating refresh button's position (numbers); written by nothing.
inline constexpr QLatin1String floatingRefreshButtonX("floating_refresh_button_x");
inline constexpr QLatin1String floatingRefreshButtonY("floating_refresh_button_y");
// The hand-over from the share intake to an open conversation: when a shared
// file was stored (local time), and in which group.
inline constexpr QLatin1String lastSharedFileTime("last_shared_file_time");
inline constexpr QLatin1String lastSharedFileGroup("last_shared_file_group");
// The messages marked as favourites on this device (a list of JSON texts).
inline constexpr QLatin1String favoriteMessages("favorite_messages");

// ---- lists kept in the store, one key each (large values: a file per key) --------

// + conversation id: the copy written before every save of the conversation's file.
inline constexpr QLatin1String backupChatPrefix("backup_chat_");
// + conversation id: the older store of a conversation, and where it goes when
// its file cannot be written.
inline constexpr QLatin1String chatMessagesPrefix("chat_messages_");
// + memory key: as the two above, for a memory list.
inline constexpr QLatin1String backupMemoriesPrefix("backup_memories_");
inline constexpr QLatin1String memoriesCachePrefix("memories_cache_");

// ---- the store's own ------------------------------------------------------------

// + a secret key: the digest of a removed secret whose removal the secret
// store has not confirmed yet.
inline constexpr QLatin1String removedSecretPrefix("removed_secret_");

} // namespace PreferenceKey
