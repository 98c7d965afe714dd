#pragma once

#include "measure/sample.h"
#include "routes/game_routes.h"
#include "routes/local_proxy.h"
#include "routes/proxy_profiles.h"
#include "routes/route_probe.h"

#include <QCoroTask>
#include <QList>

#include <functional>
#include <optional>
#include <utility>

class Clock;
struct ServiceEndpoint;

// The reference point of a service endpoint: its host and port, "/kestrix/catalog" on it, and its CA.
ReferencePoint referenceOf(const ServiceEndpoint &service);

// How routes are measured: the engine and its supervision, curl for the reference check, the reference
// point, the clock of time limits.
struct RouteProbeSettings
{
    QString engine;
    Supervise supervise;
    QString curl;
    ReferencePoint reference;
    Clock *clock = nullptr;
};

// What a comparison gives to its owner as it goes. `proceed` is asked before each route is taken and
// before each result is stored; once it says no, nothing more is taken or stored.
struct RouteCompareHooks
{
    std::function<bool()> proceed;
    std::function<void(const ProxyProfile &route, const Sample &sample)> result;
    // When set, how each route is measured through its engine's SOCKS5 port, in place of the usual
    // attempts or reference check.
    std::function<QCoro::Task<Sample>(int socksPort)> measure;
};

// The routes the engine at `enginePath` can carry, in their order; all of them when the path names no
// engine (each then fails to open).
QList<ProxyProfile> carriedRoutes(const QList<ProxyProfile> &routes, const QString &enginePath);

// Measures every route the engine carries through its own engine, three at a time on one shared cursor:
// against a TCP target with attempts that cross the route (probeTcpRoute), else with the reference check.
// A route whose engine or test fails counts as three losses; a route the engine cannot carry is skipped at
// once (no result). With a TCP target the direct path is probed alongside in the same terms; its sample is
// the result.
QCoro::Task<std::optional<Sample>> compareThroughEngines(QList<ProxyProfile> routes,
                                                         std::optional<RouteTarget> target,
                                                         RouteProbeSettings settings,
                                                         RouteCompareHooks hooks);

// The best qualifying route of `results` (in arrival order; the first wins a full tie); none when no route
// qualifies.
std::optional<std::pair<ProxyProfile, Sample>>
bestRoute(const QList<std::pair<ProxyProfile, Sample>> &results);
