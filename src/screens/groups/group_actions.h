#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

class GroupProvider;
class QWidget;

// What the group, join and scan screens ask of the groups' state holder.
// Bound to a GroupProvider by default; tests bind their own steps.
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

    bool isBound() const { return static_cast<bool>(joinGroup); }

    // The provider; a provider that is gone answers false and none.
    static GroupActions of(GroupProvider *provider);
    // The GroupProvider of the widget's root objects, looked up at each call,
    // so a page made before it is pushed finds it once it is shown.
    static GroupActions ofRoots(const QWidget *widget);
};
