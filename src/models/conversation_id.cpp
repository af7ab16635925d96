/*
 * Builds the text that identifies a conversation, from known ids or from a server record, whose
 * ids are first brought to text form so that numeric and textual ids give the same name.
 */
#include "models/conversation_id.h"

#include "models/chat_message.h"
#include "models/record_fields.h"

QString ConversationId::forGroup(const QString &groupId)
{
    return QStringLiteral("group_") + groupId;
}

QString ConversationId::forDevices(const QString &deviceA, const QString &deviceB)
{
    // QString compares by UTF-16 code units, which is the order both sides use.
    const bool aFirst = deviceA < deviceB;
    // The order is that of text, not of numbers: "9" and "10" give "private_10_9" whichever comes
    // first.
    return QStringLiteral("private_") + (aFirst ? deviceA : deviceB) + QLatin1Char('_') + (aFirst ? deviceB : deviceA);
}

std::optional<QString> ConversationId::ofServerRecord(const QJsonObject &record)
{
    const auto groupId = ChatMessage::idText(record.value(MessageKey::groupId));
    // Either sign makes it a group record. One typed "group" without a usable group id gives none
    // and never falls through to the device pair.
    if (record.value(MessageKey::type).toString() == QLatin1String("group") || groupId) {
        if (!groupId)
            return std::nullopt;
        return forGroup(*groupId);
    }
    const auto sender = ChatMessage::idText(record.value(MessageKey::senderId));
    const auto recipient = ChatMessage::idText(record.value(MessageKey::recipientId));
    if (!sender || !recipient)
        return std::nullopt;
    return forDevices(*sender, *recipient);
}
