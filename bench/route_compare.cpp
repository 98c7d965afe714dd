// How near the ideal schedule a comparison of 12 routes through the real engine finishes: three
// workers on one cursor against (sum of the routes' own times) / 3. Four of the routes are refused by
// the engine, which then ends at once. Not part of the tests; see route_compare.sh.
#include "routes/route_compare.h"
#include "fixtures/route_lab.h"
#include "net/clock.h"
#include "testsupport/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
QCoro::Task<std::optional<Sample>>
compareAll(QList<ProxyProfile> routes, RouteTarget target, ReferencePoint reference, int &done, int &answered)
{
    RouteProbeSettings settings;
    settings.engine = RouteLab::enginePath();
    settings.reference = reference;
    settings.supervise = [](qint64) -> QCoro::Task<bool> { co_return true; };
    settings.clock = &SystemClock::instance();
    RouteCompareHooks hooks;
    hooks.proceed = [] { return true; };
    hooks.result = [&done, &answered](const ProxyProfile &, const Sample &sample) {
        ++done;
        answered += sample.replies() == 3 ? 1 : 0;
    };
    co_return co_await compareThroughEngines(routes, target, settings, hooks);
}
// The shortest finish of `times` spread over three workers in any way (every assignment tried).
double bestMakespan(const std::vector<double> &times)
{
    double best = 1e300;
    int combinations = 1;
    for (size_t i = 0; i < times.size(); ++i)
        combinations *= 3;
    for (int code = 0; code < combinations; ++code) {
        double load[3] = {0, 0, 0};
        int rest = code;
        for (const double t : times) {
            load[rest % 3] += t;
            rest /= 3;
        }
        best = std::min(best, std::max({load[0], load[1], load[2]}));
    }
    return best;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RouteLab lab;
    const RouteTarget target = lab.gameTarget(); // only the routes reach the game server there

    QStringList links;
    for (int i = 0; i < 12; ++i) {
        const QString name = QString("R%1").arg(i);
        if (i % 3 == 2)
            links.append(lab.refusedLink(name)); // 4 of 12
        else
            links.append(i % 2 ? lab.vmessLink(name) : lab.trojanLink(name));
    }
    const QList<ProxyProfile> routes = parseProfiles(links.join('\n'));

    // Each route alone, one after another: its own time.
    double sum = 0;
    double longest = 0;
    std::vector<double> times;
    for (const ProxyProfile &route : routes) {
        int done = 0;
        int answered = 0;
        QElapsedTimer t;
        t.start();
        runTask(compareAll({route}, target, lab.reference(), done, answered), std::chrono::seconds(60));
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        sum += seconds;
        longest = std::max(longest, seconds);
        times.push_back(seconds);
    }
    const double ideal = std::max(sum / 3, longest);
    const double optimal = bestMakespan(times);

    int done = 0;
    int answered = 0;
    QElapsedTimer whole;
    whole.start();
    runTask(compareAll(routes, target, lab.reference(), done, answered), std::chrono::seconds(120));
    const double wall = double(whole.nsecsElapsed()) / 1e9;

    std::printf(
        "routes %d (4 refused by the engine), results %d, routes with 3 answers across the route %d\n",
        int(routes.size()), done, answered);
    std::printf("sum of single-route times %.3f s, ideal schedule (3 workers) %.3f s\n", sum, ideal);
    std::printf("best possible 3-worker schedule of these times %.3f s\n", optimal);
    std::printf(
        "compare wall time %.3f s, ratio %.3f to the ideal, %.3f to the best schedule (target <= 1.15)\n",
        wall, wall / ideal, wall / optimal);
    return done == int(routes.size()) && answered == 8 ? 0 : 1;
}
