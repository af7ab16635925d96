#pragma once

class AppVersionService;
class ClosedChatDeletions;
class EnhancedSyncManager;
class GroupSwitchSyncService;
class LocalStorageService;
class NetworkOptimizationService;
class OfflineSyncService;
class StatusRefreshManager;
class SystemShareService;
class WebSocketManager;
class WebSocketService;

// The process-wide instances of the shared services that are made of other
// ones: each is made at its first use, on the configuration and the other
// instances, and lives as long as the process. Only start-up reaches them;
// screens get them from the router's ScreenServices.
namespace AppInstances {

WebSocketManager &connection();
// Its first use sets up the bridge from the connection.
WebSocketService &socket();
StatusRefreshManager &statusRefresh();
OfflineSyncService &offlineSync();
EnhancedSyncManager &sync();
// Made beside the sync manager (and with it the manager, if there is none yet).
GroupSwitchSyncService &groupSwitchSync();
LocalStorageService &storage();
// Follows the chat stream from its first use; the router's first page makes it.
ClosedChatDeletions &closedChatDeletions();
SystemShareService &share();
NetworkOptimizationService &network();
AppVersionService &versions();

} // namespace AppInstances
