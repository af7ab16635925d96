#include "providers/group_provider.h"

GroupProvider::GroupProvider(QObject *parent) : QObject(parent) {}

int GroupProvider::totalDevicesCount() const
{
    if (!m_currentGroup)
        return 0;
    const QJsonValue devices = m_currentGroup->value(QStringLiteral("devices"));
    return devices.isArray() ? static_cast<int>(devices.toArray().size()) : 0;
}

QCoro::Task<> GroupProvider::initialize()
{
    // Loading the groups and restoring the current one need the group service.
    co_return;
}

void GroupProvider::dispose() {}
