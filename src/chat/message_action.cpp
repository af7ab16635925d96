/*
 * Decides from a message's record alone which actions its menu offers. entriesFor asks the three
 * predicates and appends in a fixed order, which is the order of the returned list.
 */
#include "chat/message_action.h"

#include <QJsonValue>

#include "models/record_fields.h"

namespace MessageActionMenu {

bool hasNamedFile(const QJsonObject &message)
{
    const QJsonValue type = message.value(MessageKey::fileType);
    const QJsonValue name = message.value(MessageKey::fileName);
    if (!RecordField::present(type) || !RecordField::present(name))
        return false;
    return !RecordField::variantText(name).isEmpty();
}

bool hasText(const QJsonObject &message)
{
    const QJsonValue text = message.value(MessageKey::text);
    return text.isString() && !text.toString().isEmpty();
}

// A missing status reads as an empty text here and so rules out revoking, unlike in
// FilePreviewChoice, where it defaults to "sent".
bool canRevoke(const QJsonObject &message)
{
    if (!RecordField::isTrue(message, MessageKey::isMe) || RecordField::isTrue(message, MessageKey::isRevoked))
        return false;
    // Only a reply from the server makes a record "sent" (or later "read"),
    // and gives it the server's id.
    const QString status = message.value(MessageKey::status).toString();
    return (status == QLatin1String("sent") || status == QLatin1String("read")) && RecordField::idOf(message);
}

// One's own sent text with an id and no file gives copy, forward, shareToSystem, multiSelect,
// revoke, delete_. The list is never empty, since multiSelect and delete_ depend on nothing.
QList<MessageAction> entriesFor(const QJsonObject &message)
{
    QList<MessageAction> entries;
    if (hasText(message))
        entries.append(MessageAction::copy);
    if (hasNamedFile(message) || hasText(message)) {
        entries.append(MessageAction::forward);
        entries.append(MessageAction::shareToSystem);
    }
    if (hasNamedFile(message))
        entries.append(MessageAction::openFileLocation);
    entries.append(MessageAction::multiSelect);
    if (canRevoke(message))
        entries.append(MessageAction::revoke);
    entries.append(MessageAction::delete_);
    return entries;
}

} // namespace MessageActionMenu
