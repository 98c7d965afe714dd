// kestrix dns [ADDRESS...] [--json]: DNS round trips to resolver addresses, ranked by score.
#include "app/headless.h"
#include "cli/commands.h"
#include "cli/sample_output.h"
#include "measure/network.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace {
// The resolvers to measure: one per address given on the command line; without any, the resolver
// list of the program (the user's saved resolvers and the built-in ones).
std::optional<QList<Resolver>> givenResolvers(const QStringList &addresses)
{
    // No value is different from an empty list: it tells dns() to take the service's own
    // resolvers, which it can ask for only after the settings are loaded.
    if (addresses.isEmpty())
        return std::nullopt;
    QList<Resolver> resolvers;
    for (const QString &address : addresses) {
        // The first bad address ends the command before any query is sent, even when the others
        // are usable.
        if (!usableIp(address))
            throw UsageError(QString("Not a usable IP address: '%1'.").arg(address).toStdString());
        // The address doubles as the name, so the printed rows have something to show for a
        // resolver that was never saved.
        resolvers.append({address, {address}});
    }
    return resolvers;
}

QCoro::Task<int> dns(std::optional<QList<Resolver>> given, bool json)
{
    Headless program;
    // Must finish before the resolvers are read below: the user's saved ones come from the
    // settings.
    co_await program.loadSettings();
    DnsService &service = program.dns();
    const QList<Resolver> resolvers = given.value_or(service.resolvers());

    {
        // The block ends the progress display before the ranking is printed.
        Progress progress("Measuring resolvers", int(resolvers.size()));
        const QMetaObject::Connection steps =
            QObject::connect(&service, &DnsService::changed, [&] { progress.step(service.compareDone()); });
        co_await service.compareTask(resolvers);
        // The lambda refers to `progress`, so the connection has to go before the block destroys
        // it; a later signal would reach a dead object.
        QObject::disconnect(steps);
    }
    QList<std::pair<Resolver, Sample>> ranked(service.results().begin(), service.results().end());
    // Fewer results than resolvers means the run ended early, and a ranking of the rest would pass
    // for a complete one.
    if (ranked.size() < resolvers.size())
        throw std::runtime_error("The comparison did not finish.");
    // Without a recommendation the command fails instead of printing a ranking. The sum gives the
    // message its scale: two resolvers with 3 queries each report 6.
    if (!service.recommended()) {
        const qint64 sent = std::accumulate(ranked.begin(), ranked.end(), qint64(0),
                                            [](qint64 sum, auto r) { return sum + r.second.sent; });
        throw std::runtime_error(QString("No resolver answered (%1 queries sent). Is this machine online?")
                                     .arg(sent)
                                     .toStdString());
    }

    // Lowest score first, equal scores in the order of the service's results. By the formula in
    // the help, median 20, spread 10 and no loss score 23, ahead of median 15 with one answer of
    // three lost, which scores about 482.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](auto a, auto b) { return a.second.score() < b.second.score(); });
    for (const auto &entry : ranked) {
        const Resolver &resolver = entry.first;
        const Sample &s = entry.second;
        if (json) {
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            j["name"] = resolver.name.toStdString();
            j["addresses"] = nlohmann::ordered_json::array();
            for (const QString &a : resolver.addresses)
                j["addresses"].push_back(a.toStdString());
            j.update(sampleJson(s));
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            // There is no median without an answer, so a dash takes its place, padded to the same
            // 9 characters to keep the columns in line. A name longer than 39 characters is not
            // cut and shifts its row.
            const std::optional<double> median = s.median();
            out(QString("%1  median %2  spread %3  answers %4/%5  score %6\n")
                    .arg(resolver.name, -39)
                    .arg(median ? milliseconds(*median) : QString("-"), 9)
                    .arg(milliseconds(s.spread()), 9)
                    .arg(s.replies())
                    .arg(s.sent)
                    .arg(QString::number(s.score(), 'f', 3)));
        }
    }
    co_return exitDone;
}

void defineDns(QCommandLineParser &parser)
{
    parser.addPositionalArgument("ADDRESS", "Resolver IP addresses (IPv4 or IPv6) to measure.",
                                 "[ADDRESS...]");
    parser.addOption(QCommandLineOption("json", "Print one JSON object a line: name, addresses, sent, "
                                                "replies, values, median, spread, loss, score."));
}

QCoro::Task<int> dnsCommand(const QCommandLineParser &parser)
{
    // The addresses are checked here, before the coroutine exists, so a usage error comes before
    // the settings are loaded.
    return dns(givenResolvers(parser.positionalArguments()), parser.isSet("json"));
}

const bool registered = registerCommand({
    "dns",
    "DNS round trips to resolvers, ranked by score",
    "Sends DNS queries (3 names per address) to each resolver ADDRESS, or without addresses to\n"
    "every saved and built-in resolver (8 at a time), and ranks them by score, lower is better:\n"
    "\n"
    "  score = median + loss% * 14 + spread * 0.3\n"
    "\n"
    "median and spread (slowest minus fastest answer) in milliseconds, loss in percent; a resolver\n"
    "that never answers scores 3900. Milliseconds and scores are printed with 3 decimals, loss with\n"
    "1. Exits with 1 when no resolver answered.",
    defineDns,
    dnsCommand,
});
} // namespace
