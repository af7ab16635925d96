#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "screens/groups/group_actions.h"

// The groups' state holder as the screens see it, scripted: every call is
// recorded ("join:CODE", "leave:g1", ...), answers come from the fields, and
// each answer may wait first (scaled by the time scale).
struct FakeGroups
{
    QStringList calls;
    bool result = true;
    std::optional<QString> error;
    std::optional<QJsonObject> details;
    std::optional<QJsonArray> members;
    std::chrono::milliseconds delay{0};
    // An answer still waiting when the fake goes out of scope (the test is
    // over) must not touch it: it answers false and none, as a gone provider.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    GroupActions actions();
};

QJsonObject member(const QString &id, const QString &name, std::optional<bool> isMe = std::nullopt,
                   const QString &status = QString());
