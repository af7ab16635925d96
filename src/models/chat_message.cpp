/*
 * Turns server message records into the message objects the application keeps, and puts lists of
 * them in time order. Conversion starts from the id, without which there is no message, and then
 * builds a new object key by key, so server keys that are not named here do not carry over. Ids
 * pass through idText and times through normalizeTimestamp, which gives later comparisons one text
 * form. The remaining functions read this device's own id from the preferences, complete file
 * addresses and classify files by extension.
 */
#include "models/chat_message.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <limits>
#include <vector>

#include "models/record_fields.h"
#include "platform/file_names.h"
#include "platform/image_types.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "utils/time_utils.h"

namespace {

// Has the form normalizeTimestamp gives a time it could read, so fallback times and server times
// look alike.
QString nowUtcIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Milliseconds since the epoch compare correctly whatever zone each text was written in. A value
// that is no text, or a text that cannot be parsed, gives none.
std::optional<qint64> instantOf(const QJsonValue &timestamp)
{
    if (!timestamp.isString())
        return std::nullopt;
    const auto parsed = TimeUtils::parseToLocal(timestamp.toString());
    if (!parsed)
        return std::nullopt;
    return parsed->toMSecsSinceEpoch();
}

} // namespace

// Ids may arrive as text or as number, and this gives both one form, so 42 and "42" compare equal
// afterwards. An empty text counts as no id, as do booleans, null, objects and lists.
std::optional<QString> ChatMessage::idText(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    if (value.isDouble()) {
        // toInteger gives its default 0 for a number that is not exactly an integer, so 0 alone is
        // ambiguous and the second test settles it. For 1.5, whole is 0 but the double is not, so
        // the text is "1.5"; a real 0 gives "0".
        const qint64 whole = value.toInteger(0);
        if (whole != 0 || value.toDouble() == 0.0)
            return QString::number(whole);
        return QString::number(value.toDouble(), 'g', 17);
    }
    return std::nullopt;
}

// Only a text id is accepted here; a numeric one gives none, unlike in idText.
std::optional<QString> ChatMessage::serverDeviceIdOf(const PreferencesStore &prefs)
{
    const auto stored = prefs.getString(PreferenceKey::serverDeviceData);
    if (!stored)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue id = doc.object().value(DeviceKey::id);
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

QString ChatMessage::absoluteFileUrl(const QString &serverBaseUrl, const QString &fileUrl)
{
    return fileUrl.startsWith(QLatin1String("/api/")) ? serverBaseUrl + fileUrl : fileUrl;
}

QString ChatMessage::fileTypeOf(const QString &fileName)
{
    static const QSet<QString> videos = {QStringLiteral("mp4"), QStringLiteral("avi"), QStringLiteral("mov"),
                                         QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("webm")};
    static const QSet<QString> documents = {QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("docx"),
                                            QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("ppt"),
                                            QStringLiteral("pptx"), QStringLiteral("txt")};
    static const QSet<QString> audio = {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("flac"),
                                        QStringLiteral("aac"), QStringLiteral("m4a")};
    if (fileName.isEmpty())
        return QStringLiteral("other");
    // Without a dot lastIndexOf gives -1, so mid(0) takes the whole name: "README" becomes
    // "readme" and ends as "other", while a file called just "mp4" counts as a video. "a.b.PDF"
    // gives "pdf".
    const QString ext = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (ImageTypes::pictureTypes().contains(ext))
        return QStringLiteral("image");
    if (videos.contains(ext))
        return QStringLiteral("video");
    if (documents.contains(ext))
        return QStringLiteral("document");
    if (audio.contains(ext))
        return QStringLiteral("audio");
    return QStringLiteral("other");
}

QString ChatMessage::normalizeTimestamp(const QString &text)
{
    const auto parsed = TimeUtils::parseToLocal(text);
    if (!parsed)
        return nowUtcIso();
    return parsed->toUTC().toString(Qt::ISODateWithMs);
}

// The short form for callers that need only the own id and the memory flag; the other options keep
// their defaults.
std::optional<QJsonObject> ChatMessage::fromServerRecord(const QJsonObject &record,
                                                         const std::optional<QString> &myServerDeviceId,
                                                         bool memoryEntry)
{
    ConversionOptions options(myServerDeviceId);
    options.memoryEntry = memoryEntry;
    return fromServerRecord(record, options);
}

std::optional<QJsonObject> ChatMessage::fromServerRecord(const QJsonObject &record, const ConversionOptions &options)
{
    const std::optional<QString> &myServerDeviceId = options.myServerDeviceId;
    const bool memoryEntry = options.memoryEntry;
    const auto id = RecordField::idOf(record);
    if (!id)
        return std::nullopt;

    QJsonObject m;
    m.insert(MessageKey::id, *id);

    // content wins over text as soon as it is present, even when it is an empty text. The text key
    // is set in every case, so readers need not test for it.
    if (RecordField::present(record, MessageKey::content))
        m.insert(MessageKey::text, RecordField::plainText(record.value(MessageKey::content)));
    else if (RecordField::present(record, MessageKey::text))
        m.insert(MessageKey::text, RecordField::plainText(record.value(MessageKey::text)));
    else
        m.insert(MessageKey::text, QString());

    const bool namesFile = RecordField::present(record, MessageKey::fileName);
    // With a bare fileUrl the name reads as empty and the type becomes "other", unless the options
    // ask for a name.
    if (namesFile || (!options.fileTypeOnlyWithName && RecordField::present(record, MessageKey::fileUrl)))
        m.insert(MessageKey::fileType, fileTypeOf(record.value(MessageKey::fileName).toString()));
    // Values are copied as they came, so fileSize keeps its JSON type; null fields are left out.
    for (const QLatin1String key : {MessageKey::fileName, MessageKey::fileUrl, MessageKey::fileSize}) {
        if (RecordField::present(record, key))
            m.insert(key, record.value(key));
    }
    // The test for text matters because toString would turn a name of another type into an empty
    // one.
    if (m.value(MessageKey::fileName).isString())
        m.insert(MessageKey::fileName, FileNames::withoutBidiControls(m.value(MessageKey::fileName).toString()));
    // Stored as text, so a numeric groupId 7 becomes "7"; an empty id leaves the key out.
    for (const QLatin1String key : {MessageKey::groupId, MessageKey::targetDeviceId}) {
        if (const auto value = idText(record.value(key)))
            m.insert(key, *value);
    }

    // A createdAt that is present but unreadable gives the current time; it does not fall back to
    // the record's timestamp.
    if (RecordField::present(record, MessageKey::createdAt))
        m.insert(MessageKey::timestamp,
                 normalizeTimestamp(RecordField::plainText(record.value(MessageKey::createdAt))));
    else if (RecordField::present(record, MessageKey::timestamp))
        m.insert(MessageKey::timestamp,
                 normalizeTimestamp(RecordField::plainText(record.value(MessageKey::timestamp))));
    else
        m.insert(MessageKey::timestamp, nowUtcIso());

    const auto source = idText(record.value(MessageKey::sourceDeviceId));
    if (source)
        m.insert(MessageKey::sourceDeviceId, *source);
    // Two empty optionals compare equal, so without the has_value test a record lacking a source
    // would count as mine whenever the own id is unknown.
    m.insert(MessageKey::isMe, !options.neverMine && myServerDeviceId.has_value() && source == myServerDeviceId);

    // A missing, empty or non-text status reads as the empty text, the same value forceSentStatus
    // produces, so all of these end as "sent".
    const QString status = options.forceSentStatus ? QString() : record.value(MessageKey::status).toString();
    m.insert(MessageKey::status, status.isEmpty() ? QStringLiteral("sent") : status);

    if (memoryEntry) {
        m.insert(MessageKey::isMemory, true);
        m.insert(MessageKey::isConvertedToMemory, true);
        // The server's conversion time is kept unchanged when present; only the substitute is
        // written as local time.
        m.insert(MessageKey::convertedToMemoryAt, RecordField::present(record, MessageKey::convertedToMemoryAt)
                                                      ? record.value(MessageKey::convertedToMemoryAt)
                                                      : QJsonValue(TimeUtils::nowLocalIso()));
        if (RecordField::present(record, MessageKey::memoryOrder))
            m.insert(MessageKey::memoryOrder, record.value(MessageKey::memoryOrder));
        // The memory space reads these of its records: the server's own text
        // and time, and the id under which the server flags the message.
        for (const QLatin1String key : {MessageKey::content, MessageKey::createdAt}) {
            if (RecordField::present(record, key))
                m.insert(key, record.value(key));
        }
        m.insert(MessageKey::serverId, *id);
    }
    return m;
}

// Sorts small keys rather than the objects, then moves each object once into its new place. With
// the times 5, unreadable, 3 the keys are 5, 5, 3, and the result is 3, 5, unreadable.
void ChatMessage::sortByTimestamp(QList<QJsonObject> &messages)
{
    // "Unreadable compares equal to everything" is no strict weak ordering;
    // giving such a record its predecessor's instant is one, and keeps it in place.
    struct Keyed {
        qint64 instant;
        qsizetype index;
    };
    std::vector<Keyed> keys;
    keys.reserve(static_cast<size_t>(messages.size()));
    // Unreadable records at the head of the list have no predecessor; the lowest possible instant
    // keeps them in front.
    qint64 previous = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (const auto instant = instantOf(messages.at(i).value(MessageKey::timestamp)))
            previous = *instant;
        keys.push_back({previous, i});
    }
    // Stability is needed because an unreadable record shares its predecessor's key, and only the
    // original order keeps it behind that record.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) { return a.instant < b.instant; });
    QList<QJsonObject> sorted;
    sorted.reserve(messages.size());
    // Each index occurs exactly once in keys, so no object is read after being moved from. The
    // emptied list is replaced right afterwards.
    for (const Keyed &k : keys)
        sorted.append(std::move(messages[k.index]));
    messages = std::move(sorted);
}
