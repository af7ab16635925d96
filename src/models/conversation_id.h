#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The text that names one conversation: "group_" + group id, or "private_" +
// the two device ids in ascending order, so that both devices name it alike.
class ConversationId
{
public:
    ConversationId() = delete;

    static QString forGroup(const QString &groupId);
    static QString forDevices(const QString &deviceA, const QString &deviceB);
    // Nothing when the record names no group and lacks a sender or recipient.
    static std::optional<QString> ofServerRecord(const QJsonObject &record);
};
