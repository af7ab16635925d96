#include "chat/message_action.h"

#include <QJsonValue>

namespace MessageActionMenu {

bool hasNamedFile(const QJsonObject &message)
{
    const QJsonValue type = message.value(QLatin1String("fileType"));
    const QJsonValue name = message.value(QLatin1String("fileName"));
    if (type.isUndefined() || type.isNull() || name.isUndefined() || name.isNull())
        return false;
    return !(name.isString() ? name.toString() : name.toVariant().toString()).isEmpty();
}

bool hasText(const QJsonObject &message)
{
    const QJsonValue text = message.value(QLatin1String("text"));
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
