#pragma once

#include "core/lifetime.h"
#include "measure/sample.h"
#include "routes/local_proxy.h"
#include "routes/route_compare.h"
#include "routes/route_probe.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Clock;
class ClockTimer;

// What the watch of the active route saw.
enum class RouteWatchEvent {
    down,          // two attempts in a row went unanswered
    switched,      // another route now carries the same local ports
    noAlternative, // no other route qualified: the dead one stays (said once until it answers again)
    recovered,     // the route answered again after it was declared down
};

// "down", "switched", "noAlternative" or "recovered".
QString routeWatchEventName(RouteWatchEvent event);

struct RouteWatchReport
{
    RouteWatchEvent event = RouteWatchEvent::down;
    QString route;                      // the route watched when it happened
    std::optional<QString> replacement; // the new route of a switch
};

struct RouteWatchHooks
{
    // One attempt across the active route within `limit`: true when it answered.
    std::function<QCoro::Task<bool>(std::chrono::milliseconds limit)> check;
    // Whether a pass may run now (no other work holds the route); a pass refused waits for the next.
    std::function<bool()> allowed;
    // The other routes compared against the same target: those that qualify, best first.
    std::function<QCoro::Task<QList<ProxyProfile>>()> rank;
    // The route is down: the first of `order` that starts on the same local ports replaces it. The new
    // route's name; none when none started (the dead one is kept).
    std::function<QCoro::Task<std::optional<QString>>(QList<ProxyProfile> order)> replace;
    std::function<void(const RouteWatchReport &report)> report;
};

// Watches the active route on a clock: an attempt every 2 s (1.5 s limit), two misses in a row declare it
// down, then it is replaced. The other routes are compared from the first miss on, so that the best is
// known when the second miss comes; an answer in between drops that comparison. With no replacement the
// next try comes 30 s later; after a switch no other switch comes for 60 s. Destroying or stopping it ends
// the watch: no hook is called afterwards.
class RouteWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds period{2000};
    static constexpr std::chrono::milliseconds limit{1500};
    static constexpr int missesDown = 2;
    static constexpr std::chrono::milliseconds retry{30000};
    static constexpr std::chrono::milliseconds hold{60000};

    RouteWatch(Clock &clock, QString route, RouteWatchHooks hooks, QObject *parent = nullptr);
    ~RouteWatch() override;

    // The first attempt comes one period from now.
    void start();
    void stop();
    bool running() const { return active; }
    QString route() const { return current; }
    // The route is declared down and not yet replaced.
    bool down() const { return misses >= missesDown; }

private:
    QCoro::Task<> pass();
    QCoro::Task<> rank();
    QCoro::Task<> replace();
    // No switch is held back, no retry awaited and no other work holds the route.
    bool mayReplace(std::chrono::milliseconds now) const;
    void startRanking();
    void forgetRanking();
    void schedule(std::chrono::milliseconds delay);
    void emitReport(RouteWatchEvent event, std::optional<QString> replacement = std::nullopt);

    Clock &clock;
    QString current;
    RouteWatchHooks hooks;
    ClockTimer *timer;
    LifetimeFlag life;
    bool active = false;
    bool passing = false;
    int misses = 0;
    bool noticeGiven = false;
    std::optional<std::chrono::milliseconds> holdUntil;
    std::optional<std::chrono::milliseconds> retryAt;
    // The comparison of the other routes: under way, its result, and whether the route is down and waits
    // for it. A comparison of an earlier round (the route answered meanwhile) is dropped.
    bool ranking = false;
    int round = 0;
    std::optional<QList<ProxyProfile>> ranked;
    bool replaceWhenRanked = false;
};

// What a watch attempt is made against: the game target of a TCP tunnel; else (a SOCKS5 route, a UDP
// tunnel) the reference point itself.
RouteProbe watchProbe(const std::optional<RouteTarget> &target, const ReferencePoint &reference);

// How the routes that may replace the watched one are measured: three attempts against the watch's own
// probe, all within the watch's limit (the usual comparison holds a silent target 3 s past its first
// answer, which would hold the game up as long).
std::function<QCoro::Task<Sample>(int socksPort)> quickMeasure(RouteProbe probe, Clock *clock);

// The qualifying routes of `results`, best first (ties keep their order).
QList<ProxyProfile> replacementOrder(const QList<std::pair<ProxyProfile, Sample>> &results);

struct OpenedRoute
{
    ProxyProfile route;
    std::unique_ptr<LocalProxy> proxy;
};

// Starts the first of `routes` whose engine opens on `ports`, with the tunnel to `target`; a port that the
// ended engine has not given up yet gets a few short retries. `proceed` is asked before each start; none
// when it says no or no route opens.
QCoro::Task<std::optional<OpenedRoute>> openOnPorts(QList<ProxyProfile> routes,
                                                    RouteProbeSettings settings,
                                                    std::optional<RouteTarget> target,
                                                    EnginePorts ports,
                                                    std::function<bool()> proceed);

// A route started on its own with a tunnel to a TCP target, watched, and replaced from the other routes
// on the same local ports: the command line's watch and its benchmark. Destroying it ends its engine.
class WatchedRoute : public QObject
{
    Q_OBJECT
public:
    WatchedRoute(QList<ProxyProfile> routes,
                 RouteProbeSettings settings,
                 RouteTarget target,
                 QObject *parent = nullptr);
    ~WatchedRoute() override;

    // Starts `route` (on `ports` when given) and watches it. Throws what starting the engine throws.
    QCoro::Task<> start(ProxyProfile route, EnginePorts ports = {});
    const LocalProxy *proxy() const { return engine.get(); }
    std::optional<ProxyProfile> route() const { return active; }

Q_SIGNALS:
    void reported(const RouteWatchReport &report);

private:
    QCoro::Task<bool> check(std::chrono::milliseconds limit);
    QCoro::Task<QList<ProxyProfile>> rank();
    QCoro::Task<std::optional<QString>> replace(QList<ProxyProfile> order);

    QList<ProxyProfile> routes;
    RouteProbeSettings settings;
    RouteTarget target;
    LifetimeFlag life;
    std::unique_ptr<LocalProxy> engine;
    std::optional<ProxyProfile> active;
    std::unique_ptr<RouteWatch> watch;
};
