#pragma once

#include <QJsonObject>

// The record by which the messages tab opens a conversation: `id`, `type`,
// `groupData` and the display keys.
using ConversationRecord = QJsonObject;
