/*
 * Builds a WebSocketManager for a test and records its signals, so the test can check what was
 * reported and when. The constructor opens a loopback listener, uses its address as the
 * network-check target unless the test names its own, and connects lambdas that append to the
 * public lists. They capture this, so the rig has to stay where it was built.
 */
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <memory>

#include "realtime/websocket_manager.h"

// A manager with everything it reports collected, pointed at a server and at
// network-check targets on loopback.
struct ManagerRig
{
    QList<ConnectionState> states;
    QList<NetworkStatus> networkStates;
    QStringList errors;
    QList<QJsonObject> messages;
    QList<std::pair<int, qint64>> schedules; // attempt, real delay in ms
    // Filled together with schedules: entry i is the time on clock at which schedules[i] was
    // reported.
    QList<qint64> scheduledAtMs;
    QElapsedTimer clock;
    QTcpServer reachable; // a TCP target the network check can reach
    // Declared last, so it is destroyed first, while the lists, the clock and the listener still
    // exist.
    std::unique_ptr<WebSocketManager> manager;

    explicit ManagerRig(const QString &serverBaseUrl, QStringList targets = {})
    {
        // Port 0 lets the system choose, so serverPort() is known only after this call.
        reachable.listen(QHostAddress::LocalHost, 0);
        if (targets.isEmpty())
            targets = {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())};
        manager = std::make_unique<WebSocketManager>(WebSocketManager::Settings{serverBaseUrl, targets});
        clock.start();
        WebSocketManager *m = manager.get();
        QObject::connect(m, &WebSocketManager::onConnectionStateChanged, m, [this](ConnectionState s) { states.append(s); });
        QObject::connect(m, &WebSocketManager::onNetworkStatusChanged, m, [this](NetworkStatus s) { networkStates.append(s); });
        QObject::connect(m, &WebSocketManager::onError, m, [this](const QString &e) { errors.append(e); });
        QObject::connect(m, &WebSocketManager::onMessageReceived, m, [this](const QJsonObject &o) { messages.append(o); });
        QObject::connect(m, &WebSocketManager::reconnectScheduled, m, [this](int attempt, qint64 delay) {
            schedules.append({attempt, delay});
            scheduledAtMs.append(clock.elapsed());
        });
    }

    WebSocketManager *operator->() const { return manager.get(); }

    QList<QJsonObject> messagesOfType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const auto &m : messages)
            if (m.value(QLatin1String("type")).toString() == type)
                out.append(m);
        return out;
    }
};
