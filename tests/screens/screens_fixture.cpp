/*
 * Scripts the group calls that screens make. actions() hands out callbacks bound to one
 * FakeGroups; the asynchronous ones record their call at once, wait for the fake's delay and then
 * read the answer from its fields. A field changed during the wait therefore shows in that answer.
 * member() builds the JSON for one device, ready to go into the fake's members.
 */
#include "screens_fixture.h"

#include "utils/time_scale.h"

namespace {

QCoro::Task<bool> answer(FakeGroups *fake, QString call)
{
    // Taken before the wait, because afterwards fake may point to a destroyed object; only this
    // local copy can tell.
    const std::weak_ptr<bool> alive = fake->alive;
    fake->calls << call;
    co_await TimeScale::sleep(fake->delay);
    if (alive.expired())
        co_return false;
    co_return fake->result;
}

QCoro::Task<std::optional<QJsonArray>> answerMembers(FakeGroups *fake, QString id)
{
    const std::weak_ptr<bool> alive = fake->alive;
    fake->calls << QStringLiteral("members:") + id;
    co_await TimeScale::sleep(fake->delay);
    if (alive.expired())
        co_return std::nullopt;
    // A copy: co_return of an lvalue moves from it.
    std::optional<QJsonArray> copy = fake->members;
    co_return copy;
}

QCoro::Task<std::optional<QJsonObject>> answerDetails(FakeGroups *fake, QString id)
{
    const std::weak_ptr<bool> alive = fake->alive;
    fake->calls << QStringLiteral("details:") + id;
    co_await TimeScale::sleep(fake->delay);
    if (alive.expired())
        co_return std::nullopt;
    std::optional<QJsonObject> copy = fake->details;
    co_return copy;
}

} // namespace

// The callbacks capture this, so none may be called once the fake is gone; alive covers only
// answers already waiting.
GroupActions FakeGroups::actions()
{
    GroupActions a;
    a.joinGroup = [this](QString code) { return answer(this, QStringLiteral("join:") + code); };
    a.leaveGroup = [this](QString id) { return answer(this, QStringLiteral("leave:") + id); };
    a.removeDevice = [this](QString id, QString device) {
        return answer(this, QStringLiteral("remove:") + id + QLatin1Char(':') + device);
    };
    a.renameDevice = [this](QString name) { return answer(this, QStringLiteral("renameDevice:") + name); };
    a.renameGroup = [this](QString id, QString name) {
        return answer(this, QStringLiteral("renameGroup:") + id + QLatin1Char(':') + name);
    };
    a.getGroupMembers = [this](QString id) { return answerMembers(this, id); };
    a.getGroupDetails = [this](QString id) { return answerDetails(this, id); };
    a.errorMessage = [this] { return error; };
    return a;
}

QJsonObject member(const QString &id, const QString &name, std::optional<bool> isMe, const QString &status)
{
    QJsonObject m{{"id", id}, {"deviceId", QStringLiteral("local-") + id}, {"name", name}, {"type", "desktop"},
                  {"platform", "Linux"}, {"model", "PC"}, {"joinedAt", "2024-03-01T08:00:00.000Z"}};
    // Without a value the key stays out, which a reader can tell apart from false.
    if (isMe)
        m.insert(QStringLiteral("isMe"), *isMe);
    if (!status.isEmpty())
        m.insert(QStringLiteral("status"), status);
    return m;
}
