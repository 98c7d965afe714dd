/*
 * Measures stored routes through temporary local engines and picks the best of the samples.
 * compareThroughEngines() starts the direct probe when there is a target, then up to three workers
 * that share one route list and one cursor, and waits for them all. Each worker opens an engine,
 * measures through its SOCKS5 port, closes it and passes the sample to the owner's hook.
 * bestRoute() is applied by the caller to the collected samples.
 */
#include "routes/route_compare.h"

#include "core/service_client.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "net/clock.h"

#include <memory>
#include <vector>

ReferencePoint referenceOf(const ServiceEndpoint &service)
{
    // A negative port means that the address names none: 443 is then used for probes, while the
    // URL is built by the endpoint itself.
    return ReferencePoint{service.host, service.port < 0 ? 443 : service.port,
                          service.url(QStringLiteral("/kestrix/catalog")).toString(), service.caFile};
}

namespace {
// The cursor test and its increment have no suspension between them, so workers that interleave on
// one thread do not take the same route.
QCoro::Task<> worker(std::shared_ptr<QList<ProxyProfile>> routes,
                     std::shared_ptr<qsizetype> cursor,
                     std::optional<RouteTarget> target,
                     RouteProbeSettings settings,
                     RouteCompareHooks hooks)
{
    for (;;) {
        if (!hooks.proceed() || *cursor >= routes->size())
            co_return;
        const ProxyProfile route = routes->at((*cursor)++);
        std::unique_ptr<LocalProxy> opened;
        Sample measured(QList<double>(), 3);
        try {
            opened = co_await LocalProxy::open(settings.engine, route, settings.supervise, std::nullopt,
                                               settings.clock);
            if (hooks.measure) {
                measured = co_await hooks.measure(opened->socksPort());
            } else if (target) {
                const RouteProbe probe{*target, settings.reference, std::nullopt};
                measured = co_await probeTcpRoute(probe, opened->socksPort(), settings.clock);
            } else {
                measured =
                    co_await opened->check(settings.curl, settings.reference.url, settings.reference.caFile);
            }
        } catch (const std::exception &e) {
            qCWarning(lcRoutes, "route not measured: %s", qUtf8Printable(failureText(e)));
            // A partly made measurement is discarded too: three attempts without a value, so the
            // route still gets a result.
            measured = Sample(QList<double>(), 3);
        }
        if (opened)
            opened->close();
        // Asked again because the owner may have ended during the measurement; the sample is then
        // dropped.
        if (hooks.proceed())
            hooks.result(route, measured);
    }
}
} // namespace

QCoro::Task<std::optional<Sample>> compareThroughEngines(QList<ProxyProfile> routes,
                                                         std::optional<RouteTarget> target,
                                                         RouteProbeSettings settings,
                                                         RouteCompareHooks hooks)
{
    // A QCoro task starts running when it is created, so the direct probe is under way before the
    // workers and is merely collected after them.
    std::optional<QCoro::Task<Sample>> direct;
    if (target)
        direct.emplace(probeTcpRoute(RouteProbe{*target, settings.reference, std::nullopt}, std::nullopt,
                                     settings.clock));
    auto shared = std::make_shared<QList<ProxyProfile>>(carriedRoutes(routes, settings.engine));
    auto cursor = std::make_shared<qsizetype>(0);
    std::vector<QCoro::Task<>> workers;
    // Two carried routes give two workers, ten give three; with none, just the direct probe is
    // left.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, shared->size()); ++i)
        workers.push_back(worker(shared, cursor, target, settings, hooks));
    for (QCoro::Task<> &w : workers)
        co_await w;
    std::optional<Sample> directSample;
    if (direct)
        directSample = co_await *direct;
    co_return directSample;
}

QList<ProxyProfile> carriedRoutes(const QList<ProxyProfile> &routes, const QString &enginePath)
{
    const std::optional<EngineKind> kind = engineKind(enginePath);
    if (!kind)
        return routes;
    QList<ProxyProfile> carried;
    for (const ProxyProfile &route : routes)
        if (engineCarries(*kind, route.outbound))
            carried.append(route);
    return carried;
}

std::optional<std::pair<ProxyProfile, Sample>>
bestRoute(const QList<std::pair<ProxyProfile, Sample>> &results)
{
    std::optional<std::pair<ProxyProfile, Sample>> best;
    // The strict comparison leaves an equal later entry out, which makes the order of `results`
    // matter.
    for (const auto &entry : results)
        if (qualifies(entry.second) && (!best || compareRoutes(entry.second, best->second) < 0))
            best = entry;
    return best;
}
