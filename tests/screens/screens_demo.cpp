// Opens each screen of the group area in a window, with seeded data and a
// connection to the test server, and saves a picture of each into the folder
// given as the first argument. Not a test: a way to look at the screens.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTcpServer>
#include <QtTest>

#include "front/front_fixture.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "qr_images.h"
#include "realtime/websocket_manager.h"
#include "screens/groups/device_group_screen.h"
#include "screens/groups/group_management_screen.h"
#include "screens/groups/join_group_screen.h"
#include "screens/groups/qr_scan_screen.h"
#include "screens/home/connection_status_widget.h"
#include "screens/settings/settings_screen.h"
#include "screens_fixture.h"
#include "storage/local_storage_service.h"
#include "support/fake_frame_source.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "theme/app_theme.h"
#include "widgets/terms_agreement_dialog.h"

namespace {

// Set once in main() before the first shoot(), which puts it in front of each file name.
QString g_dir;

// Waits with the event loop running, so that painting, transitions and delayed answers go on, then
// grabs the window. The name 05_join_by_code ends up as 05_join_by_code.png in the folder.
void shoot(FrontWindow &w, const QString &name, int settleMs = 900)
{
    QTest::qWait(settleMs);
    w.window.grab().save(g_dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Each block builds its own window and destroys it at the closing brace, so no page or dialog
// carries over to the next; the fake is shared between blocks.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AppTheme::applyLightTheme(app);
    // The optional second argument picks the language, which is set before any screen is built.
    AppLocalizations::setCurrent(AppLocalizations::load(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en")));
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    // Declared before the stores, whose paths lie inside it, so that it is destroyed after them.
    TempHome home;
    PreferencesStore prefs(home.path() + QStringLiteral("/prefs.json"));
    LocalStorageService storage(prefs, home.path() + QStringLiteral("/store"));
    const QSize size(1000, 720);

    // Outlives the windows below, as the pages get callbacks that point back to it.
    FakeGroups fake;
    fake.details = QJsonObject{{"id", "grp_1"}, {"name", "Home devices"}, {"description", "My laptop, phone and desk"},
                               {"createdAt", "2024-03-01T08:00:00.000Z"}};
    QJsonObject me = member("d1", "Studio Mac", true, "online");
    me.insert("type", "desktop");
    me.insert("platform", "macOS 14.4");
    me.insert("model", "MacBookPro18,3");
    QJsonObject phone = member("d2", "Pocket phone", false, "online");
    // insert() replaces what member() filled in: mobile takes the place of desktop here, while the
    // tablet keeps Linux and PC.
    phone.insert("type", "mobile");
    phone.insert("platform", "Android 14");
    phone.insert("model", "Pixel 8");
    QJsonObject tablet = member("d3", "Kitchen tablet", false, "offline");
    tablet.insert("type", "tablet");
    fake.members = QJsonArray{me, phone, tablet};
    const QJsonObject group = *fake.details;
    {
        FrontWindow w(size);
        auto *page = new GroupManagementScreen(group, fake.actions());
        w.navigator->push(page);
        shoot(w, QStringLiteral("01_group_management"));
        page->showMemberOptions(me);
        shoot(w, QStringLiteral("02_member_sheet_me"), 500);
        // Closes the sheet just opened, the last in the list, so that the next picture shows a
        // single one.
        w.navigator->dialogs().last()->close();
        page->showMemberOptions(phone);
        shoot(w, QStringLiteral("03_member_sheet_other"), 500);
        w.navigator->dialogs().last()->close();
        page->showRenameGroupDialog();
        shoot(w, QStringLiteral("04_rename_group"), 500);
    }
    {
        FrontWindow w(size);
        auto *page = new JoinGroupScreen(fake.actions());
        w.navigator->push(page);
        page->codeField()->setText(QStringLiteral("K7QX2M9P"));
        shoot(w, QStringLiteral("05_join_by_code"), 1000);
        // In place before switchMode(), so that a frame source made from then on is the fake that
        // fails to start.
        QrFrameSource::setFactoryForTesting([](QObject *parent) {
            auto *s = new FakeFrameSource(parent);
            s->setStartError(QStringLiteral("No camera found"));
            return s;
        });
        page->switchMode();
        shoot(w, QStringLiteral("06_join_no_camera"), 700);
        QrFrameSource::setFactoryForTesting({});
    }
    {
        QPointer<FakeFrameSource> source;
        // Captures source by reference, so this factory must be replaced before the block ends;
        // the one set further down does that.
        QrFrameSource::setFactoryForTesting([&source](QObject *parent) {
            auto *s = new FakeFrameSource(parent);
            source = s;
            return s;
        });
        FrontWindow w(size);
        w.pushPage(QStringLiteral("home"));
        fake.result = false;
        auto *scan = new QrScanScreen(fake.actions());
        w.navigator->push(scan);
        // source is null until the factory has run, so the screen must be pushed first. scaled()
        // ignores the aspect ratio by default: the 900 by 900 picture is stretched to 1000 wide
        // and squeezed to 720 high.
        source->push(qrImage(QStringLiteral("not an invitation"), 900).scaled(1000, 720));
        shoot(w, QStringLiteral("07_qr_scan"), 700);
        QrFrameSource::setFactoryForTesting([](QObject *parent) {
            auto *s = new FakeFrameSource(parent);
            s->setStartError(QStringLiteral("No camera found"));
            return s;
        });
        w.navigator->removePage(scan);
        w.navigator->push(new QrScanScreen(fake.actions()));
        shoot(w, QStringLiteral("08_qr_scan_no_camera"), 700);
        QrFrameSource::setFactoryForTesting({});
    }
    {
        FrontWindow w(size);
        w.navigator->push(new DeviceGroupScreen(QStringLiteral("grp_1"), nullptr));
        shoot(w, QStringLiteral("09_device_group_unknown"), 500);
    }
    {
        FrontWindow w(size);
        w.navigator->push(new SettingsScreen(ScreenServices{}));
        shoot(w, QStringLiteral("10_settings"), 500);
    }
    {
        FrontWindow w(size);
        QWidget *page = w.pushPage(QStringLiteral("home"));
        page->setStyleSheet(QStringLiteral("background: #F3F4F6;"));
        auto *dialog = new TermsAgreementDialog(&storage, [] {});
        w.navigator->showDialog(dialog, dialog->dialogOptions(false));
        shoot(w, QStringLiteral("11_terms"), 500);
        dialog->setAgreed(true);
        dialog->showAgreementDocument(AppLocalizations::of().privacyPolicy(), dialog->privacyText());
        shoot(w, QStringLiteral("12_terms_viewer"), 500);
    }
    {
        TestServer server;
        // Pictures 01 to 12 have already been taken when this gives up.
        if (!server.start())
            return 1;
        QTcpServer reachable;
        // Port 0 lets the system pick a free one; serverPort() knows it only after listen().
        reachable.listen(QHostAddress::LocalHost, 0);
        // Declared before the window, so it outlives the pill that is given a pointer to it.
        WebSocketManager manager({server.baseUrl(), {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
        FrontWindow w(QSize(640, 520));
        QWidget *page = w.pushPage(QStringLiteral("home"));
        page->setStyleSheet(QStringLiteral("background: white;"));
        auto *pill = new ConnectionStatusWidget(&manager, page);
        pill->move(20, 20);
        pill->show();
        shoot(w, QStringLiteral("13_indicator_disconnected"), 200);
        QCoro::waitFor(manager.initialize(QStringLiteral("dev_demo"), QStringLiteral("t")));
        shoot(w, QStringLiteral("14_indicator_connected"), 300);
        server.disconnect(QStringLiteral("transport"));
        QTest::qWait(100);
        // The two waits make about 200 ms since the drop; longer ones could let the manager
        // reconnect before the picture.
        shoot(w, QStringLiteral("15_indicator_reconnecting"), 100);
        QTest::qWait(4000);
        pill->showDebugMenu();
        shoot(w, QStringLiteral("16_indicator_menu"), 300);
        w.navigator->dialogs().last()->close();
        // Not awaited, so the progress dialog can be pictured while the test runs; the report is
        // pictured about 3 seconds (300 + 2500 + 200 ms) after the start.
        pill->performConnectionTest();
        shoot(w, QStringLiteral("17_connection_test_progress"), 300);
        QTest::qWait(2500);
        shoot(w, QStringLiteral("18_connection_test_report"), 200);
    }
    return 0;
}
