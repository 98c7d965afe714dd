#pragma once

#include "core/lifetime.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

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
    // The route is down: the other routes are compared and the best is started on the same local ports.
    // The new route's name; none when no other route qualified (the dead one is kept).
    std::function<QCoro::Task<std::optional<QString>>()> replace;
    std::function<void(const RouteWatchReport &report)> report;
};

// Watches the active route on a clock: an attempt every 2 s (1.5 s limit), two misses in a row declare it
// down, then it is replaced. With no replacement the next try comes 30 s later; after a switch no other
// switch comes for 60 s. Destroying or stopping it ends the watch: no hook is called afterwards.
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
};
