/*
 * Registers how the application-wide objects are made and gathers what the router's screens are
 * built with. Registration makes nothing: each lambda runs when RootObjects::get first asks for
 * its object, so the order of creation follows the order of asking. The three holders are created
 * here with new and belong to the roots, while the plain entries hand out addresses of instances
 * that AppInstances keeps. screenServicesOf pulls the holders out of the roots and adds the shared
 * instances beside them.
 */
#include "app/app_roots.h"

#include "api/chat_service.h"
#include "api/memory_service.h"
#include "app/app_instances.h"
#include "app/root_objects.h"
#include "config/app_config.h"
#include "memory/memory_provider.h"
#include "net/api_client.h"
#include "platform/app_lifecycle.h"
#include "platform/clipboard.h"
#include "platform/file_revealer.h"
#include "platform/platform_profile.h"
#include "platform/preferences_store.h"
#include "platform/url_opener.h"
#include "platform/video_thumbnailer.h"
#include "providers/auth_provider.h"
#include "providers/group_provider.h"
#include "realtime/enhanced_sync_manager.h"
#include "realtime/group_switch_sync_service.h"
#include "realtime/status_refresh_manager.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "share/system_share_service.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"

namespace {

// The process's thumbnailer, keeping its stills in the process's cache: wired
// once, when the first page asks for it.
VideoThumbnailer &thumbnailerKeepingStills()
{
    // The initialiser of a static runs once, so the cache is attached to the thumbnailer a single
    // time however often screenServicesOf is called.
    static VideoThumbnailer &thumbnailer = [] () -> VideoThumbnailer & {
        VideoThumbnailer &made = VideoThumbnailer::instance();
        ThumbnailCache::shared().keepStillsOf(made);
        return made;
    }();
    return thumbnailer;
}

} // namespace

void provideRootObjects(RootObjects &roots)
{
    roots.provideHolder<AuthProvider>([] {
        // The coordinator hooks into the connection before the first connect.
        StatusRefreshManager &refresh = AppInstances::statusRefresh();
        return new AuthProvider({&PreferencesStore::instance(), nullptr, &AppInstances::socket(), &refresh,
                                 &AppLifecycle::instance(), AppConfig::instance().apiBaseUrl(),
                                 &PlatformProfile::instance(), &ApiClient::instance()});
    });
    roots.provideHolder<GroupProvider>([] {
        auto *groups = new GroupProvider({&PreferencesStore::instance(), nullptr, &AppInstances::socket(),
                                          &AppInstances::connection(), AppConfig::instance().apiBaseUrl(),
                                          &PlatformProfile::instance(), &ApiClient::instance()});
        // Called inside the factory, so whoever gets the GroupProvider first receives it with
        // initialize() already called.
        groups->initialize();
        return groups;
    });
    roots.provideHolder<MemoryProvider>([] {
        // Ownership of the MemoryService moves into the provider, unlike the preferences, socket
        // and HTTP client lent to the other two holders.
        return new MemoryProvider(
            std::make_unique<MemoryService>(PreferencesStore::instance(), AppConfig::instance().serverBaseUrl));
    });
    // The call to AppInstances sits inside the lambda, so registering these four entries does not
    // yet bring the sync manager or the connection to life.
    roots.providePlain<EnhancedSyncManager>([] { return &AppInstances::sync(); });
    roots.providePlain<GroupSwitchSyncService>([] { return &AppInstances::groupSwitchSync(); });
    roots.providePlain<WebSocketManager>([] { return &AppInstances::connection(); });
    roots.providePlain<SystemShareService>([] { return &AppInstances::share(); });
}

ScreenServices screenServicesOf(RootObjects &roots)
{
    const AppConfig &config = AppConfig::instance();
    ScreenServices services;
    // On a first call these three lines make the holders that do not exist yet, in this order. A
    // holder that was never registered comes back as null.
    services.auth = roots.get<AuthProvider>();
    services.groups = roots.get<GroupProvider>();
    services.memory = roots.get<MemoryProvider>();
    services.preferences = &PreferencesStore::instance();
    services.refresh = &AppInstances::statusRefresh();
    services.socket = &AppInstances::socket();
    services.connection = &AppInstances::connection();
    services.share = &AppInstances::share();
    services.storage = &AppInstances::storage();
    services.closedChatDeletions = &AppInstances::closedChatDeletions();
    services.lifecycle = &AppLifecycle::instance();
    // Each call makes a new ChatService, shared by the copies of the returned struct; the pointers
    // around it are borrowed and must not be deleted by a screen.
    services.chat = std::make_shared<ChatService>(config.apiBaseUrl(), PreferencesStore::instance(), ApiClient::instance());
    services.serverBaseUrl = config.serverBaseUrl;
    services.clipboard = &Clipboard::instance();
    services.revealer = &FileRevealer::instance();
    services.opener = &UrlOpener::instance();
    services.thumbnails = &ThumbnailCache::shared();
    services.thumbnailer = &thumbnailerKeepingStills();
    services.websiteUrl = config.websiteUrl;
    services.privacyPolicyUrl = config.privacyPolicyUrl;
    services.termsOfUseUrl = config.termsOfUseUrl;
    return services;
}
