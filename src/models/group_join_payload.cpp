/*
 * Reads group join codes that were typed or scanned. Typed codes are normalised and get a verdict,
 * while scanned text is first tried as a JSON invitation and then as a bare code.
 */
#include "models/group_join_payload.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "models/record_fields.h"

namespace GroupJoinPayload {

TypedCode checkTypedCode(const QString &typed)
{
    // Length is measured after trimming and upper-casing, both limits included: " ab12 " becomes
    // "AB12" and is accepted.
    const QString code = typed.trimmed().toUpper();
    if (code.isEmpty())
        return {TypedCode::Verdict::empty, code};
    if (code.size() < kTypedMinLength || code.size() > kTypedMaxLength)
        return {TypedCode::Verdict::wrongLength, code};
    return {TypedCode::Verdict::accepted, code};
}

std::optional<QString> scannedJoinCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    // Text that parses as an object is judged only as an invitation. {"a":12} is 8 characters
    // long, yet it is refused for its type and not taken as a bare code.
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject invitation = doc.object();
        if (invitation.value(QLatin1String("type")).toString() != QLatin1String(kType))
            return std::nullopt;
        // A joinCode sent as a number is accepted too: 12345678 becomes "12345678".
        const std::optional<QString> code = RecordField::presentTextForm(invitation.value(QLatin1String("joinCode")));
        if (!code || code->size() != kJoinCodeLength)
            return std::nullopt;
        return code;
    }
    if (trimmed.size() == kJoinCodeLength)
        return trimmed;
    return std::nullopt;
}

} // namespace GroupJoinPayload
