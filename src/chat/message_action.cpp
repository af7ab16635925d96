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

QList<MessageAction> entriesFor(const QJsonObject &message)
{
    QList<MessageAction> entries;
    if (hasText(message))
        entries.append(MessageAction::copy);
    if (hasNamedFile(message) || hasText(message))
        entries.append(MessageAction::shareToSystem);
    if (hasNamedFile(message))
        entries.append(MessageAction::openFileLocation);
    entries.append(MessageAction::multiSelect);
    entries.append(MessageAction::delete_);
    return entries;
}

} // namespace MessageActionMenu
