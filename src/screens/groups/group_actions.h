#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

class GroupProvider;

// What the group, join and scan screens ask of the groups' state holder:
// bound to a GroupProvider, or to a test's own steps.
struct GroupActions
{
    std::function<QCoro::Task<bool>(QString code)> joinGroup;
    std::function<QCoro::Task<bool>(QString groupId)> leaveGroup;
    std::function<QCoro::Task<bool>(QString groupId, QString deviceId)> removeDevice;
    std::function<QCoro::Task<bool>(QString newName)> renameDevice;
    std::function<QCoro::Task<bool>(QString groupId, QString newName)> renameGroup;
    std::function<QCoro::Task<std::optional<QJsonArray>>(QString groupId)> getGroupMembers;
    std::function<QCoro::Task<std::optional<QJsonObject>>(QString groupId)> getGroupDetails;
    std::function<std::optional<QString>()> errorMessage;

    // The provider; a provider that is null or gone answers false and none.
    static GroupActions of(GroupProvider *provider);
};
