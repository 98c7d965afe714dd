#include "routes/route_compare.h"

#include "logging/categories.h"
#include "logging/failure.h"
#include "net/clock.h"

#include <memory>
#include <vector>

namespace {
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
                                               *settings.clock);
            if (target)
                measured = co_await probeTcpRoute(*target, opened->socksPort(), *settings.clock);
            else
                measured = co_await opened->check(settings.curl, settings.reference);
        } catch (const std::exception &e) {
            qCWarning(lcRoutes, "route not measured: %s", qUtf8Printable(failureText(e)));
            measured = Sample(QList<double>(), 3);
        }
        if (opened)
            opened->close();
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
    std::optional<QCoro::Task<Sample>> direct;
    if (target)
        direct.emplace(probeTcpRoute(*target, std::nullopt, *settings.clock));
    auto shared = std::make_shared<QList<ProxyProfile>>(std::move(routes));
    auto cursor = std::make_shared<qsizetype>(0);
    std::vector<QCoro::Task<>> workers;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, shared->size()); ++i)
        workers.push_back(worker(shared, cursor, target, settings, hooks));
    for (QCoro::Task<> &w : workers)
        co_await w;
    std::optional<Sample> directSample;
    if (direct)
        directSample = co_await *direct;
    co_return directSample;
}

std::optional<std::pair<ProxyProfile, Sample>>
bestRoute(const QList<std::pair<ProxyProfile, Sample>> &results)
{
    std::optional<std::pair<ProxyProfile, Sample>> best;
    for (const auto &entry : results)
        if (qualifies(entry.second) && (!best || compareRoutes(entry.second, best->second) < 0))
            best = entry;
    return best;
}
