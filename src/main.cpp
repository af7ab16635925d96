#include <memory>

#include "app/app_roots.h"
#include "app/background_init.h"
#include "app/error_filters.h"
#include "app/my_app.h"
#include "app/parvela_application.h"
#include "app/root_objects.h"
#include "config/app_config.h"
#include "platform/preferences_store.h"
#include "utils/console.h"

namespace {

// The window shows its splash at once; the secret store is read behind it,
// and the login state is looked at once it has answered (AuthProvider waits
// for that), so that a keyring still being unlocked is not "logged out".
void startUserInterface(RootObjects *roots, std::unique_ptr<MyApp> *window)
{
    PreferencesStore::instance().initialize();
    *window = std::make_unique<MyApp>(roots);
    (*window)->show();
    performBackgroundInitialization();
    checkShareIntentImmediately();
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own messages are filtered from the first one on.
    ErrorFilters::install();
    ParvelaApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parvela"));
    QString error;
    if (!AppConfig::applyCommandLine(QApplication::arguments(), &error)) {
        Console::print(error);
        return 2;
    }

    Console::print(QStringLiteral("🔍 开始检查分享Intent..."));
    Console::print(QStringLiteral("⏳ 延迟检查分享Intent，先启动应用..."));

    // Declared before the window, so the window goes first at the end.
    RootObjects roots;
    provideRootObjects(roots);
    std::unique_ptr<MyApp> window;
    startUserInterface(&roots, &window);
    return QApplication::exec();
}
