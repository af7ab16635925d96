/*
 * Builds the program's shared objects on first use and hands out the same one on every later call.
 * Each accessor obtains what it needs by calling the others, so the order of construction follows
 * from the dependencies and callers need not arrange it. These calls must never form a circle,
 * because re-entering a static that is still being initialised is undefined behaviour. Several
 * objects are given the application object, which therefore has to exist before they are first
 * asked for.
 */
#include "app/app_instances.h"

#include <QCoreApplication>

#include "api/app_version_service.h"
#include "chat/closed_chat_deletions.h"
#include "config/app_config.h"
#include "net/api_client.h"
#include "net/network_optimization_service.h"
#include "platform/app_link_source.h"
#include "platform/app_paths.h"
#include "platform/platform_profile.h"
#include "platform/preferences_store.h"
#include "platform/share_channel.h"
#include "platform/url_opener.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/group_switch_sync_service.h"
#include "realtime/offline_sync_service.h"
#include "realtime/realtime_credentials.h"
#include "realtime/status_refresh_manager.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "share/system_share_service.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"

namespace AppInstances {

WebSocketManager &connection()
{
    const AppConfig &config = AppConfig::instance();
    // The settings are read only when the manager is built; later calls do not pass them on again.
    static auto *manager = new WebSocketManager({config.serverBaseUrl, config.connectionCheckTargets});
    return *manager;
}

WebSocketService &socket()
{
    static auto *service =
        new WebSocketService(&connection(), RealtimeCredentials::fromPreferences(&PreferencesStore::instance()));
    return *service;
}

StatusRefreshManager &statusRefresh()
{
    // The order in which the arguments are evaluated does not matter: socket() calls connection()
    // itself, and both get the same manager.
    static auto *single =
        new StatusRefreshManager(connection(), socket(), PreferencesStore::instance(), QCoreApplication::instance());
    return *single;
}

OfflineSyncService &offlineSync()
{
    static OfflineSyncService service(AppConfig::instance().apiBaseUrl(), PreferencesStore::instance(),
                                      ApiClient::instance());
    return service;
}

EnhancedSyncManager &sync()
{
    // Members in braces are evaluated left to right, so the offline sync comes up first, then the
    // storage, then the connection, unless they already exist.
    static auto *single = new EnhancedSyncManager({&offlineSync(), &storage(), &connection(),
                                                   &PreferencesStore::instance(), &ApiClient::instance(),
                                                   AppConfig::instance().apiBaseUrl(), {}},
                                                  QCoreApplication::instance());
    return *single;
}

GroupSwitchSyncService &groupSwitchSync()
{
    // The first call can start a whole chain, since sync() builds its own dependencies before this
    // object exists.
    static auto *single = new GroupSwitchSyncService(sync(), QCoreApplication::instance());
    return *single;
}

LocalStorageService &storage()
{
    // The data directory is determined once, here, and stays the same for the rest of the run.
    static auto *single = new LocalStorageService(PreferencesStore::instance(), AppPaths::dataDir(&Console::print), {},
                                                  QCoreApplication::instance());
    return *single;
}

ClosedChatDeletions &closedChatDeletions()
{
    // Shares its socket and storage with the rest of the program, so it works on the same
    // connection and the same stored data.
    static auto *single = new ClosedChatDeletions(socket(), storage(), QCoreApplication::instance());
    return *single;
}

SystemShareService &share()
{
    static auto *single = new SystemShareService(
        {&AppLinkSource::instance(), &DesktopShareChannel::instance(), QString()}, QCoreApplication::instance());
    return *single;
}

NetworkOptimizationService &network()
{
    const AppConfig &config = AppConfig::instance();
    static auto *service = new NetworkOptimizationService({config.serverBaseUrl, config.reachabilityTargets},
                                                          ApiClient::instance(), {}, QCoreApplication::instance());
    return *service;
}

AppVersionService &versions()
{
    const AppConfig &config = AppConfig::instance();
    // A static object and not a pointer, so unlike those made with new it is destroyed at program
    // exit.
    static AppVersionService service({config.apiBaseUrl(), config.appVersion, config.buildNumber,
                                      config.defaultStorePageUrl},
                                     ApiClient::instance(), PlatformProfile::instance(), UrlOpener::instance());
    return service;
}

} // namespace AppInstances
