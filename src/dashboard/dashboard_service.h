#pragma once

#include "dashboard/dashboard_monitor.h"
#include "logging/failure.h"
#include "measure/sample.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class ClockTimer;
class Workbench;

// What the dashboard's summary reads from the other services; each is none when not set.
struct DashboardSources
{
    std::function<std::optional<QString>()> adapter;     // the selected adapter's name
    std::function<std::optional<QString>()> resolver;    // the resolver active in Kestrix
    std::function<std::optional<QString>()> recommended; // the recommended resolver
    std::function<std::optional<QString>()> activeRoute; // the active route's tag
    std::function<std::optional<QString>()> game;        // the game in front
    std::function<std::optional<QString>()> server;      // the chosen game destination
};

// The live dashboard: while it is on screen, the adapters' traffic every 2 s and ICMP round trips to
// an internal and an external reference address at most every 18 s, kept in short histories.
class DashboardService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QVariantList download READ downloadSeries NOTIFY changed)
    Q_PROPERTY(QVariantList upload READ uploadSeries NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
    Q_PROPERTY(QString trafficPeak READ trafficPeak NOTIFY changed)
    Q_PROPERTY(QVariantMap internalRoute READ internalView NOTIFY changed)
    Q_PROPERTY(QVariantMap externalRoute READ externalView NOTIFY changed)
    Q_PROPERTY(QVariantList summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString routeButtonText READ routeButtonText NOTIFY changed)

public:
    using RouteProbe = std::function<QCoro::Task<Sample>(QString target)>;

    static constexpr std::chrono::milliseconds samplePeriod{2000};
    static constexpr qint64 probeSeconds = 18;
    static constexpr qsizetype trafficLength = 45;
    static constexpr qsizetype routeLength = 30;
    static constexpr auto internalTarget = "178.22.122.100";
    static constexpr auto externalTarget = "1.1.1.1";

    explicit DashboardService(Workbench &bench, QObject *parent = nullptr);

    void setSources(DashboardSources value) { sources = std::move(value); }
    // Measures a route; three ICMP echoes by default.
    void setProbe(RouteProbe value) { probe = std::move(value); }

    // Starts or stops sampling; every change drops the results of passes started before it.
    void setActive(bool value);
    bool active() const { return timer != nullptr; }

    const QList<TrafficRate> &traffic() const { return trafficHistory; }
    const QList<Sample> &internalSamples() const { return internalHistory; }
    const QList<Sample> &externalSamples() const { return externalHistory; }

    // One sampling pass: the counters, a rate when one comes out, and the route probes when due.
    QCoro::Task<> sample();

    // What the view shows.
    QVariantList downloadSeries() const;
    QVariantList uploadSeries() const;
    QString downloadText() const;
    QString uploadText() const;
    QString trafficPeak() const { return trafficPeakText(trafficHistory); }
    QVariantMap internalView() const { return routeView(internalHistory); }
    QVariantMap externalView() const { return routeView(externalHistory); }
    QVariantList summary() const;
    QString subtitle() const;
    QString routeButtonText() const;

    // Shut-down: sampling stops.
    void dispose();

Q_SIGNALS:
    void changed();
    // After a change that alters the summary; the view rebuilds its items only then.
    void summaryChanged();

private:
    QCoro::Task<std::optional<Sample>> probeRoute(QString target);
    qint64 elapsedMs() const;
    static QVariantMap routeView(const QList<Sample> &samples);
    void notify();

    Workbench &bench;
    DashboardSources sources;
    RouteProbe probe;
    std::chrono::milliseconds started;

    QList<TrafficRate> trafficHistory;
    QList<Sample> internalHistory;
    QList<Sample> externalHistory;
    QVariantList shownSummary;
    ClockTimer *timer = nullptr;
    bool sampling = false;
    int generation = 0;
    RepeatedFailure sampleFailure; // logged once while it repeats
    RepeatedFailure probeFailure;
    qint64 lastReadingMs = 0;
    qint64 lastProbeSecond = -30;
    InterfaceCounters lastCounters;
};
