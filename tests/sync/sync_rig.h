#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>
#include <QUuid>
#include <memory>

#include "net/api_client.h"
#include "platform/preferences_store.h"
#include "realtime/realtime_credentials.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "support/temp_home.h"
#include "support/test_server.h"
#include <QtTest>
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"

// One installation for the sync tests: its own preferences, storage, HTTP
// layer and connection, pointed at the test server.
struct SyncRig
{
    TempHome home;
    TestServer &server;
    ApiClient http;
    PreferencesStore prefs{home.path() + QStringLiteral("/prefs.json")};
    LocalStorageService storage{prefs, home.path() + QStringLiteral("/data")};
    QTcpServer reachable; // a loopback target the network check reaches
    std::unique_ptr<WebSocketManager> manager;
    std::unique_ptr<WebSocketService> socket;
    QString token;
    QJsonObject device;
    QJsonObject group;

    explicit SyncRig(TestServer &srv) : server(srv)
    {
        reachable.listen(QHostAddress::LocalHost, 0);
        manager = std::make_unique<WebSocketManager>(WebSocketManager::Settings{
            server.baseUrl(), {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
        socket = std::make_unique<WebSocketService>(manager.get(), RealtimeCredentials::fromPreferences(&prefs));
    }

    ~SyncRig()
    {
        socket.reset();
        manager.reset();
    }

    QString apiBase() const { return server.baseUrl() + QStringLiteral("/api"); }
    QString deviceId() const { return device.value(QStringLiteral("id")).toString(); }
    QString groupId() const { return group.value(QStringLiteral("id")).toString(); }

    // Registers a device with the server and stores its token and record, as
    // a registration would.
    bool registerDevice(const QString &name = QStringLiteral("测试设备"))
    {
        const QJsonValue reply = server.call(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"),
                                             QJsonObject{{"deviceId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                         {"name", name},
                                                         {"type", "Linux电脑"},
                                                         {"platform", "Linux"},
                                                         {"model", "PC"}});
        token = reply.toObject().value(QStringLiteral("token")).toString();
        device = reply.toObject().value(QStringLiteral("device")).toObject();
        group = reply.toObject().value(QStringLiteral("group")).toObject();
        if (token.isEmpty())
            return false;
        prefs.setString(QStringLiteral("auth_token"), token);
        prefs.setString(QStringLiteral("server_device_data"),
                        QString::fromUtf8(QJsonDocument(device).toJson(QJsonDocument::Compact)));
        return true;
    }

    bool connect()
    {
        return QCoro::waitFor(manager->initialize(deviceId(), token));
    }

    // The events this device's sockets sent, by name.
    QJsonArray sent(const QString &event) { return server.events(event, deviceId()); }
    // The sockets (by id) those events came on, one entry per event.
    QStringList socketsThatSent(const QString &event)
    {
        QStringList ids;
        for (const QJsonValue &e : sent(event))
            ids << e.toObject().value(QStringLiteral("socketId")).toString();
        return ids;
    }
};

// Collects the console lines while it lives.
struct ConsoleLines
{
    QStringList lines;
    ConsoleLines()
    {
        Console::setSinkForTesting([this](const QString &line) { lines.append(line); });
    }
    ~ConsoleLines() { Console::setSinkForTesting({}); }
    bool has(const QString &line) const { return lines.contains(line); }
    int indexOf(const QString &line) const { return static_cast<int>(lines.indexOf(line)); }
    bool hasPrefix(const QString &prefix) const
    {
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
};

// A server message record as a sync answer carries it.
inline QJsonObject groupRecord(const QString &id, const QString &groupId, const QString &createdAt,
                               const QString &sender = QStringLiteral("dev_other"))
{
    return {{"id", id}, {"content", "text " + id}, {"createdAt", createdAt}, {"sourceDeviceId", sender},
            {"groupId", groupId}, {"type", "group"}};
}

inline QJsonObject privateRecord(const QString &id, const QString &sender, const QString &recipient,
                                 const QString &createdAt)
{
    return {{"id", id}, {"content", "text " + id}, {"createdAt", createdAt}, {"sourceDeviceId", sender},
            {"senderId", sender}, {"recipientId", recipient}, {"type", "private"}};
}

namespace detail {
template <typename T>
QCoro::Task<> captureError(QCoro::Task<T> task, QString *error)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        *error = AppError::textOf(e);
    }
}
} // namespace detail

// Runs the task to its end; the text of what it raised, or "" when nothing.
// (QCoro::waitFor does not come back from a task that raises.)
template <typename T>
QString raisedText(QCoro::Task<T> task)
{
    QString error;
    QCoro::waitFor(detail::captureError(std::move(task), &error));
    return error;
}

// A test class with one test server for all its tests, reset for each, and
// the time scale back to 1 after each test.
class SyncTestCase : public QObject
{
    Q_OBJECT

protected:
    TestServer &server()
    {
        m_server->reset();
        return *m_server;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY2(m_server->start(), qPrintable(m_server->output()));
    }
    void cleanup() { TimeScale::setScaleForTesting(1.0); }

private:
    std::unique_ptr<TestServer> m_server;
};
