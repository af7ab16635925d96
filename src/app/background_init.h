#pragma once

#include <QCoro/QCoroTask>
#include <functional>

#include "api/app_version_service.h"

class DeviceAuthService;
class EnhancedSyncManager;
class LocalStorageService;
class NetworkOptimizationService;
class PreferencesStore;
class ShareChannel;
class QWidget;
class SystemShareService;
class WebSocketManager;
class WebSocketService;

// What the background initialisation works with; null members mean the
// process-wide ones.
struct BackgroundInitServices {
    PreferencesStore *preferences = nullptr;
    LocalStorageService *storage = nullptr;
    DeviceAuthService *auth = nullptr;   // null: one on the API base
    WebSocketService *socket = nullptr;
    WebSocketManager *connection = nullptr;
    EnhancedSyncManager *sync = nullptr;
    SystemShareService *share = nullptr;
    NetworkOptimizationService *network = nullptr;
    std::function<QCoro::Task<VersionCheckResult>()> checkForUpdate;   // empty: the version service
};

// Brings the services up after the window has started; never raises.
QCoro::Task<> performBackgroundInitialization();
QCoro::Task<> performBackgroundInitialization(BackgroundInitServices services);
// Asks the share channel whether a share started the application and, when
// it did, puts the share status screen in place of the current route; never
// raises.
QCoro::Task<> checkShareIntentImmediately();
struct ShareIntentCheck {
    ShareChannel *channel = nullptr;            // null: the desktop channel
    std::function<QWidget *()> makeStatusScreen; // empty: ShareStatusScreenSimple on the desktop channel
};
QCoro::Task<> checkShareIntentImmediately(ShareIntentCheck check);

// Puts the update dialog over the screen once a navigator is there; returns at once.
void showForceUpdateDialog(const VersionCheckResult &result);
// The renewed check behind the update dialog's retry; never raises.
QCoro::Task<> checkVersionAgain();

// Shows the update dialog in a context with a retry action. The dialog's
// screen installs it; until then an update is only announced on the console.
using ForceUpdatePresenter =
    std::function<void(QWidget *context, const VersionCheckResult &result, std::function<void()> onRetry)>;
void setForceUpdatePresenter(ForceUpdatePresenter presenter);
