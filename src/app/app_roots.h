#pragma once

class RootObjects;

// Registers the seven application-wide objects, outermost first:
// AuthProvider, GroupProvider, MemoryProvider, EnhancedSyncManager,
// GroupSwitchSyncService, WebSocketManager, SystemShareService.
void provideRootObjects(RootObjects &roots);
