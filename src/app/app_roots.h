#pragma once

#include "widgets/screen_services.h"

class RootObjects;

// Registers the seven application-wide objects, outermost first:
// AuthProvider, GroupProvider, MemoryProvider, EnhancedSyncManager,
// GroupSwitchSyncService, WebSocketManager, SystemShareService. Each is made
// with the process's shared instances.
void provideRootObjects(RootObjects &roots);

// What the router's screens are built with: the holders of the roots (made
// by the first call, if not made yet) and the process's shared instances.
ScreenServices screenServicesOf(RootObjects &roots);
