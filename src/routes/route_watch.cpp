#include "routes/route_watch.h"

#include "core/tasks.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "net/clock.h"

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
}

void RouteWatch::schedule(std::chrono::milliseconds delay)
{
    if (active)
        timer->start(std::max(delay, std::chrono::milliseconds(0)));
}

void RouteWatch::emitReport(RouteWatchEvent event, std::optional<QString> replacement)
{
    if (hooks.report)
        hooks.report(RouteWatchReport{event, current, std::move(replacement)});
}

QCoro::Task<> RouteWatch::pass()
{
    if (!active || passing)
        co_return;
    const Lifetime alive(life);
    const std::chrono::milliseconds began = clock.monotonic();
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
        qCWarning(lcRoutes, "route check failed: %s", qUtf8Printable(currentFailure()));
    }
    if (!alive)
        co_return;
    passing = false;
    if (!active)
        co_return;
    if (answered) {
        if (misses >= missesDown)
            emitReport(RouteWatchEvent::recovered);
        misses = 0;
        noticeGiven = false;
        retryAt.reset();
        schedule(began + period - clock.monotonic());
        co_return;
    }
    if (++misses < missesDown) {
        schedule(began + period - clock.monotonic());
        co_return;
    }
    const std::chrono::milliseconds now = clock.monotonic();
    if (misses == missesDown)
        emitReport(RouteWatchEvent::down);
    // Held after a switch, or waiting for the next try: the route is still checked meanwhile.
    if ((holdUntil && now < *holdUntil) || (retryAt && now < *retryAt) ||
        (hooks.allowed && !hooks.allowed())) {
        schedule(began + period - now);
        co_return;
    }
    passing = true;
    std::optional<QString> replacement;
    try {
        const std::optional<QString> chosen = co_await hooks.replace();
        replacement = chosen;
    } catch (...) {
        qCWarning(lcRoutes, "route replacement failed: %s", qUtf8Printable(currentFailure()));
    }
    if (!alive)
        co_return;
    passing = false;
    if (!active)
        co_return;
    const std::chrono::milliseconds after = clock.monotonic();
    if (replacement) {
        emitReport(RouteWatchEvent::switched, replacement);
        current = *replacement;
        misses = 0;
        noticeGiven = false;
        retryAt.reset();
        holdUntil = after + hold;
        schedule(period);
        co_return;
    }
    if (!noticeGiven) {
        noticeGiven = true;
        emitReport(RouteWatchEvent::noAlternative);
    }
    retryAt = after + retry;
    schedule(period);
}
