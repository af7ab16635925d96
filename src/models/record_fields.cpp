/*
 * Reads loosely typed JSON fields and turns them into values or text. The text readers differ
 * mainly in how they write numbers and in whether absence gives an empty text or none.
 */
#include "models/record_fields.h"

#include "models/chat_message.h"
#include "utils/json_text.h"

namespace RecordField {

QJsonValue firstPresentOr(std::initializer_list<QJsonValue> values, const QJsonValue &otherwise)
{
    // Only null and undefined are skipped; false, 0 and an empty text count as present and are
    // returned.
    for (const QJsonValue &value : values) {
        if (present(value))
            return value;
    }
    return otherwise;
}

std::optional<QString> idOf(const QJsonObject &record)
{
    return ChatMessage::idText(record.value(MessageKey::id));
}

QString plainText(const QJsonValue &value)
{
    // Texts are taken first because idText gives none for an empty one.
    if (value.isString())
        return value.toString();
    if (auto id = ChatMessage::idText(value))
        return *id;
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

QString variantText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (!present(value))
        return QString();
    return value.toVariant().toString();
}

std::optional<QString> presentVariantText(const QJsonValue &value)
{
    if (!present(value))
        return std::nullopt;
    // An empty text that is present stays an empty text, distinct from none.
    return variantText(value);
}

std::optional<QString> presentTextForm(const QJsonValue &value)
{
    if (!present(value))
        return std::nullopt;
    return JsonText::textForm(value);
}

} // namespace RecordField
