#pragma once

#include <QJsonDocument>
#include <QPointer>
#include <QStringList>
#include <QtTest>
#include <memory>

#include "api/chat_service.h"
#include "front_fixture.h"
#include "net/api_client.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences_store.h"
#include "providers/auth_provider.h"
#include "providers/group_provider.h"
#include "realtime/realtime_credentials.h"
#include "realtime/status_refresh_manager.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "screens/home/home_screen.h"
#include "share/system_share_service.h"
#include "storage/local_storage_service.h"
#include "support/fake_platform_profile.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include "utils/console.h"

// A home window on its own services, pointed at a server: its own
// preferences, storage, HTTP layer, platform, connection, refresh
// coordinator, lifecycle, share service and state holders, with the console
// lines and the refresh triggers collected.
struct HomeRig
{
    TempHome home;
    QString serverBaseUrl;
    PreferencesStore prefs{home.path() + QStringLiteral("/prefs.json")};
    LocalStorageService storage{prefs, home.path() + QStringLiteral("/store")};
    ApiClient http;
    FakePlatformProfile platform;
    std::unique_ptr<WebSocketManager> manager;
    std::unique_ptr<WebSocketService> socket;
    std::unique_ptr<StatusRefreshManager> refresh;
    AppLifecycle lifecycle;
    // The login holder follows a lifecycle of its own, so that what a test
    // sees of a resume is the home window's part.
    AppLifecycle authLifecycle;
    SystemShareService share;
    std::unique_ptr<AuthProvider> auth;
    std::unique_ptr<GroupProvider> groups;
    QStringList console;
    QList<StatusRefreshTrigger> triggers;
    std::unique_ptr<FrontWindow> window;
    QPointer<HomeScreen> screen;

    explicit HomeRig(const QString &server, const QStringList &checkTargets = {}) : serverBaseUrl(server)
    {
        platform.facts = {QStringLiteral("test-host"), QStringLiteral("Test Model 1"), QStringLiteral("6.1.0-test"),
                          QStringLiteral("0123456789abcdef0123456789abcdef")};
        Console::setSinkForTesting([this](const QString &line) { console << line; });
        manager = std::make_unique<WebSocketManager>(WebSocketManager::Settings{serverBaseUrl, checkTargets});
        socket = std::make_unique<WebSocketService>(manager.get(), RealtimeCredentials::fromPreferences(&prefs));
        refresh = std::make_unique<StatusRefreshManager>(*manager, *socket, prefs);
        QObject::connect(refresh.get(), &StatusRefreshManager::onRefreshTriggered, refresh.get(),
                         [this](const StatusRefreshTrigger &t) { triggers << t; });
    }

    ~HomeRig()
    {
        window.reset();
        if (groups)
            groups->dispose();
        if (auth)
            auth->dispose();
        Console::setSinkForTesting({});
    }

    QString apiBase() const { return serverBaseUrl + QStringLiteral("/api"); }

    AuthProvider::Services authServices()
    {
        return {&prefs, nullptr, socket.get(), refresh.get(), &authLifecycle, apiBase(), &platform, &http};
    }

    // Registers a device with the server and stores its credentials as a
    // registration leaves them; gives the reply's group.
    QJsonObject registerOnServer(TestServer &server, const QString &localId = QStringLiteral("local-1"))
    {
        const QJsonObject reply =
            server.call(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"),
                        QJsonObject{{"deviceId", localId}, {"name", "Test Mac"}, {"type", "Mac电脑"}})
                .toObject();
        prefs.setString(QStringLiteral("auth_token"), reply.value("token").toString());
        prefs.setString(QStringLiteral("server_device_data"),
                        QString::fromUtf8(QJsonDocument(reply.value("device").toObject()).toJson(QJsonDocument::Compact)));
        return reply.value("group").toObject();
    }

    // Stores credentials as a registration leaves them.
    void storeCredentials(const QString &serverDeviceId = QStringLiteral("srv-dev-1"))
    {
        prefs.setString(QStringLiteral("auth_token"), QStringLiteral("token-") + serverDeviceId);
        prefs.setString(QStringLiteral("server_device_data"),
                        QStringLiteral("{\"id\":\"%1\",\"name\":\"Test Mac\"}").arg(serverDeviceId));
    }

    // auth: a holder of the test's own (a subclass, say); null makes the real one.
    void makeProviders(std::unique_ptr<AuthProvider> ownAuth = {})
    {
        auth = ownAuth ? std::move(ownAuth) : std::make_unique<AuthProvider>(authServices());
        groups = std::make_unique<GroupProvider>(GroupProvider::Services{
            &prefs, nullptr, socket.get(), manager.get(), apiBase(), &platform, &http});
    }

    // The window, with the state holders made.
    FrontWindow &openWindow(QSize size = QSize(1024, 700))
    {
        if (!auth)
            makeProviders();
        window = std::make_unique<FrontWindow>(size);
        return *window;
    }

    // What a home window of this rig is opened with.
    HomeScreen::Services homeServices()
    {
        HomeScreen::Services services;
        services.auth = auth.get();
        services.groups = groups.get();
        services.refresh = refresh.get();
        services.socket = socket.get();
        services.connection = manager.get();
        services.share = &share;
        services.storage = &storage;
        services.lifecycle = &lifecycle;
        services.chat = std::make_shared<ChatService>(apiBase(), prefs, http);
        services.preferences = &prefs;
        services.serverBaseUrl = serverBaseUrl;
        return services;
    }

    // Opens the home window and waits for its first-frame steps.
    void open(QSize size = QSize(1024, 700))
    {
        openWindow(size);
        screen = new HomeScreen(homeServices());
        window->navigator->push(screen);
        QTRY_VERIFY(refresh->isStarted());
    }

    QStringList triggerNames() const
    {
        QStringList out;
        for (const auto &t : triggers)
            out << t.trigger + QLatin1Char(':') + t.reason;
        return out;
    }
};
