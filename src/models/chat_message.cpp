#include "models/chat_message.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <limits>
#include <vector>

#include "platform/preferences_store.h"
#include "utils/time_utils.h"

namespace {

bool present(const QJsonObject &record, QLatin1String key)
{
    const QJsonValue v = record.value(key);
    return !v.isNull() && !v.isUndefined();
}

QString nowUtcIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Texts as they are; other values the way a message text would show them.
QString plainText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (auto id = ChatMessage::idText(value))
        return *id;
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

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

std::optional<QString> ChatMessage::idText(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    if (value.isDouble()) {
        const qint64 whole = value.toInteger(0);
        if (whole != 0 || value.toDouble() == 0.0)
            return QString::number(whole);
        return QString::number(value.toDouble(), 'g', 17);
    }
    return std::nullopt;
}

std::optional<QString> ChatMessage::serverDeviceIdOf(const PreferencesStore &prefs)
{
    const auto stored = prefs.getString(QStringLiteral("server_device_data"));
    if (!stored)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue id = doc.object().value(QLatin1String("id"));
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

QString ChatMessage::fileTypeOf(const QString &fileName)
{
    static const QSet<QString> images = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                         QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("webp")};
    static const QSet<QString> videos = {QStringLiteral("mp4"), QStringLiteral("avi"), QStringLiteral("mov"),
                                         QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("webm")};
    static const QSet<QString> documents = {QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("docx"),
                                            QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("ppt"),
                                            QStringLiteral("pptx"), QStringLiteral("txt")};
    static const QSet<QString> audio = {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("flac"),
                                        QStringLiteral("aac"), QStringLiteral("m4a")};
    if (fileName.isEmpty())
        return QStringLiteral("other");
    const QString ext = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (images.contains(ext))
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
    const auto id = idText(record.value(QLatin1String("id")));
    if (!id)
        return std::nullopt;

    QJsonObject m;
    m.insert(QLatin1String("id"), *id);

    if (present(record, QLatin1String("content")))
        m.insert(QLatin1String("text"), plainText(record.value(QLatin1String("content"))));
    else if (present(record, QLatin1String("text")))
        m.insert(QLatin1String("text"), plainText(record.value(QLatin1String("text"))));
    else
        m.insert(QLatin1String("text"), QString());

    const bool namesFile = present(record, QLatin1String("fileName"));
    if (namesFile || (!options.fileTypeOnlyWithName && present(record, QLatin1String("fileUrl"))))
        m.insert(QLatin1String("fileType"), fileTypeOf(record.value(QLatin1String("fileName")).toString()));
    for (const QLatin1String key : {QLatin1String("fileName"), QLatin1String("fileUrl"), QLatin1String("fileSize")}) {
        if (present(record, key))
            m.insert(key, record.value(key));
    }
    for (const QLatin1String key : {QLatin1String("groupId"), QLatin1String("targetDeviceId")}) {
        if (const auto value = idText(record.value(key)))
            m.insert(key, *value);
    }

    if (present(record, QLatin1String("createdAt")))
        m.insert(QLatin1String("timestamp"), normalizeTimestamp(plainText(record.value(QLatin1String("createdAt")))));
    else if (present(record, QLatin1String("timestamp")))
        m.insert(QLatin1String("timestamp"), normalizeTimestamp(plainText(record.value(QLatin1String("timestamp")))));
    else
        m.insert(QLatin1String("timestamp"), nowUtcIso());

    const auto source = idText(record.value(QLatin1String("sourceDeviceId")));
    if (source)
        m.insert(QLatin1String("sourceDeviceId"), *source);
    m.insert(QLatin1String("isMe"), !options.neverMine && myServerDeviceId.has_value() && source == myServerDeviceId);

    const QString status = options.forceSentStatus ? QString() : record.value(QLatin1String("status")).toString();
    m.insert(QLatin1String("status"), status.isEmpty() ? QStringLiteral("sent") : status);

    if (memoryEntry) {
        m.insert(QLatin1String("isMemory"), true);
        m.insert(QLatin1String("isConvertedToMemory"), true);
        m.insert(QLatin1String("convertedToMemoryAt"), present(record, QLatin1String("convertedToMemoryAt"))
                                                           ? record.value(QLatin1String("convertedToMemoryAt"))
                                                           : QJsonValue(TimeUtils::nowLocalIso()));
        if (present(record, QLatin1String("memoryOrder")))
            m.insert(QLatin1String("memoryOrder"), record.value(QLatin1String("memoryOrder")));
        // The memory space reads these of its records: the server's own text
        // and time, and the id under which the server flags the message.
        for (const QLatin1String key : {QLatin1String("content"), QLatin1String("createdAt")}) {
            if (present(record, key))
                m.insert(key, record.value(key));
        }
        m.insert(QLatin1String("serverId"), *id);
    }
    return m;
}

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
    qint64 previous = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (const auto instant = instantOf(messages.at(i).value(QLatin1String("timestamp"))))
            previous = *instant;
        keys.push_back({previous, i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) { return a.instant < b.instant; });
    QList<QJsonObject> sorted;
    sorted.reserve(messages.size());
    for (const Keyed &k : keys)
        sorted.append(std::move(messages[k.index]));
    messages = std::move(sorted);
}
