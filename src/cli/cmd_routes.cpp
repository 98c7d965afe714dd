// kestrix routes FILE [--target HOST:PORT] [--engine PATH] [--json]: the routes of FILE compared through
// the engine, ranked, with the recommendation.
#include "cli/commands.h"
#include "cli/sample_output.h"
#include "core/service_client.h"
#include "net/clock.h"
#include "routes/route_compare.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {
struct RoutesInput
{
    QList<ProxyProfile> routes;
    std::optional<RouteTarget> target;
    QString engine;
    bool json = false;
};

// "HOST:PORT" or "[IPv6]:PORT"; none when malformed.
std::optional<RouteTarget> targetText(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    return gameRoute(host, text.mid(colon + 1), RouteTransport::tcp);
}

QString defaultEngine()
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/engine/xray.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/engine/xray");
#endif
}

QString curlProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Windows\\System32\\curl.exe");
#else
    return QStringLiteral("/usr/bin/curl");
#endif
}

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

QCoro::Task<int> compare(RoutesInput input)
{
    const bool terminal = stderrIsTerminal();
    const int total = int(input.routes.size());
    QList<std::pair<ProxyProfile, Sample>> results;
    RouteProbeSettings settings;
    settings.engine = input.engine;
    // The engine is tied to this process by the parent-death signal; there is no host to ask.
    settings.supervise = [](qint64) -> QCoro::Task<bool> { co_return true; };
    settings.curl = curlProgram();
    settings.reference = referenceOf(ServiceEndpoint::fromEnvironment());
    settings.clock = &SystemClock::instance();
    RouteCompareHooks hooks;
    hooks.proceed = [] { return true; };
    hooks.result = [&](const ProxyProfile &route, const Sample &sample) {
        results.append({route, sample});
        if (terminal)
            err(QString("[%1/%2] %3  %4/%5\n")
                    .arg(results.size())
                    .arg(total)
                    .arg(route.tag)
                    .arg(sample.replies())
                    .arg(sample.sent));
    };
    const std::optional<Sample> direct =
        co_await compareThroughEngines(input.routes, input.target, settings, hooks);

    QList<std::pair<ProxyProfile, Sample>> ranked = results;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return compareRoutes(a.second, b.second) < 0; });
    const auto best = bestRoute(results);
    const bool directBest =
        directPreferred(direct, best ? std::optional<Sample>(best->second) : std::nullopt);

    for (const auto &[route, s] : ranked) {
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
    if (direct) {
        if (input.json) {
            ordered_json j = {{"direct", sampleJson(*direct)}};
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            out(rankedLine(QStringLiteral("(direct)"), *direct));
        }
    }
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
    if (recommended.isEmpty()) {
        err(QStringLiteral("kestrix: no dependable route (a recommendation needs 2 answers out of 3).\n"));
        co_return exitFailed;
    }
    co_return exitDone;
}

void defineRoutes(QCommandLineParser &parser)
{
    parser.addPositionalArgument("FILE", "Share links (one a line) or Xray JSON, read strictly.");
    parser.addOption(QCommandLineOption("target",
                                        "Measure against this game server (TCP) instead of the "
                                        "reference HTTPS fetch; the direct path is measured too.",
                                        "HOST:PORT"));
    parser.addOption(
        QCommandLineOption("engine", "The engine program (default: engine/xray beside kestrix).", "PATH"));
    parser.addOption(QCommandLineOption("json", "Print one JSON object a line: each route ranked, the direct "
                                                "path, then the recommendation."));
}

QCoro::Task<int> routesCommand(const QCommandLineParser &parser)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        throw UsageError("Give one FILE.");
    RoutesInput input;
    input.json = parser.isSet("json");
    if (parser.isSet("target")) {
        input.target = targetText(parser.value("target"));
        if (!input.target)
            throw UsageError("--target must be HOST:PORT with a port of 1 to 65535.");
    }
    input.engine = parser.isSet("engine") ? parser.value("engine") : defaultEngine();
    if (!usableEnginePath(input.engine))
        throw UsageError(
            QString("No engine at '%1': an absolute path to an existing engine program is needed.")
                .arg(input.engine)
                .toStdString());
    QFile file(files.constFirst());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QString("Cannot read '%1'.").arg(files.constFirst()).toStdString());
    try {
        input.routes = parseProfiles(QString::fromUtf8(file.readAll()));
    } catch (const ProfileLineError &e) {
        throw UsageError(QString("line %1: %2").arg(e.line).arg(QString::fromUtf8(e.what())).toStdString());
    } catch (const ProfileFormatError &e) {
        throw UsageError(e.what());
    }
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
    "when it ranks at least as well. On a terminal each finished route is shown on standard error.\n"
    "Exits with 1 when nothing is recommended, 2 on bad input.",
    defineRoutes,
    routesCommand,
});
} // namespace
