#pragma once

#include <QJsonObject>
#include <QList>

// What can be done to one message. The indices are the dispatch's; the menu
// offers all but favorite, unfavorite and saveToLocal.
enum class MessageAction {
    copy = 0,
    revoke = 1,
    delete_ = 2,
    forward = 3,
    favorite = 4,
    unfavorite = 5,
    multiSelect = 6,
    saveToLocal = 7,
    shareToSystem = 8,
    openFileLocation = 9,
};

namespace MessageActionMenu {

// fileType present and a non-empty fileName.
bool hasNamedFile(const QJsonObject &message);
bool hasText(const QJsonObject &message);
// This device's own message as the server has it, not revoked yet.
bool canRevoke(const QJsonObject &message);
// The menu's entries for the message, in their order.
QList<MessageAction> entriesFor(const QJsonObject &message);

} // namespace MessageActionMenu
