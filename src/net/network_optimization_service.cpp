/*
 * Checks by coroutine whether one of a list of hosts resolves, and whether the server's host
 * resolves and then answers over HTTP. Name lookups go through m_resolver, which is the system's
 * unless the caller supplies another, and the server's lookup result is cached for a while,
 * failures too. Monitoring runs both checks on a periodic timer and drops their results, so its
 * lasting effect here is a refreshed cache entry.
 */
#include "net/network_optimization_service.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QTimer>
#include <QUrl>

#include "net/api_client.h"
#include "utils/time_scale.h"

namespace {
// Carries one lookup's answer into the awaiting coroutine, also when the
// answer comes before the wait begins.
class LookupWaiter : public QObject
{
    Q_OBJECT
public:
    // Empty until the lookup has answered, which keeps "no answer yet" apart from "not found".
    std::optional<bool> answer;
    void deliver(bool found)
    {
        // Stored before the signal, because the coroutine it wakes reads it.
        answer = found;
        Q_EMIT done(found);
    }
Q_SIGNALS:
    void done(bool found);
};
} // namespace

NetworkOptimizationService::NetworkOptimizationService(Settings settings, ApiClient &http, Resolver resolver,
                                                       QObject *parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_resolver(resolver ? std::move(resolver) : Resolver(&resolveWithSystem)),
      m_http(http)
{
}

QCoro::Task<bool> NetworkOptimizationService::resolveWithSystem(QString host, std::chrono::milliseconds limit)
{
    auto waiter = std::make_unique<LookupWaiter>();
    LookupWaiter *target = waiter.get();
    const int id = QHostInfo::lookupHost(host, target, [target](const QHostInfo &info) {
        bool found = false;
        for (const QHostAddress &address : info.addresses())
            found = found || !address.isNull();
        target->deliver(info.error() == QHostInfo::NoError && found);
    });
    // Once done has been emitted, waiting for it would only run into the limit.
    if (!waiter->answer)
        co_await qCoro(target, &LookupWaiter::done, TimeScale::scaled(limit));
    if (!waiter->answer) {
        QHostInfo::abortHostLookup(id);
        co_return false;
    }
    co_return *waiter->answer;
}

QCoro::Task<bool> NetworkOptimizationService::checkNetworkConnectivity()
{
    const QStringList targets = m_settings.reachabilityTargets;
    // Targets are tried one after another, so the waits for failing ones add up.
    for (const QString &target : targets) {
        const bool found = co_await m_resolver(target, kTargetLimit);
        if (found)
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> NetworkOptimizationService::checkDnsResolution()
{
    const QString host = QUrl(m_settings.serverBaseUrl).host();
    const QDateTime now = QDateTime::currentDateTime();
    if (m_cache.contains(host) && m_resolvedAt.value(host).msecsTo(now) < TimeScale::scaledMs(kCacheTime.count()))
        co_return m_cache.value(host);
    bool found = false;
    if (!host.isEmpty())
        found = co_await m_resolver(host, kServerLimit);
    m_cache.insert(host, found);
    // Stamped after the lookup, so the time spent waiting does not shorten the entry's life.
    m_resolvedAt.insert(host, QDateTime::currentDateTime());
    co_return found;
}

QCoro::Task<bool> NetworkOptimizationService::checkHttpConnectivity()
{
    HttpRequest request;
    request.url = QUrl(m_settings.serverBaseUrl + QStringLiteral("/health"));
    request.headers = {{"User-Agent", "Parvela/1.0"}};
    request.limits = HttpLimits::total(kHealthLimit);
    try {
        const HttpResponse response = co_await m_http.send(request);
        // The question is whether a working server answers: 404 counts as reachable, 503 does not.
        co_return response.status < 500;
    } catch (const AppError &) {
        co_return false;
    }
}

QCoro::Task<bool> NetworkOptimizationService::checkServerConnectivity()
{
    const bool resolved = co_await checkDnsResolution();
    if (!resolved)
        co_return false;
    const bool answered = co_await checkHttpConnectivity();
    co_return answered;
}

QCoro::Task<> NetworkOptimizationService::runChecks(QPointer<NetworkOptimizationService> self)
{
    if (!self)
        co_return;
    co_await self->checkNetworkConnectivity();
    // The object may have been destroyed while the check was suspended.
    if (!self)
        co_return;
    co_await self->checkServerConnectivity();
}

void NetworkOptimizationService::startNetworkMonitoring()
{
    // A second start replaces the running timer rather than adding one.
    stopNetworkMonitoring();
    // A tick's checks may still run when the next tick comes; none is skipped.
    m_monitor = TimeScale::startPeriodic(kMonitorInterval, this, [this] { runChecks(this); });
}

void NetworkOptimizationService::stopNetworkMonitoring()
{
    // Ends further ticks; checks already begun run on.
    delete m_monitor;
    m_monitor = nullptr;
}

#include "network_optimization_service.moc"
