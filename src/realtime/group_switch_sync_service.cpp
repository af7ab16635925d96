#include "realtime/group_switch_sync_service.h"

#include <QCoreApplication>

#include "realtime/enhanced_sync_manager.h"

GroupSwitchSyncService::GroupSwitchSyncService(QObject *parent) : QObject(parent)
{
    // It stands beside the sync manager at the root; its being there brings
    // the manager into being as well.
    EnhancedSyncManager::instance();
}

GroupSwitchSyncService &GroupSwitchSyncService::instance()
{
    static auto *single = new GroupSwitchSyncService(QCoreApplication::instance());
    return *single;
}
