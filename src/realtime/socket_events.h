#pragma once

// Every event of the Socket.IO channel, by the name it travels under, with
// what its payload carries as the code reads or builds it. A realtime
// record's `type` is one of these names too.

#include <QLatin1String>

namespace SocketEvent {

// ---- the server's events, listened to on every socket -------------------------

inline constexpr QLatin1String connect("connect");                    // nothing
inline constexpr QLatin1String disconnect("disconnect");              // the reason, as text
inline constexpr QLatin1String connectError("connect_error");         // the error, not read
inline constexpr QLatin1String error("error");                        // a text, or {message}
inline constexpr QLatin1String pong("pong");                          // nothing (also sent: {timestamp})
inline constexpr QLatin1String connectionTestResponse("connection_test_response"); // {test_id} after a re-bind
inline constexpr QLatin1String serverPing("server_ping");             // nothing; answered with pong
inline constexpr QLatin1String messageReceiveTestResponse("message_receive_test_response"); // {test_id}
// Any map, passed on as it came and routed by its own `type` (also sent:
// {type messageReceived, messageId}).
inline constexpr QLatin1String message("message");
inline constexpr QLatin1String groupDevicesStatus("group_devices_status"); // {groupId, devices}
inline constexpr QLatin1String onlineDevices("online_devices");            // {devices}
inline constexpr QLatin1String deviceStatusUpdate("device_status_update"); // {device_statuses}
inline constexpr QLatin1String newMessage("new_message");                  // {message}; a newPrivateMessage record
inline constexpr QLatin1String newGroupMessage("new_group_message");       // {message}
inline constexpr QLatin1String fileMessageReceived("file_message_received"); // {message}; a newPrivateMessage record
inline constexpr QLatin1String groupFileMessage("group_file_message");     // {message}; a newGroupMessage record
inline constexpr QLatin1String deviceJoinedGroup("device_joined_group");   // {group, device, joinedAt}
inline constexpr QLatin1String deviceLeftGroup("device_left_group");       // nothing read; the groups reload
// {messageId}; a messageSentConfirmation record
inline constexpr QLatin1String messageSent("message_sent");
inline constexpr QLatin1String messageStatusUpdated("message_status_updated"); // {messageId, status}
inline constexpr QLatin1String recentMessages("recent_messages");          // {messages}
inline constexpr QLatin1String offlineMessages("offline_messages");        // {messages}
inline constexpr QLatin1String groupMessagesSynced("group_messages_synced");     // {messages}
inline constexpr QLatin1String privateMessagesSynced("private_messages_synced"); // {messages}

// ---- record types that are no event of their own: given by the manager to
// the events above, or arriving as the `type` of a generic message --------------

inline constexpr QLatin1String newPrivateMessage("new_private_message"); // {message}
inline constexpr QLatin1String messageSentConfirmation("message_sent_confirmation");            // {messageId}
inline constexpr QLatin1String groupMessageSentConfirmation("group_message_sent_confirmation"); // {messageId}
// {messageId, isMemory, groupId, message, allMemoryIds}
inline constexpr QLatin1String memoryStatusUpdated("memory_status_updated");
// {messageId, memoryOrder, convertedToMemoryAt, message, groupId}
inline constexpr QLatin1String memoryOrderUpdated("memory_order_updated");
inline constexpr QLatin1String messageDeleted("message_deleted");                          // {messageId, groupId}
inline constexpr QLatin1String messagePermanentlyDeleted("message_permanently_deleted");   // {messageId, groupId}
inline constexpr QLatin1String syncGroupMessagesResponse("sync_group_messages_response");     // {messages}
inline constexpr QLatin1String syncPrivateMessagesResponse("sync_private_messages_response"); // {messages}
// Never on the wire: the manager's own record after a restored connection,
// {reason, timestamp, data {refresh_group_messages, refresh_private_messages, sync_limit}}.
inline constexpr QLatin1String forceRefreshHistory("force_refresh_history");
// The `type` of the generic message that acknowledges a live message.
inline constexpr QLatin1String messageReceived("message_received");

// ---- the client's requests -------------------------------------------------------

inline constexpr QLatin1String messageReceiveTest("message_receive_test"); // {test_id, timestamp}
// {timestamp, reason, limit[, include_all_conversations]}, or the chat's
// {conversationId, limit, timestamp, reason}
inline constexpr QLatin1String getRecentMessages("get_recent_messages");
inline constexpr QLatin1String requestGroupDevicesStatus("request_group_devices_status"); // {timestamp[, reason]}
inline constexpr QLatin1String getOnlineDevices("get_online_devices");                    // {timestamp[, reason]}
inline constexpr QLatin1String syncMessages("sync_messages");                             // {timestamp, reason}
// {timestamp, reason, limit, include_all_groups, sync_offline}
inline constexpr QLatin1String forceSyncGroupHistory("force_sync_group_history");
// {timestamp, reason, since}, or the chat's {timestamp, reason[, since],
// include_files, include_deleted, limit}
inline constexpr QLatin1String getOfflineMessages("get_offline_messages");
inline constexpr QLatin1String syncAllGroupMessages("sync_all_group_messages");     // {timestamp, reason, sync_offline}
inline constexpr QLatin1String syncAllPrivateMessages("sync_all_private_messages"); // {timestamp, reason, sync_offline}
// {status, timestamp, last_active[, reason]}
inline constexpr QLatin1String deviceActivityUpdate("device_activity_update");
// {timestamp, reason, since, include_files, include_status_updates}
inline constexpr QLatin1String getAllOfflineMessages("get_all_offline_messages");
// Both {timestamp, reason, include_offline, sync_limit}.
inline constexpr QLatin1String syncAllGroups("sync_all_groups");
inline constexpr QLatin1String syncAllPrivateChats("sync_all_private_chats");
inline constexpr QLatin1String getMessageStatusUpdates("get_message_status_updates"); // {timestamp, reason, since}
inline constexpr QLatin1String appResumed("app_resumed");                 // {timestamp, reason, last_active}
inline constexpr QLatin1String getUnreadCounts("get_unread_counts");      // {timestamp, include_all_conversations}
inline constexpr QLatin1String forceStatusSync("force_status_sync");      // {timestamp, sync_reason}
inline constexpr QLatin1String requestDeviceStatus("request_device_status"); // {timestamp}
inline constexpr QLatin1String getGroupDevicesStatus("get_group_devices_status"); // {timestamp, reason}
inline constexpr QLatin1String refreshDeviceStatus("refresh_device_status");      // {timestamp, reason}
// {requests, timestamp, reason, throttled}
inline constexpr QLatin1String batchDeviceStatusRequest("batch_device_status_request");
inline constexpr QLatin1String ping("ping");                      // {test, timestamp}
inline constexpr QLatin1String connectionTest("connection_test"); // {timestamp, test_id}
// {timestamp, reason, sync_limit}
inline constexpr QLatin1String forceSyncAllConversations("force_sync_all_conversations");
// {groupId, timestamp, reason[, since], limit, include_offline}
inline constexpr QLatin1String syncGroupMessages("sync_group_messages");
inline constexpr QLatin1String syncMessagesSince("sync_messages_since"); // {since, timestamp, device_id}
inline constexpr QLatin1String quickSync("quick_sync");                  // {timestamp, device_id}
inline constexpr QLatin1String syncGlobalState("sync_global_state");     // {timestamp, device_id}

} // namespace SocketEvent
