/*
 * Samples traffic and two reference routes while active and offers capped histories to the view.
 * setActive creates the timer that drives sample(); a pass reads the counters over the channel,
 * derives a rate from the previous reading and, when due, probes both routes. Passes are
 * coroutines, so after a wait they check the workbench's lifetime and the generation before
 * storing results. Changes reach the view through notify(), and summaryChanged follows when the
 * summary differs.
 */
#include "dashboard/dashboard_service.h"

#include "core/tasks.h"
#include "core/workbench.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "measure/network.h"
#include "net/clock.h"

namespace {
// A missing value becomes an invalid QVariant, not a dropped entry, so later points keep their
// position.
QVariantList pointList(const QList<std::optional<double>> &points)
{
    QVariantList list;
    for (const std::optional<double> &p : points)
        list.append(p ? QVariant(*p) : QVariant());
    return list;
}

// Calling an empty std::function would throw, so an unset source counts as none.
std::optional<QString> read(const std::function<std::optional<QString>()> &source)
{
    return source ? source() : std::nullopt;
}

QVariantMap summaryItem(const QString &icon, const QString &caption, const QString &value)
{
    return {{QStringLiteral("icon"), icon},
            {QStringLiteral("caption"), caption},
            {QStringLiteral("value"), value}};
}
} // namespace

DashboardService::DashboardService(Workbench &workbench, QObject *parent)
    : QObject(parent), bench(workbench),
      probe([](QString target) { return measureGame(std::move(target), 3); }),
      started(workbench.clock().monotonic())
{
    connect(this, &DashboardService::changed, this, [this] {
        // Rebuilding the summary calls the sources again on each change. shownSummary starts
        // empty, so the first comparison differs.
        QVariantList now = summary();
        if (now == shownSummary)
            return;
        shownSummary = std::move(now);
        Q_EMIT summaryChanged();
    });
}

qint64 DashboardService::elapsedMs() const
{
    return (bench.clock().monotonic() - started).count();
}

void DashboardService::notify()
{
    if (!bench.disposed())
        Q_EMIT changed();
}

void DashboardService::setActive(bool value)
{
    // Stopping is let through after the workbench is disposed, while starting is refused.
    if (value == active() || (value && bench.disposed()))
        return;
    ++generation;
    // Without earlier counters the first reading gives no rate, rather than an average over the
    // pause. The histories stay, so the charts carry on after a restart.
    lastCounters.clear();
    if (value) {
        // Thirty seconds back is beyond probeSeconds, so the first reading is followed by probes
        // at once.
        lastProbeSecond = elapsedMs() / 1000 - 30;
        timer = bench.clock().createTimer(this);
        connect(timer, &ClockTimer::timeout, this, [this] { detach(sample()); });
        timer->start(samplePeriod);
        // The timer must be set by now, because sample() does nothing when not active. This pass
        // saves waiting for the first tick.
        detach(sample());
    } else {
        timer->stop();
        // deleteLater allows a stop from within the timer's own signal; the null pointer then
        // makes active() false.
        timer->deleteLater();
        timer = nullptr;
    }
    notify();
}

QCoro::Task<> DashboardService::sample()
{
    if (sampling || !active())
        co_return;
    const int pass = generation;
    const Lifetime alive = bench.lifetime();
    sampling = true;
    try {
        const ChannelValue reply = co_await bench.channel().invokeMethod(QStringLiteral("traffic"));
        if (!alive)
            co_return;
        sampleFailure.clear();
        if (generation == pass) {
            const InterfaceCounters current = countersFromReply(reply);
            // The measured interval counts, not samplePeriod: ticks during a slow pass are
            // dropped, so readings can lie 4 s or 6 s apart.
            const qint64 now = elapsedMs();
            const std::optional<TrafficRate> rate =
                interfaceRate(lastCounters, current, double(now - lastReadingMs) / 1000.0);
            // Stored even when no rate came out, so a changed set of interfaces costs one reading.
            lastCounters = current;
            lastReadingMs = now;
            if (rate) {
                appendCapped(trafficHistory, *rate, trafficLength);
                notify();
            }
            const qint64 second = elapsedMs() / 1000;
            if (second - lastProbeSecond >= probeSeconds) {
                // Set before the wait, so a failed probe also waits for its next turn. After a
                // start at 100 s this held 70, so 30 >= 18 probes at once and the next is due from
                // 118 s.
                lastProbeSecond = second;
                // Both tasks start before either is awaited, so the routes are measured side by
                // side.
                auto inner = probeRoute(QString::fromLatin1(internalTarget));
                auto outer = probeRoute(QString::fromLatin1(externalTarget));
                const std::optional<Sample> innerSample = co_await inner;
                const std::optional<Sample> outerSample = co_await outer;
                if (!alive)
                    co_return;
                // Both routes change in one notification, so that the screen redraws the cards once.
                if (generation == pass && (innerSample || outerSample)) {
                    if (innerSample)
                        appendCapped(internalHistory, *innerSample, routeLength);
                    if (outerSample)
                        appendCapped(externalHistory, *outerSample, routeLength);
                    notify();
                }
            }
        }
    } catch (...) {
        if (!alive)
            co_return;
        if (const QString failure = currentFailure(); sampleFailure.isNew(failure))
            qCWarning(lcDashboard, "dashboard sample failed: %s", qUtf8Printable(failure));
    }
    // Reached after success, failure and a stale generation alike; left set, the flag would block
    // later passes.
    sampling = false;
}

// The target is taken by value because the coroutine outlives the caller's temporary. Exceptions
// end here as an empty result, so one failing route does not cost the other its sample.
QCoro::Task<std::optional<Sample>> DashboardService::probeRoute(QString target)
{
    const Lifetime alive = bench.lifetime();
    try {
        Sample measured = co_await probe(std::move(target));
        if (alive)
            probeFailure.clear();
        co_return measured;
    } catch (...) {
        // A failing probe appends nothing.
        if (alive) {
            if (const QString failure = currentFailure(); probeFailure.isNew(failure))
                qCWarning(lcDashboard, "route probe failed: %s", qUtf8Printable(failure));
        }
    }
    co_return std::nullopt;
}

void DashboardService::dispose()
{
    setActive(false);
}

QVariantList DashboardService::downloadSeries() const
{
    QVariantList list;
    for (const TrafficRate &r : trafficHistory)
        list.append(r.download);
    return list;
}

QVariantList DashboardService::uploadSeries() const
{
    QVariantList list;
    for (const TrafficRate &r : trafficHistory)
        list.append(r.upload);
    return list;
}

QString DashboardService::downloadText() const
{
    return readoutText(trafficHistory.isEmpty() ? std::nullopt
                                                : std::optional(trafficHistory.last().download),
                       2, QStringLiteral("Mbps"));
}

QString DashboardService::uploadText() const
{
    return readoutText(trafficHistory.isEmpty() ? std::nullopt : std::optional(trafficHistory.last().upload),
                       2, QStringLiteral("Mbps"));
}

QVariantMap DashboardService::routeView(const QList<Sample> &samples)
{
    // The texts describe the latest sample, the lists the whole history. If nothing was sent, loss
    // shows a dash and not 0 %.
    std::optional<double> ping;
    std::optional<double> loss;
    if (!samples.isEmpty()) {
        ping = samples.last().median();
        if (samples.last().sent > 0)
            loss = samples.last().loss();
    }
    return {{QStringLiteral("pingText"), readoutText(ping, 0, QStringLiteral("ms"))},
            {QStringLiteral("lossText"), readoutText(loss, 0, QStringLiteral("%"))},
            {QStringLiteral("ping"), pointList(pingHistory(samples))},
            {QStringLiteral("loss"), pointList(lossHistory(samples))}};
}

QVariantList DashboardService::summary() const
{
    const QString unset = QStringLiteral("انتخاب نشده");
    QVariantList items{summaryItem(QStringLiteral("adapter"), QStringLiteral("کارت شبکه"),
                                   read(sources.adapter).value_or(unset)),
                       summaryItem(QStringLiteral("dns"), QStringLiteral("DNS فعال در Kestrix"),
                                   read(sources.resolver).value_or(unset)),
                       summaryItem(QStringLiteral("recommend"), QStringLiteral("DNS پیشنهادی"),
                                   read(sources.recommended).value_or(QStringLiteral("در انتظار آزمون"))),
                       summaryItem(QStringLiteral("route"), QStringLiteral("اتصال محلی"),
                                   read(sources.activeRoute).value_or(QStringLiteral("غیرفعال")))};
    // The fifth item exists just when a destination is chosen, so the length of the list varies.
    if (const std::optional<QString> server = read(sources.server))
        items.append(summaryItem(QStringLiteral("gamepad"), QStringLiteral("مقصد انتخابی بازی"), *server));
    return items;
}

QString DashboardService::subtitle() const
{
#ifdef Q_OS_WIN
    return read(sources.game).value_or(QStringLiteral("پایش زندهٔ شبکهٔ ویندوز"));
#else
    return read(sources.game).value_or(QStringLiteral("پایش زندهٔ شبکهٔ این رایانه"));
#endif
}

// Shares its source with the summary's route item but has its own text for no route.
QString DashboardService::routeButtonText() const
{
    return read(sources.activeRoute).value_or(QStringLiteral("مسیرهای اتصال"));
}
