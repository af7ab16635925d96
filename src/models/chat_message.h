#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

class PreferencesStore;

// A message as the application keeps it is a plain QJsonObject; these are the
// operations on such records. Every record that comes from the server becomes
// one through fromServerRecord, so every stored list has the same form.
class ChatMessage
{
public:
    ChatMessage() = delete;

    // What changes between the conversions of server records.
    struct ConversionOptions {
        // Made from the own id, so that fromServerRecord(record, {}) still
        // means "no own id". isMe: the record's sourceDeviceId equals it.
        explicit ConversionOptions(std::optional<QString> ownId) : myServerDeviceId(std::move(ownId)) {}
        std::optional<QString> myServerDeviceId;
        // isMe false whatever the source (history pages).
        bool neverMine = false;
        // status "sent" whatever the record says.
        bool forceSentStatus = false;
        // fileType only when the record names a file, not for a bare fileUrl.
        bool fileTypeOnlyWithName = false;
        // A record of the memory list: the memory keys are set.
        bool memoryEntry = false;
    };

    static std::optional<QJsonObject> fromServerRecord(const QJsonObject &record, const ConversionOptions &options);
    // Nothing when the record has no id (callers skip it). myServerDeviceId
    // decides isMe; memoryEntry marks records taken from the memory list.
    static std::optional<QJsonObject> fromServerRecord(const QJsonObject &record,
                                                       const std::optional<QString> &myServerDeviceId,
                                                       bool memoryEntry = false);

    // The `id` of the record stored under "server_device_data", when that is
    // a JSON object with a text id.
    static std::optional<QString> serverDeviceIdOf(const PreferencesStore &prefs);

    // A message's fileUrl as downloads and caches key it: one beginning "/api/"
    // gets the server's origin in front, any other stays as it is.
    static QString absoluteFileUrl(const QString &serverBaseUrl, const QString &fileUrl);

    // "image", "video", "document", "audio" or "other", by the last extension.
    static QString fileTypeOf(const QString &fileName);

    // A server time as UTC ISO-8601 with milliseconds and "Z"; a time without
    // zone is UTC; an unreadable one gives the current time.
    static QString normalizeTimestamp(const QString &text);

    // An id in text form: texts as they are, integral numbers without ".0".
    static std::optional<QString> idText(const QJsonValue &value);

    // Ascending by the instant of `timestamp`, stable. A record whose time
    // cannot be read stays right after the record it followed.
    static void sortByTimestamp(QList<QJsonObject> &messages);
};
