#include "app/app_roots.h"

#include "api/memory_service.h"
#include "app/root_objects.h"
#include "memory/memory_provider.h"
#include "providers/auth_provider.h"
#include "providers/group_provider.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/group_switch_sync_service.h"
#include "realtime/status_refresh_manager.h"
#include "realtime/websocket_manager.h"
#include "share/system_share_service.h"

void provideRootObjects(RootObjects &roots)
{
    roots.provideHolder<AuthProvider>([] {
        // The coordinator hooks into the connection before the first connect.
        StatusRefreshManager::instance();
        return new AuthProvider();
    });
    roots.provideHolder<GroupProvider>([] {
        auto *groups = new GroupProvider();
        groups->initialize();
        return groups;
    });
    roots.provideHolder<MemoryProvider>([] { return new MemoryProvider(std::make_unique<MemoryService>()); });
    roots.providePlain<EnhancedSyncManager>([] { return &EnhancedSyncManager::instance(); });
    roots.providePlain<GroupSwitchSyncService>([] { return &GroupSwitchSyncService::instance(); });
    roots.providePlain<WebSocketManager>([] { return &WebSocketManager::instance(); });
    roots.providePlain<SystemShareService>([] { return &SystemShareService::instance(); });
}
