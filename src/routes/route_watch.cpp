/*
 * Checks the route in use at intervals and, after enough misses in a row, replaces it on the same
 * local ports. RouteWatch holds the timing and the decisions and acts through hooks; WatchedRoute
 * supplies them and owns the running engine. The timer leads to pass, which may start rank, and
 * whichever of the two finds both a ranking and a need for it calls replace. These coroutines
 * share passing, ranking, ranked and round. After a wait they test their Lifetime before touching
 * members again, since the object may be gone.
 */
#include "routes/route_watch.h"

#include "core/tasks.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "net/clock.h"

#include <algorithm>

QString routeWatchEventName(RouteWatchEvent event)
{
    switch (event) {
    case RouteWatchEvent::down:
        return QStringLiteral("down");
    case RouteWatchEvent::switched:
        return QStringLiteral("switched");
    case RouteWatchEvent::noAlternative:
        return QStringLiteral("noAlternative");
    case RouteWatchEvent::recovered:
        return QStringLiteral("recovered");
    }
    return {};
}

RouteWatch::RouteWatch(Clock &source, QString route, RouteWatchHooks given, QObject *parent)
    : QObject(parent), clock(source), current(std::move(route)), hooks(std::move(given)),
      timer(source.createTimer(this))
{
    // Single shot, because each round arms the timer again when it ends; a slow check is thus not
    // overtaken by the next one.
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this] { detach(pass()); });
}

RouteWatch::~RouteWatch() = default;

void RouteWatch::start()
{
    active = true;
    schedule(period);
}

void RouteWatch::stop()
{
    active = false;
    timer->stop();
    forgetRanking();
}

void RouteWatch::schedule(std::chrono::milliseconds delay)
{
    // Once stopped, a coroutine that ends late cannot arm the timer again. The delay is negative
    // when a check outlasted the period; the next one then follows at once.
    if (active)
        timer->start(std::max(delay, std::chrono::milliseconds(0)));
}

void RouteWatch::emitReport(RouteWatchEvent event, std::optional<QString> replacement)
{
    if (hooks.report)
        hooks.report(RouteWatchReport{event, current, std::move(replacement)});
}

bool RouteWatch::mayReplace(std::chrono::milliseconds now) const
{
    // Either time may be unset and then blocks nothing; a time that is reached exactly no longer
    // blocks.
    if ((holdUntil && now < *holdUntil) || (retryAt && now < *retryAt))
        return false;
    return !hooks.allowed || hooks.allowed();
}

void RouteWatch::startRanking()
{
    if (!ranking && !ranked)
        detach(rank());
}

void RouteWatch::forgetRanking()
{
    // A comparison under way is not cancelled. It finds that round has moved on and drops its
    // result.
    ++round;
    ranked.reset();
    replaceWhenRanked = false;
}

QCoro::Task<> RouteWatch::pass()
{
    // passing is set during a check and during a replacement, so neither is entered a second time
    // from the timer.
    if (!active || passing)
        co_return;
    const Lifetime alive(life);
    const std::chrono::milliseconds began = clock.monotonic();
    // While replacing is not allowed the route is not checked either, and the count of misses
    // stays as it was.
    if (hooks.allowed && !hooks.allowed()) {
        schedule(period);
        co_return;
    }
    passing = true;
    bool answered = false;
    try {
        const bool result = co_await hooks.check(limit);
        answered = result;
    } catch (...) {
        // A check that throws counts as a miss, since answered is still false.
        qCWarning(lcRoutes, "route check failed: %s", qUtf8Printable(currentFailure()));
    }
    if (!alive)
        co_return;
    passing = false;
    if (!active)
        co_return;
    const std::chrono::milliseconds now = clock.monotonic();
    if (answered) {
        // Recovery is reported only when the misses had reached the threshold, so a shorter lapse
        // passes without a report.
        if (misses >= missesDown)
            emitReport(RouteWatchEvent::recovered);
        misses = 0;
        noticeGiven = false;
        retryAt.reset();
        forgetRanking();
        // Measured from the start of the check: its duration is taken off the period, which keeps
        // the checks evenly spaced.
        schedule(began + period - now);
        co_return;
    }
    if (++misses < missesDown) {
        // The comparison starts now: its result is ready, or nearly, when a second miss comes.
        if (mayReplace(now))
            startRanking();
        schedule(began + period - now);
        co_return;
    }
    // Equality reports the outage once, while misses goes on rising with each further miss.
    if (misses == missesDown)
        emitReport(RouteWatchEvent::down);
    // Held after a switch, or waiting for the next try: the route is still checked meanwhile.
    if (!mayReplace(now)) {
        // A ranking made now would be out of date when replacing is allowed again.
        forgetRanking();
        schedule(began + period - now);
        co_return;
    }
    if (ranked) {
        co_await replace();
        co_return;
    }
    // The comparison under way replaces the route when it ends; no check runs meanwhile.
    replaceWhenRanked = true;
    startRanking();
}

QCoro::Task<> RouteWatch::rank()
{
    const Lifetime alive(life);
    const int mine = round;
    ranking = true;
    QList<ProxyProfile> order;
    try {
        QList<ProxyProfile> result = co_await hooks.rank();
        order = std::move(result);
    } catch (...) {
        // A failed comparison leaves the order empty, which replace treats as no alternative, so
        // the watch goes on.
        qCWarning(lcRoutes, "routes not compared: %s", qUtf8Printable(currentFailure()));
    }
    if (!alive)
        co_return;
    ranking = false;
    if (!active)
        co_return;
    if (mine != round) {
        // The route answered after this comparison began; a later round may wait for one of its own.
        if (replaceWhenRanked)
            startRanking();
        co_return;
    }
    // Without a replacement pending, the order is kept for the next pass, which uses it on
    // reaching the threshold or drops it when the route answers.
    ranked = std::move(order);
    if (replaceWhenRanked) {
        replaceWhenRanked = false;
        co_await replace();
    }
}

QCoro::Task<> RouteWatch::replace()
{
    const Lifetime alive(life);
    const QList<ProxyProfile> order = ranked.value_or(QList<ProxyProfile>());
    // An order is used once; a later try makes a new comparison.
    ranked.reset();
    passing = true;
    std::optional<QString> replacement;
    if (!order.isEmpty()) {
        try {
            const std::optional<QString> chosen = co_await hooks.replace(order);
            replacement = chosen;
        } catch (...) {
            qCWarning(lcRoutes, "route replacement failed: %s", qUtf8Printable(currentFailure()));
        }
    }
    if (!alive)
        co_return;
    passing = false;
    if (!active)
        co_return;
    const std::chrono::milliseconds after = clock.monotonic();
    if (replacement) {
        // Reported before current changes, so that the report names the old route beside its
        // replacement.
        emitReport(RouteWatchEvent::switched, replacement);
        current = *replacement;
        misses = 0;
        noticeGiven = false;
        retryAt.reset();
        // For this time further misses are counted and reported but cause no new switch.
        holdUntil = after + hold;
        schedule(period);
        co_return;
    }
    // One notice per outage: the flag is cleared only by an answer or a switch.
    if (!noticeGiven) {
        noticeGiven = true;
        emitReport(RouteWatchEvent::noAlternative);
    }
    // misses keeps its value, so once this time has passed a single further miss starts a new
    // comparison.
    retryAt = after + retry;
    schedule(period);
}

RouteProbe watchProbe(const std::optional<RouteTarget> &target, const ReferencePoint &reference)
{
    // Only a TCP target is probed itself. For a UDP target, or none, the reference host takes its
    // place and a TLS answer is the proof.
    if (target && target->transport == RouteTransport::tcp)
        return RouteProbe{*target, reference, std::nullopt};
    return RouteProbe{RouteTarget{reference.host, reference.port, RouteTransport::tcp}, reference,
                      TargetProof::tlsAnswer};
}

std::function<QCoro::Task<Sample>(int socksPort)> quickMeasure(RouteProbe probe, Clock *clock)
{
    // The clock is held as a bare pointer and has to outlive the returned function. The limit is
    // the one the watch's own checks use.
    return [probe = std::move(probe), clock](int socksPort) {
        return quickProbeTcpRoute(probe, socksPort, RouteWatch::limit, clock);
    };
}

QList<ProxyProfile> replacementOrder(const QList<std::pair<ProxyProfile, Sample>> &results)
{
    QList<std::pair<ProxyProfile, Sample>> ranked;
    for (const auto &entry : results)
        if (qualifies(entry.second))
            ranked.append(entry);
    // Routes that compare equal keep the order in which their results came.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return compareRoutes(a.second, b.second) < 0; });
    QList<ProxyProfile> order;
    for (const auto &entry : std::as_const(ranked))
        order.append(entry.first);
    return order;
}

namespace {
constexpr int portAttempts = 4;
constexpr std::chrono::milliseconds portPause{250};
} // namespace

QCoro::Task<std::optional<OpenedRoute>> openOnPorts(QList<ProxyProfile> routes,
                                                    RouteProbeSettings settings,
                                                    std::optional<RouteTarget> target,
                                                    EnginePorts ports,
                                                    std::function<bool()> proceed)
{
    for (const ProxyProfile &route : std::as_const(routes)) {
        // An engine that refuses is tried four times on the same ports with 250 ms between, so one
        // route adds at most 750 ms of pauses. After any other failure the next route is tried at
        // once.
        for (int attempt = 1; attempt <= portAttempts; ++attempt) {
            // Asked before each attempt, hence also after a pause; a false answer gives up all
            // remaining routes.
            if (!proceed())
                co_return std::nullopt;
            std::unique_ptr<LocalProxy> opened;
            bool engineRefused = false;
            try {
                std::unique_ptr<LocalProxy> started = co_await LocalProxy::open(
                    settings.engine, route, settings.supervise, target, settings.clock, ports);
                opened = std::move(started);
            } catch (const EngineError &e) {
                // The engine ran and did not listen: most often the port is still held.
                qCWarning(lcRoutes, "replacement route not started: %s", qUtf8Printable(failureText(e)));
                engineRefused = true;
            } catch (const std::exception &e) {
                qCWarning(lcRoutes, "replacement route not started: %s", qUtf8Printable(failureText(e)));
            }
            if (opened) {
                qCInfo(lcRoutes, "route %s started on the local ports", qUtf8Printable(route.tag));
                co_return OpenedRoute{route, std::move(opened)};
            }
            if (!engineRefused)
                break;
            if (attempt < portAttempts) {
                Deadline pause(*settings.clock, portPause);
                co_await pause.expiry();
            }
        }
    }
    co_return std::nullopt;
}

WatchedRoute::WatchedRoute(QList<ProxyProfile> all, RouteProbeSettings given, RouteTarget to, QObject *parent)
    : QObject(parent), routes(std::move(all)), settings(std::move(given)), target(std::move(to))
{
}

WatchedRoute::~WatchedRoute()
{
    // The watch goes first because its hooks hold this object and use the engine.
    watch.reset();
    if (engine)
        engine->close();
}

QCoro::Task<> WatchedRoute::start(ProxyProfile route, EnginePorts ports)
{
    const Lifetime alive(life);
    // The new engine is opened before anything old is touched: if this throws, the previous route
    // and its watch stay as they are.
    std::unique_ptr<LocalProxy> opened =
        co_await LocalProxy::open(settings.engine, route, settings.supervise, target, settings.clock, ports);
    // The object that would own the new engine is gone, so it is closed here and no member is
    // touched.
    if (!alive) {
        opened->close();
        co_return;
    }
    watch.reset();
    if (engine)
        engine->close();
    engine = std::move(opened);
    active = route;
    RouteWatchHooks hooks;
    hooks.check = [this](std::chrono::milliseconds limit) { return check(limit); };
    hooks.rank = [this] { return rank(); };
    hooks.replace = [this](QList<ProxyProfile> order) { return replace(std::move(order)); };
    hooks.report = [this](RouteWatchReport report) { Q_EMIT reported(report); };
    watch = std::make_unique<RouteWatch>(*settings.clock, route.tag, std::move(hooks));
    watch->start();
}

QCoro::Task<bool> WatchedRoute::check(std::chrono::milliseconds limit)
{
    // With no engine running the check counts as a miss.
    if (!engine)
        co_return false;
    const RouteProbe probe = watchProbe(target, settings.reference);
    const int port = engine->socksPort();
    // No member is used after this wait, so no Lifetime is needed.
    const std::optional<double> trip = co_await attemptRoute(probe, port, limit, settings.clock);
    co_return trip.has_value();
}

QCoro::Task<QList<ProxyProfile>> WatchedRoute::rank()
{
    if (!engine || !active)
        co_return QList<ProxyProfile>();
    const Lifetime alive(life);
    QList<ProxyProfile> others = routes;
    others.removeAll(*active);
    if (others.isEmpty())
        co_return QList<ProxyProfile>();
    // Shared with the result hook, so the list lives as long as any copy of that hook.
    auto found = std::make_shared<QList<std::pair<ProxyProfile, Sample>>>();
    RouteCompareHooks hooks;
    hooks.proceed = [alive] { return bool(alive); };
    hooks.result = [found](ProxyProfile route, Sample sample) { found->append({route, sample}); };
    hooks.measure = quickMeasure(watchProbe(target, settings.reference), settings.clock);
    qCInfo(lcRoutes, "route %s missed: %d other routes compared", qUtf8Printable(active->tag),
           int(others.size()));
    co_await compareThroughEngines(others, std::nullopt, settings, hooks);
    const QList<ProxyProfile> order = replacementOrder(*found);
    qCInfo(lcRoutes, "%d of them qualify", int(order.size()));
    co_return order;
}

QCoro::Task<std::optional<QString>> WatchedRoute::replace(QList<ProxyProfile> order)
{
    if (!engine || !active)
        co_return std::nullopt;
    const Lifetime alive(life);
    const ProxyProfile dead = *active;
    // The ports are read while the engine still exists, for the next route to take over.
    const EnginePorts ports{engine->socksPort(), engine->tunnelPort()};
    order.removeAll(dead);
    if (order.isEmpty())
        co_return std::nullopt;

    // The old engine has to release the ports before another can listen on them.
    engine->close();
    engine.reset();
    QList<ProxyProfile> tried = order;
    // The old route is tried last, so that when no other starts it can serve the ports again.
    tried.append(dead);
    const std::function<bool()> proceed = [alive] { return bool(alive); };
    std::optional<OpenedRoute> opened = co_await openOnPorts(tried, settings, target, ports, proceed);
    if (!alive)
        co_return std::nullopt;
    if (!opened) {
        qCWarning(lcRoutes, "no route could be started on the local ports again");
        co_return std::nullopt;
    }
    engine = std::move(opened->proxy);
    active = opened->route;
    // Restarting the old route is no switch: the empty result makes RouteWatch treat it as no
    // alternative and set its retry time.
    if (opened->route == dead)
        co_return std::nullopt;
    co_return opened->route.tag;
}
