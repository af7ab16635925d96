#include "screens/groups/group_actions.h"

#include <QPointer>
#include <utility>

#include "providers/group_provider.h"

namespace {

using Held = QPointer<GroupProvider>;

// Each step is a coroutine of its own taking the provider by value, so that
// nothing it needs lives in the std::function that started it. A provider
// that is gone answers false or nothing.
template <auto Step, class... Args>
using StepTask = decltype((std::declval<GroupProvider &>().*Step)(std::declval<Args>()...));

template <auto Step, class... Args>
StepTask<Step, Args...> ask(Held provider, Args... args)
{
    GroupProvider *p = provider;
    if (!p)
        co_return typename StepTask<Step, Args...>::value_type{};
    co_return co_await (p->*Step)(std::move(args)...);
}

GroupActions bind(Held provider)
{
    GroupActions a;
    a.joinGroup = [provider](QString code) { return ask<&GroupProvider::joinGroup>(provider, std::move(code)); };
    a.leaveGroup = [provider](QString id) { return ask<&GroupProvider::leaveGroup>(provider, std::move(id)); };
    a.removeDevice = [provider](QString id, QString device) {
        return ask<&GroupProvider::removeDevice>(provider, std::move(id), std::move(device));
    };
    a.renameDevice = [provider](QString name) { return ask<&GroupProvider::renameDevice>(provider, std::move(name)); };
    a.renameGroup = [provider](QString id, QString name) {
        return ask<&GroupProvider::renameGroup>(provider, std::move(id), std::move(name));
    };
    a.getGroupMembers = [provider](QString id) { return ask<&GroupProvider::getGroupMembers>(provider, std::move(id)); };
    a.getGroupDetails = [provider](QString id) { return ask<&GroupProvider::getGroupDetails>(provider, std::move(id)); };
    a.errorMessage = [provider]() -> std::optional<QString> {
        return provider ? provider->errorMessage() : std::nullopt;
    };
    return a;
}

} // namespace

GroupActions GroupActions::of(GroupProvider *provider)
{
    return bind(Held(provider));
}
