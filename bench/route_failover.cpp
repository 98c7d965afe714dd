// How long a game waits when the active route's server dies: three routes to the lab's game server, a
// client sending through the local tunnel port, the active route's server killed; the time from the kill
// to the first byte carried again through the same port (median of 5), beside the time a route takes to
// start cold and carry its first byte (the reference, measured in the same run). Then the false switches
// while a healthy route is watched (600 s unless `--healthy-seconds N` says otherwise). Not part of the
// tests; see route_failover.sh.
#include "fixtures/route_lab.h"
#include "fixtures/route_server_switch.h"
#include "net/clock.h"
#include "routes/route_watch.h"
#include "testsupport/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {
// One game connection to the tunnel: whether `bytes` came back within `limit`.
bool echoed(quint16 port, const QByteArray &bytes, std::chrono::milliseconds limit)
{
    QTcpSocket game;
    game.connectToHost(QHostAddress::LocalHost, port);
    QByteArray back;
    bool sent = false;
    return spinUntil(
        [&] {
            if (!sent && game.state() == QAbstractSocket::ConnectedState) {
                game.write(bytes);
                sent = true;
            }
            back += game.readAll();
            return back.size() >= bytes.size();
        },
        limit);
}

// Milliseconds until a game connection carries bytes through `port`; -1 past `limit`.
qint64 untilCarried(quint16 port, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limit.count()) {
        if (echoed(port, "ping", 300ms))
            return clock.elapsed();
        spin(50ms);
    }
    return -1;
}

RouteProbeSettings probeSettings(const RouteLab &lab)
{
    RouteProbeSettings settings;
    settings.engine = RouteLab::enginePath();
    settings.supervise = [](qint64) -> QCoro::Task<bool> { co_return true; };
    settings.curl = QStringLiteral("/usr/bin/curl");
    settings.reference = lab.reference();
    settings.clock = &SystemClock::instance();
    return settings;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int healthySeconds = 600;
    const QStringList arguments = app.arguments();
    const qsizetype given = arguments.indexOf(QStringLiteral("--healthy-seconds"));
    if (given > 0 && given + 1 < arguments.size())
        healthySeconds = std::max(1, arguments[given + 1].toInt());

    RouteLab lab;
    const RouteTarget target = lab.gameTarget();
    std::vector<double> failovers;
    std::vector<double> coldStarts;
    for (int run = 0; run < 5; ++run) {
        RouteServerSwitch server(lab.vmessServerPort());
        const QList<ProxyProfile> routes =
            parseProfiles(QStringList{lab.vmessLink(QString("A%1").arg(run), server.port()),
                                      lab.trojanLink("B"), lab.shadowsocksLink("C")}
                              .join('\n'));
        WatchedRoute watched(routes, probeSettings(lab), target);
        int switches = 0;
        QElapsedTimer sinceKill;
        QObject::connect(&watched, &WatchedRoute::reported, [&](const RouteWatchReport &report) {
            std::fprintf(stderr, "  %s: %s (%lld ms after the kill)\n",
                         qPrintable(routeWatchEventName(report.event)), qPrintable(report.route),
                         static_cast<long long>(sinceKill.isValid() ? sinceKill.elapsed() : -1));
            if (report.event == RouteWatchEvent::switched)
                ++switches;
        });
        QElapsedTimer cold;
        cold.start();
        runTask(watched.start(routes[0]));
        const quint16 port = quint16(*watched.proxy()->tunnelPort());
        if (untilCarried(port, 10s) < 0) {
            std::fprintf(stderr, "route_failover: the first route carries nothing\n");
            return 1;
        }
        coldStarts.push_back(double(cold.elapsed()));

        server.kill();
        sinceKill.start();
        const qint64 back = untilCarried(port, 60s);
        // The new engine's tunnel can carry bytes a moment before its SOCKS5 port answers and the switch
        // is reported.
        const bool reported = back >= 0 && spinUntil([&] { return switches > 0; }, 30s);
        const qint64 switchedAfter = sinceKill.elapsed();
        if (!reported || switches != 1 || !watched.proxy() || watched.proxy()->tunnelPort() != port) {
            std::fprintf(stderr,
                         "route_failover: run %d not carried again on port %u (first byte after %lld ms, "
                         "switches %d)\n",
                         run + 1, unsigned(port), static_cast<long long>(back), switches);
            return 1;
        }
        failovers.push_back(double(back));
        std::printf("run %d: carried again after %lld ms, switch reported after %lld ms (route %s)\n",
                    run + 1, static_cast<long long>(back), static_cast<long long>(switchedAfter),
                    qPrintable(watched.route()->tag));
        std::fflush(stdout);
    }
    const double failover = median(failovers);
    const double cold = median(coldStarts);
    std::printf("kill to first byte again, median of 5: %.0f ms (goal <= 6000 ms: %.2f of it)\n", failover,
                failover / 6000.0);
    std::printf(
        "cold start of a route to its first byte, median of 5: %.0f ms (failover / cold start %.2f)\n", cold,
        failover / cold);
    std::fflush(stdout);

    // A healthy route watched: no event at all is expected.
    RouteServerSwitch server(lab.vmessServerPort());
    const QList<ProxyProfile> routes = parseProfiles(
        QStringList{lab.vmessLink("Healthy", server.port()), lab.trojanLink("B"), lab.shadowsocksLink("C")}
            .join('\n'));
    WatchedRoute watched(routes, probeSettings(lab), target);
    int falseSwitches = 0;
    int downs = 0;
    QObject::connect(&watched, &WatchedRoute::reported, [&](const RouteWatchReport &report) {
        if (report.event == RouteWatchEvent::switched)
            ++falseSwitches;
        if (report.event == RouteWatchEvent::down)
            ++downs;
    });
    runTask(watched.start(routes[0]));
    const quint16 port = quint16(*watched.proxy()->tunnelPort());
    QElapsedTimer healthy;
    healthy.start();
    int carried = 0;
    int sent = 0;
    while (healthy.elapsed() < qint64(healthySeconds) * 1000) {
        ++sent;
        if (echoed(port, "game traffic", 2s))
            ++carried;
        spin(1s);
    }
    std::printf("healthy route watched %d s: false switches %d (must be 0), declared down %d times, game "
                "exchanges carried %d/%d\n",
                healthySeconds, falseSwitches, downs, carried, sent);
    return falseSwitches == 0 ? 0 : 1;
}
