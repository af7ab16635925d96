#pragma once

// The keys of the records that cross the network and the disk, and the small
// readers every file uses on them.

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <initializer_list>
#include <optional>

// A message as the application keeps it (ChatMessage), and the server's
// message record it is made of. Events and replies that describe a message
// carry its fields under these names too.
namespace MessageKey {

inline constexpr QLatin1String id("id");
inline constexpr QLatin1String text("text");
inline constexpr QLatin1String timestamp("timestamp");
inline constexpr QLatin1String isMe("isMe");
inline constexpr QLatin1String status("status");
inline constexpr QLatin1String sourceDeviceId("sourceDeviceId");
inline constexpr QLatin1String targetDeviceId("targetDeviceId");
inline constexpr QLatin1String groupId("groupId");

inline constexpr QLatin1String fileType("fileType");
inline constexpr QLatin1String fileName("fileName");
inline constexpr QLatin1String fileUrl("fileUrl");
inline constexpr QLatin1String fileSize("fileSize");
inline constexpr QLatin1String filePath("filePath");           // the sender's own copy
inline constexpr QLatin1String localFilePath("localFilePath"); // a downloaded copy
inline constexpr QLatin1String isLocalSent("isLocalSent");
inline constexpr QLatin1String isTemporary("isTemporary");
inline constexpr QLatin1String isSharedText("isSharedText");
inline constexpr QLatin1String isRevoked("isRevoked"); // revoked from this device

inline constexpr QLatin1String uploadProgress("uploadProgress");
inline constexpr QLatin1String downloadProgress("downloadProgress");
inline constexpr QLatin1String transferSpeed("transferSpeed");
inline constexpr QLatin1String eta("eta");
inline constexpr QLatin1String downloadCompleted("downloadCompleted");
inline constexpr QLatin1String downloadFailed("downloadFailed");
inline constexpr QLatin1String failureReason("failureReason");

inline constexpr QLatin1String imageDisplayWidth("imageDisplayWidth");
inline constexpr QLatin1String imageDisplayHeight("imageDisplayHeight");
inline constexpr QLatin1String imageOriginalWidth("imageOriginalWidth");
inline constexpr QLatin1String imageOriginalHeight("imageOriginalHeight");

inline constexpr QLatin1String isMemory("isMemory");
inline constexpr QLatin1String isConvertedToMemory("isConvertedToMemory");
inline constexpr QLatin1String convertedToMemoryAt("convertedToMemoryAt");
inline constexpr QLatin1String memoryOrder("memoryOrder");
// A memory entry's id as the server flags it.
inline constexpr QLatin1String serverId("serverId");

// The server's own names: its text and time (kept on memory entries), the id
// its replies and events name a message by, and the synchronisation's
// conversation keys.
inline constexpr QLatin1String content("content");
inline constexpr QLatin1String createdAt("createdAt");
inline constexpr QLatin1String messageId("messageId");
inline constexpr QLatin1String type("type");
inline constexpr QLatin1String senderId("senderId");
inline constexpr QLatin1String recipientId("recipientId");

// Where events and replies carry messages: one record, or a list of them.
inline constexpr QLatin1String message("message");
inline constexpr QLatin1String messages("messages");

} // namespace MessageKey

// A realtime record {type, data, timestamp} and the keys of its payloads that
// are not a message's own.
namespace EventKey {

inline constexpr QLatin1String type("type");
inline constexpr QLatin1String data("data");
inline constexpr QLatin1String timestamp("timestamp");

inline constexpr QLatin1String allMemoryIds("allMemoryIds"); // of a memory status event

} // namespace EventKey

// A device or group record as the server sends it, the marks the client adds,
// this device's own description (DeviceInfo), and the records that hold them.
namespace DeviceKey {

inline constexpr QLatin1String id("id");
inline constexpr QLatin1String name("name");
inline constexpr QLatin1String deviceId("deviceId"); // a member's id beside `id`; DeviceInfo's own id
inline constexpr QLatin1String type("type");
inline constexpr QLatin1String platform("platform");
inline constexpr QLatin1String model("model");
inline constexpr QLatin1String language("language"); // of DeviceInfo
inline constexpr QLatin1String joinedAt("joinedAt");
inline constexpr QLatin1String lastActivity("lastActivity");
// The client's marks, and the realtime channel's own spelling of the flags.
inline constexpr QLatin1String isOnline("isOnline");
inline constexpr QLatin1String isCurrentDevice("isCurrentDevice");
inline constexpr QLatin1String isOnlineWire("is_online");
inline constexpr QLatin1String isLoggedOutWire("is_logged_out");
// A group member's own marks: this device, and "online" or not.
inline constexpr QLatin1String isMe("isMe");
inline constexpr QLatin1String status("status");

// A group: its members, their number and its creation time.
inline constexpr QLatin1String devices("devices");
inline constexpr QLatin1String deviceCount("deviceCount");
inline constexpr QLatin1String createdAt("createdAt");

// What holds them: the profile {device, groups}, a group reply or the
// joined-group event {group, device}, and the status events, which report
// on a group and list devices under `devices` or, for an update, under
// device_statuses.
inline constexpr QLatin1String device("device");
inline constexpr QLatin1String group("group");
inline constexpr QLatin1String groups("groups");
inline constexpr QLatin1String groupId("groupId");
inline constexpr QLatin1String deviceStatuses("device_statuses");

} // namespace DeviceKey

// The record by which a conversation is opened (ConversationRecord).
namespace ConversationKey {

inline constexpr QLatin1String id("id");     // a ConversationId
inline constexpr QLatin1String type("type"); // "group"
inline constexpr QLatin1String groupData("groupData");   // the group's record
inline constexpr QLatin1String deviceData("deviceData"); // the other device's record
inline constexpr QLatin1String title("title");
inline constexpr QLatin1String subtitle("subtitle");
inline constexpr QLatin1String avatar("avatar");
inline constexpr QLatin1String lastMessage("lastMessage");
inline constexpr QLatin1String lastTime("lastTime");
inline constexpr QLatin1String unreadCount("unreadCount");
inline constexpr QLatin1String isOnline("isOnline");

} // namespace ConversationKey

// The conversation filter (MessageFilterParams).
namespace FilterKey {

inline constexpr QLatin1String type("type"); // 0 all, 1 text, 2 image, 3 video, 4 document
inline constexpr QLatin1String searchKeyword("searchKeyword");

} // namespace FilterKey

// A service's outcome: {success, message}, {success, data} or {success, error}.
namespace ResultKey {

inline constexpr QLatin1String success("success");
inline constexpr QLatin1String message("message");
inline constexpr QLatin1String data("data");
inline constexpr QLatin1String error("error");

} // namespace ResultKey

// Readers of such records. A key that is absent and a key that holds null
// mean the same: no value.
namespace RecordField {

inline bool present(const QJsonValue &value)
{
    return !value.isNull() && !value.isUndefined();
}

inline bool present(const QJsonObject &record, QLatin1String key)
{
    return present(record.value(key));
}

// A JSON true; every other value, absent included, is false.
inline bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

inline bool isTrue(const QJsonObject &record, QLatin1String key)
{
    return isTrue(record.value(key));
}

// The first of the values that is present, else otherwise.
QJsonValue firstPresentOr(std::initializer_list<QJsonValue> values, const QJsonValue &otherwise);

// The record's `id` in ChatMessage::idText form; none for a missing, empty or
// non-text, non-number id.
std::optional<QString> idOf(const QJsonObject &record);

// A value as a message text shows it: a text as it is, a number in
// ChatMessage::idText form, a boolean as "true" or "false", anything else
// (null, absent, objects, lists) the empty text.
QString plainText(const QJsonValue &value);

// A value as QVariant writes it: a text as it is, a number in its shortest
// form (0.1 as "0.1", where plainText writes 17 significant digits; 1e16 as
// "1e+16"), a boolean as "true" or "false", anything else the empty text.
QString variantText(const QJsonValue &value);
// variantText of a value that is present; none for null or absent.
std::optional<QString> presentVariantText(const QJsonValue &value);

// JsonText::textForm of a value that is present (whole numbers below 2^53
// without fraction, other numbers to 17 significant digits, objects and lists
// as their JSON text); none for null or absent.
std::optional<QString> presentTextForm(const QJsonValue &value);

} // namespace RecordField
