#include "services/group_switch_sync_service.h"

#include <QCoreApplication>

GroupSwitchSyncService::GroupSwitchSyncService(QObject *parent) : QObject(parent) {}

GroupSwitchSyncService &GroupSwitchSyncService::instance()
{
    static auto *single = new GroupSwitchSyncService(QCoreApplication::instance());
    return *single;
}
