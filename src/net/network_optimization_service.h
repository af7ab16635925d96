#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class ApiClient;
class QTimer;

// Checks whether the machine reaches the internet (name resolution of the
// reachability targets) and the server (its host name resolves and its health
// path answers), and repeats both every 120 s. The checks give true or false
// and never fail.
class NetworkOptimizationService : public QObject
{
    Q_OBJECT
public:
    // Resolves a host name within the limit: true when at least one address came back.
    using Resolver = std::function<QCoro::Task<bool>(QString host, std::chrono::milliseconds limit)>;

    struct Settings
    {
        QString serverBaseUrl;
        // Host names the internet check looks up, in order.
        QStringList reachabilityTargets;
    };

    // An empty resolver means the system's.
    NetworkOptimizationService(Settings settings, ApiClient &http, Resolver resolver = {}, QObject *parent = nullptr);

    QCoro::Task<bool> checkNetworkConnectivity();
    QCoro::Task<bool> checkServerConnectivity();
    QCoro::Task<bool> checkDnsResolution();
    QCoro::Task<bool> checkHttpConnectivity();
    void startNetworkMonitoring();
    void stopNetworkMonitoring();
    bool isMonitoring() const { return m_monitor != nullptr; }

    // The last result and the local time of the last resolution, per host.
    const QHash<QString, bool> &resolutionCache() const { return m_cache; }
    const QHash<QString, QDateTime> &lastResolution() const { return m_resolvedAt; }

    // The system resolver, as a Resolver.
    static QCoro::Task<bool> resolveWithSystem(QString host, std::chrono::milliseconds limit);

    static constexpr std::chrono::milliseconds kTargetLimit{3'000};
    static constexpr std::chrono::milliseconds kServerLimit{5'000};
    static constexpr std::chrono::milliseconds kCacheTime{300'000};
    static constexpr std::chrono::milliseconds kHealthLimit{8'000};
    static constexpr std::chrono::milliseconds kMonitorInterval{120'000};

private:
    static QCoro::Task<> runChecks(QPointer<NetworkOptimizationService> self);

    Settings m_settings;
    Resolver m_resolver;
    ApiClient &m_http;
    QTimer *m_monitor = nullptr;
    QHash<QString, bool> m_cache;
    QHash<QString, QDateTime> m_resolvedAt;
};
