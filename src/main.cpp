#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <malloc.h>
#include <memory>

#include "api/device_auth_service.h"
#include "app/app_instances.h"
#include "app/app_roots.h"
#include "app/background_init.h"
#include "app/error_filters.h"
#include "app/my_app.h"
#include "app/parvela_application.h"
#include "app/root_objects.h"
#include "config/app_config.h"
#include "platform/app_lifecycle.h"
#include "platform/app_link_source.h"
#include "platform/app_paths.h"
#include "platform/instance_gate.h"
#include "platform/preferences_store.h"
#include "platform/share_channel.h"
#include "platform/video_player.h"
#include "share/system_share_service.h"
#include "utils/console.h"

namespace {

// How the application ends: as when its window is closed, so that the
// screens store what they hold and the instance lock goes with the gate.
void closeAndQuit(std::unique_ptr<MyApp> *window)
{
    if (*window)
        (*window)->close();
    QCoreApplication::quit();
}

// A logout or a service manager (SIGTERM), or Ctrl+C (SIGINT), ends it the
// same way; a second one at once.
void quitOnSignals(std::unique_ptr<MyApp> *window)
{
    new QuitSignals(
        [window](int signal) {
            Console::print(QStringLiteral("🛑 收到") + QString::fromLatin1(QuitSignals::name(signal))
                           + QStringLiteral("，正在退出..."));
            closeAndQuit(window);
        },
        QCoreApplication::instance());
}

// What a later start handed over: its links go to the link stream, its files
// and text wait in the share channel for the share service to take.
void takeForwarded(const LaunchRequest &request, std::unique_ptr<MyApp> *window)
{
    const qsizetype payloads = DesktopShareChannel::instance().enqueue(request);
    for (const QString &link : request.links)
        AppLinkSource::instance().deliver(QUrl(link));
    if (*window) {
        (*window)->show();
        (*window)->raise();
        (*window)->activateWindow();
    }
    for (qsizetype i = 0; i < payloads; ++i)
        AppInstances::share().handleAndroidIntent();
}

// One instance per data folder: a start that finds one running hands it its
// share and ends. The window shows its splash at once; the secret store is
// read behind it, and the login state is looked at once it has answered
// (AuthProvider waits for that), so that a keyring still being unlocked is
// not "logged out".
QCoro::Task<> startApplication(RootObjects *roots, std::unique_ptr<MyApp> *window, InstanceGate *gate)
{
    const LaunchRequest launch = AppConfig::instance().launch;
    const InstanceGate::Role role = co_await gate->acquire(launch);
    if (role != InstanceGate::Role::Primary) {
        // Posted: the gate can answer before the event loop runs, and exit()
        // does nothing then.
        const int code = role == InstanceGate::Role::Forwarded ? 0 : 1;
        QTimer::singleShot(0, QCoreApplication::instance(), [code] { QCoreApplication::exit(code); });
        co_return;
    }

    DesktopShareChannel &channel = DesktopShareChannel::instance();
    channel.setStartedByShare(launch.isShare());
    gate->setBusy(launch.isShare());
    channel.enqueue(launch);
    channel.setFinishHandler([window] { closeAndQuit(window); });
    if (!launch.links.isEmpty()) {
        AppLinkSource::instance().setInitialLink(QUrl(launch.links.first()));
        for (qsizetype i = 1; i < launch.links.size(); ++i)
            AppLinkSource::instance().deliver(QUrl(launch.links.at(i)));
    }
    QObject::connect(gate, &InstanceGate::requestReceived, gate,
                     [window](const LaunchRequest &request) { takeForwarded(request, window); });

    Console::print(QStringLiteral("🔍 开始检查分享Intent..."));
    Console::print(QStringLiteral("⏳ 延迟检查分享Intent，先启动应用..."));
    // The stored token goes only to the server that issued it; the secret
    // store's copy is bound once it has answered, before the login state is read.
    PreferencesStore &preferences = PreferencesStore::instance();
    const QString apiBase = AppConfig::instance().apiBaseUrl();
    DeviceAuthService::bindCredentialsToServer(preferences, apiBase);
    QObject::connect(&preferences, &PreferencesStore::initialized, &preferences,
                     [&preferences, apiBase] { DeviceAuthService::bindCredentialsToServer(preferences, apiBase); });
    provideRootObjects(*roots);
    // Before anything opens the connection: a deletion for a conversation no
    // screen shows still leaves its file.
    AppInstances::closedChatDeletions();
    preferences.initialize();
    *window = std::make_unique<MyApp>(roots);
    (*window)->show();
    performBackgroundInitialization();
    checkShareIntentImmediately();
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything starts a thread, so that every thread inherits the block.
    QuitSignals::blockInAllThreads();
    // Large buffers (a video's frames above all) are mapped and given back
    // when freed: under glibc's moving threshold they stay in the heaps of
    // the threads that decoded them, some 70 MiB once a 1080p video has
    // played, long after its page is closed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Qt's own messages are filtered from the first one on.
    ErrorFilters::install();
    VideoPlayer::chooseBackend();
    ParvelaApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parvela"));
    // Matches the desktop entry com.parvela.app.desktop.
    QApplication::setDesktopFileName(QStringLiteral("com.parvela.app"));
    QString error;
    if (!AppConfig::instance().applyCommandLine(QApplication::arguments(), &error)) {
        Console::print(error);
        return 2;
    }

    InstanceGate gate(AppPaths::dataDir(), QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                      [](const QString &line) { Console::print(line); });
    // Declared before the window, so the window goes first at the end.
    RootObjects roots;
    std::unique_ptr<MyApp> window;
    quitOnSignals(&window);
    startApplication(&roots, &window, &gate);
    return QApplication::exec();
}
