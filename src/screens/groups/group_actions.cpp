#include "screens/groups/group_actions.h"

#include <QPointer>

#include "providers/group_provider.h"

namespace {

using Lookup = std::function<GroupProvider *()>;

// Each step is a coroutine of its own taking the look-up by value, so that
// nothing it needs lives in the std::function that started it.
QCoro::Task<bool> join(Lookup provider, QString code)
{
    GroupProvider *p = provider();
    if (!p)
        co_return false;
    co_return co_await p->joinGroup(code);
}

QCoro::Task<bool> leave(Lookup provider, QString groupId)
{
    GroupProvider *p = provider();
    if (!p)
        co_return false;
    co_return co_await p->leaveGroup(groupId);
}

QCoro::Task<bool> remove(Lookup provider, QString groupId, QString deviceId)
{
    GroupProvider *p = provider();
    if (!p)
        co_return false;
    co_return co_await p->removeDevice(groupId, deviceId);
}

QCoro::Task<bool> renameDevice(Lookup provider, QString name)
{
    GroupProvider *p = provider();
    if (!p)
        co_return false;
    co_return co_await p->renameDevice(name);
}

QCoro::Task<bool> renameGroup(Lookup provider, QString groupId, QString name)
{
    GroupProvider *p = provider();
    if (!p)
        co_return false;
    co_return co_await p->renameGroup(groupId, name);
}

QCoro::Task<std::optional<QJsonArray>> members(Lookup provider, QString groupId)
{
    GroupProvider *p = provider();
    if (!p)
        co_return std::nullopt;
    co_return co_await p->getGroupMembers(groupId);
}

QCoro::Task<std::optional<QJsonObject>> details(Lookup provider, QString groupId)
{
    GroupProvider *p = provider();
    if (!p)
        co_return std::nullopt;
    co_return co_await p->getGroupDetails(groupId);
}

GroupActions bind(Lookup provider)
{
    GroupActions a;
    a.joinGroup = [provider](QString code) { return join(provider, std::move(code)); };
    a.leaveGroup = [provider](QString id) { return leave(provider, std::move(id)); };
    a.removeDevice = [provider](QString id, QString device) { return remove(provider, std::move(id), std::move(device)); };
    a.renameDevice = [provider](QString name) { return renameDevice(provider, std::move(name)); };
    a.renameGroup = [provider](QString id, QString name) { return renameGroup(provider, std::move(id), std::move(name)); };
    a.getGroupMembers = [provider](QString id) { return members(provider, std::move(id)); };
    a.getGroupDetails = [provider](QString id) { return details(provider, std::move(id)); };
    a.errorMessage = [provider]() -> std::optional<QString> {
        GroupProvider *p = provider();
        return p ? p->errorMessage() : std::nullopt;
    };
    return a;
}

} // namespace

GroupActions GroupActions::of(GroupProvider *provider)
{
    QPointer<GroupProvider> held(provider);
    return bind([held]() -> GroupProvider * { return held; });
}
