/*
 * Hands the parent to QObject and ignores the manager reference.
 */
#include "realtime/group_switch_sync_service.h"

#include "realtime/enhanced_sync_manager.h"

GroupSwitchSyncService::GroupSwitchSyncService(EnhancedSyncManager &, QObject *parent) : QObject(parent) {}
