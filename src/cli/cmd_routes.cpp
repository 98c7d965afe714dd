// kestrix routes FILE [--target HOST:PORT [--watch]] [--engine PATH] [--json]: the routes of FILE compared
// through the engine, ranked, with the recommendation; with --watch the best route is started, watched
// and replaced on the same local port until the tool is interrupted.
#include "app/headless.h"
#include "cli/commands.h"
#include "cli/input_text.h"
#include "cli/sample_output.h"
#include "core/service_client.h"
#include "net/clock.h"
#include "routes/route_compare.h"
#include "routes/route_watch.h"

#include <QCoroTimer>

#include <QCoreApplication>

#include <algorithm>
#include <memory>

#ifdef Q_OS_WIN
#include "cli/engine_job.h"
#endif

namespace {
// Compares the routes of a file through an external engine, prints them ranked with a
// recommendation, and on request keeps the best one running. The entry function fills this struct
// and rejects bad combinations; compare() then loads the settings, parses the routes, picks the
// engine and runs the measurement, whose results come back through a hook. With --watch it hands
// the best route to watchRoutes(), which runs until the tool is interrupted. The engine's lifetime
// is bound to the tool's through the supervise hook, so that hook must be set before the
// comparison starts.
struct RoutesInput
{
    QString file;
    std::optional<RouteTarget> target;
    std::optional<QString> engine; // --engine
    bool json = false;
    bool watch = false;
};

// "HOST:PORT" or "[IPv6]:PORT"; none when malformed.
std::optional<RouteTarget> targetText(const QString &text)
{
    // Split at the last colon, since an IPv6 host has colons of its own. No colon gives -1 and
    // ":443" gives 0; both lack a host and are refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    // "[::1]" has 5 characters, so the 3 inside remain. A host with a colon but no brackets is
    // refused, because its last group could not be told from a port.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    return gameRoute(host, text.mid(colon + 1), RouteTransport::tcp);
}

// --engine, else the saved "engine" setting, else the engine beside the tool or on the search path.
QString chosenEngine(const std::optional<QString> &given, const QString &saved)
{
    // A given path wins even when it is empty; compare() then reports that there is no engine and
    // does not fall back to the saved one.
    if (given)
        return *given;
    if (!saved.isEmpty())
        return saved;
    // An empty string stands for "none found", and compare() checks for it.
    return findDefaultEngine(QCoreApplication::applicationDirPath()).value_or(QString());
}

#ifdef Q_OS_WIN
// A free coroutine with its parameters by value: the frame itself keeps the job alive. The
// captures of a coroutine lambda would live only as long as the lambda object.
QCoro::Task<bool> putIntoJob(std::shared_ptr<EngineJob> job, qint64 pid)
{
    co_return job->watch(pid);
}
#endif

// A full path, so the search path has no say in which curl runs.
QString curlProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Windows\\System32\\curl.exe");
#else
    return QStringLiteral("/usr/bin/curl");
#endif
}

// Used for the routes and the direct path alike, so their columns line up. A dash stands for the
// median when nothing answered.
QString rankedLine(const QString &name, const Sample &s)
{
    const std::optional<double> median = s.median();
    return QString("%1  replies %2/%3  median %4  spread %5  score %6\n")
        .arg(name, -24)
        .arg(s.replies())
        .arg(s.sent)
        .arg(median ? milliseconds(*median) : QString("-"), 9)
        .arg(milliseconds(s.spread()), 9)
        .arg(QString::number(s.score(), 'f', 3));
}

// Gives a whole line with its newline. Only the switch message needs the port: it tells the player
// that the local address stays as it was.
QString eventLine(const RouteWatchReport &report, int port)
{
    switch (report.event) {
    case RouteWatchEvent::down:
        return QString("Route %1 did not answer twice in a row.\n").arg(report.route);
    case RouteWatchEvent::switched:
        return QString("Route %1 replaced by %2; the game still connects to 127.0.0.1:%3.\n")
            .arg(report.route, report.replacement.value_or(QString()))
            .arg(port);
    case RouteWatchEvent::noAlternative:
        return QString("No other route answered; %1 is kept and tried again in 30 s.\n").arg(report.route);
    case RouteWatchEvent::recovered:
        return QString("Route %1 answers again.\n").arg(report.route);
    }
    // Reached only for a value outside the four events above, and prints as nothing.
    return {};
}

// Prints each event of the watch as it comes.
void printWatchEvents(WatchedRoute *watched, bool json, int port, const QString &address)
{
    // Everything is captured by value, so the lambda needs none of the caller's locals. The
    // connection ends with `watched`.
    QObject::connect(watched, &WatchedRoute::reported, [json, port, address](RouteWatchReport report) {
        if (!json) {
            out(eventLine(report, port));
            return;
        }
        ordered_json j = {{"event", routeWatchEventName(report.event).toStdString()},
                          {"route", report.route.toStdString()}};
        // The key is left out, not null, when the event has no replacement.
        if (report.replacement)
            j["replacement"] = report.replacement->toStdString();
        j["address"] = address.toStdString();
        out(QString::fromStdString(j.dump()) + "\n");
    });
}

// Starts `best` with a tunnel to the target, prints the address the game uses, and prints each event of
// its watch until the tool is interrupted (the engine ends with it).
QCoro::Task<int> watchRoutes(
    QList<ProxyProfile> routes, ProxyProfile best, RouteProbeSettings settings, RouteTarget target, bool json)
{
    // Lives in this coroutine's frame; the endless loop at the end keeps the frame, and with it
    // the watch, alive.
    WatchedRoute watched(routes, settings, target);
    co_await watched.start(best);
    // Asked for after the start, when the tunnel should exist. The port is read once and used for
    // each later event, which relies on replacements taking the same port.
    const std::optional<int> port = watched.proxy()->tunnelPort();
    // A logic error, since a started route with a target is expected to have a port; no input of
    // the user's explains its absence.
    if (!port)
        throw std::logic_error("The watched route has no tunnel port.");
    const QString address = QStringLiteral("127.0.0.1:") + QString::number(*port);
    if (json) {
        const ordered_json j = {
            {"event", "started"}, {"route", best.tag.toStdString()}, {"address", address.toStdString()}};
        out(QString::fromStdString(j.dump()) + "\n");
    } else {
        out(QStringLiteral("Route ") + best.tag + QStringLiteral(" is active: the game connects to ") +
            address + QStringLiteral(" (watched; interrupt to stop).\n"));
    }
    // Connected after the start line is printed, so that line comes before any event.
    printWatchEvents(&watched, json, *port, address);
    // Each sleep gives control back to the event loop, which the watch needs to run and report.
    // The length does not matter, as nothing is done on waking.
    for (;;)
        co_await QCoro::sleepFor(std::chrono::hours(1));
}

QCoro::Task<int> compare(RoutesInput input)
{
    Headless program;
    co_await program.loadSettings();
    // Tested before the file is read or an engine is looked for, so such a session ends here
    // whatever the input.
    if (program.workbench().customerSession())
        throw std::runtime_error("No engine runs in a customer session (FERROWIN_CUSTOMER_SESSION=1).");
    // Read strictly, not as a subscription: one refused link ends the command before an engine
    // starts.
    const QList<ProxyProfile> routes = routesOfText(readInputText(input.file), false);
    const QString engine = chosenEngine(input.engine, program.workbench().settings()->engine());
    if (engine.isEmpty())
        throw std::runtime_error(
            "No engine found: give --engine PATH, or choose one in the program's routes tab.");
    // The kind is asked only of a path that passed the first check. A bad path and an unknown
    // program both leave it empty and share the error below.
    const std::optional<EngineKind> kind = usableEnginePath(engine) ? engineKind(engine) : std::nullopt;
    if (!kind)
        throw std::runtime_error(
            QString(
                "No engine at '%1': an absolute path to an installed xray (or, on Linux, v2ray) is needed.")
                .arg(engine)
                .toStdString());

    // Comes first in the output, before any result, so a reader of the JSON lines must expect this
    // object ahead of the routes.
    if (input.json) {
        const ordered_json j = {{"engine", engineName(*kind).toStdString()}, {"path", engine.toStdString()}};
        out(QString::fromStdString(j.dump()) + "\n");
    } else {
        out(QStringLiteral("Engine: ") + engineName(*kind) + QStringLiteral(" (") + engine +
            QStringLiteral(")\n"));
    }

    const bool terminal = stderrIsTerminal();
    // Counts only the routes this engine can carry, so the progress can reach its total: of 5
    // routes with 2 that need Xray, the first shows [1/3].
    const int total = int(carriedRoutes(routes, engine).size());
    QList<std::pair<ProxyProfile, Sample>> results;
    RouteProbeSettings settings;
    settings.engine = engine;
#ifdef Q_OS_WIN
    // The engines go into a kill-on-close job of the tool's own: they end when it ends.
    auto job = std::make_shared<EngineJob>();
    // Without the job the engines could outlive the tool, so none is started.
    if (!job->ready())
        throw std::runtime_error("Cannot create the job object that ends the engines with the tool.");
    // The lambda shares ownership of the job, and so does each copy of the settings, including the
    // one given to watchRoutes().
    settings.supervise = [job](qint64 pid) { return putIntoJob(job, pid); };
#else
    // The engine is tied to this process by the parent-death signal; there is no host to ask.
    settings.supervise = [](qint64) -> QCoro::Task<bool> { co_return true; };
#endif
    settings.curl = curlProgram();
    settings.reference = referenceOf(ServiceEndpoint::fromEnvironment());
    settings.clock = &SystemClock::instance();
    RouteCompareHooks hooks;
    // The tool has no way to cancel a comparison halfway, so the answer is always to go on.
    hooks.proceed = [] { return true; };
    // Captures locals by reference, which holds because this coroutine waits below until the
    // comparison is over. Results are appended in the order they finish, not in file order.
    hooks.result = [&](ProxyProfile route, Sample sample) {
        results.append({route, sample});
        // Progress is left out when standard error is redirected, so a log gets only real
        // messages.
        if (terminal)
            err(QString("[%1/%2] %3  %4/%5\n")
                    .arg(results.size())
                    .arg(total)
                    .arg(route.tag)
                    .arg(sample.replies())
                    .arg(sample.sent));
    };
    const std::optional<Sample> direct =
        co_await compareThroughEngines(routes, input.target, settings, hooks);

    // A sorted copy; `results` keeps its order for bestRoute(). Ties stay in finishing order. With
    // loss ranked before score, as the help says, a route with 3 of 3 answers and a median of 80
    // ms precedes one with 2 of 3 and 20 ms.
    QList<std::pair<ProxyProfile, Sample>> ranked = results;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](auto a, auto b) { return compareRoutes(a.second, b.second) < 0; });
    // Can be empty although routes were ranked, when none answered often enough to be recommended.
    const auto best = bestRoute(results);
    // The best route may be absent, so its sample is passed as an optional and the direct path can
    // still be chosen.
    const bool directBest =
        directPreferred(direct, best ? std::optional<Sample>(best->second) : std::nullopt);

    for (const auto &entry : ranked) {
        const ProxyProfile &route = entry.first;
        const Sample &s = entry.second;
        if (input.json) {
            ordered_json j = ordered_json::object();
            j["name"] = route.tag.toStdString();
            j["protocol"] = route.protocol.toStdString();
            j["endpoint"] = route.endpoint().toStdString();
            j.update(sampleJson(s));
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            out(rankedLine(route.tag, s));
        }
    }
    for (const ProxyProfile &route : routes) {
        // A feature is looked up only for a route the engine cannot carry; the others yield none
        // and are skipped. These routes have no sample, so they follow the ranking instead of
        // appearing in it.
        const std::optional<QString> feature =
            engineCarries(*kind, route.outbound) ? std::nullopt : xrayOnlyFeature(route.outbound);
        if (!feature)
            continue;
        if (input.json) {
            ordered_json j = ordered_json::object();
            j["name"] = route.tag.toStdString();
            j["protocol"] = route.protocol.toStdString();
            j["endpoint"] = route.endpoint().toStdString();
            j["needsXray"] = feature->toStdString();
            j["note"] = needsXrayText().toStdString();
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            out(QString("%1  %2 (%3)\n").arg(route.tag, -24).arg(needsXrayText(), *feature));
        }
    }
    if (direct) {
        if (input.json) {
            // Nested under a key of its own, which tells it apart from the route objects, whose
            // numbers stand at the top level.
            ordered_json j = {{"direct", sampleJson(*direct)}};
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            out(rankedLine(QStringLiteral("(direct)"), *direct));
        }
    }
    // The direct path goes first, then the best route; an empty string means neither, and becomes
    // null in the JSON.
    const QString recommended = directBest ? QStringLiteral("direct") : best ? best->first.tag : QString();
    if (input.json) {
        ordered_json j = {{"recommended", recommended.isEmpty() ? ordered_json(nullptr)
                                                                : ordered_json(recommended.toStdString())}};
        out(QString::fromStdString(j.dump()) + "\n");
    } else if (directBest) {
        out(QStringLiteral("Recommended: the direct path\n"));
    } else if (best) {
        out(QStringLiteral("Recommended: ") + best->first.tag + "\n");
    }
    if (input.watch && input.target) { // --watch comes with --target
        // The best route is started even when the direct path measured better: the game is to use it.
        if (!best) {
            // This fails even when the direct path was just recommended, because a watch needs a
            // route to start.
            err(QStringLiteral("kestrix: no dependable route to watch (2 answers out of 3 are needed).\n"));
            co_return exitFailed;
        }
        const int code = co_await watchRoutes(routes, best->first, settings, *input.target, input.json);
        co_return code;
    }
    // The JSON form has already printed its null recommendation; the message and the exit code
    // report the failure in both forms.
    if (recommended.isEmpty()) {
        err(QStringLiteral("kestrix: no dependable route (a recommendation needs 2 answers out of 3).\n"));
        co_return exitFailed;
    }
    co_return exitDone;
}

void defineRoutes(QCommandLineParser &parser)
{
    parser.addPositionalArgument(
        "FILE", "Share links (one a line) or Xray JSON, read strictly; - for standard input.");
    parser.addOption(QCommandLineOption("target",
                                        "Measure against this game server (TCP) instead of the "
                                        "reference HTTPS fetch; the direct path is measured too.",
                                        "HOST:PORT"));
    parser.addOption(QCommandLineOption("engine",
                                        "The engine program, xray (or, on Linux, v2ray). Default: the "
                                        "program's saved engine, else engine/xray beside kestrix, else an "
                                        "xray or a v2ray on the PATH.",
                                        "PATH"));
    parser.addOption(QCommandLineOption("json",
                                        "Print one JSON object a line: the engine, each route ranked, "
                                        "the routes that need Xray, the direct path, then the "
                                        "recommendation; with --watch, each event."));
    parser.addOption(QCommandLineOption("watch",
                                        "With --target: start the best route, print the local address "
                                        "the game uses, and watch the route (every 2 s), replacing it "
                                        "on the same local port when it stops answering; runs until "
                                        "interrupted."));
}

QCoro::Task<int> routesCommand(const QCommandLineParser &parser)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        throw UsageError("Give one FILE.");
    RoutesInput input;
    input.file = files.constFirst();
    input.json = parser.isSet("json");
    if (parser.isSet("target")) {
        // An empty result covers a missing host, unbracketed IPv6 and whatever gameRoute refuses,
        // so one message serves them all.
        input.target = targetText(parser.value("target"));
        if (!input.target)
            throw UsageError("--target must be HOST:PORT with a port of 1 to 65535.");
    }
    if (parser.isSet("engine"))
        input.engine = parser.value("engine");
    input.watch = parser.isSet("watch");
    // The watch opens a tunnel to the target, so without one there is nothing to connect the game
    // to. compare() relies on this check.
    if (input.watch && !input.target)
        throw UsageError("--watch needs --target HOST:PORT.");
    return compare(input);
}

const bool registered = registerCommand({
    "routes",
    "Routes of a file compared through the engine, ranked, with the recommendation",
    "Starts the engine once per route of FILE (three at a time) and measures each: with --target,\n"
    "three round trips across the route (a TLS handshake with a game server on port 443; otherwise a\n"
    "round trip to the service while a connection to the game server stays open), and the direct path\n"
    "in the same terms beside; without, three reference HTTPS fetches through the route with curl. A\n"
    "route whose server does not answer scores no replies. Routes are ranked by loss, then score\n"
    "(lower is better). A route is recommended with at least 2 answers out of 3; the direct path wins\n"
    "when it ranks at least as well. Routes the engine cannot carry (v2ray, and a route with REALITY,\n"
    "XHTTP, gRPC, the Vision flow...) are not started and are listed as needing Xray. On a terminal\n"
    "each finished route is shown on standard error. Not available in a customer session. With\n"
    "--watch (and --target) the best route is started with a local tunnel to the game server, its\n"
    "address printed, and the route checked every 2 s through the engine; after two misses the other\n"
    "routes are compared and the best is started on the same local port, each event printed (one\n"
    "line, or JSON with --json) until the tool is interrupted; the engine ends with the tool. Exits\n"
    "with 1 when nothing is recommended or the input is refused, 2 on a bad command line.",
    defineRoutes,
    routesCommand,
});
} // namespace
