// kestrix dns [ADDRESS...] [--json]: DNS round trips to resolver addresses, ranked by score.
#include "cli/commands.h"
#include "cli/resolver_list.h"
#include "cli/sample_output.h"
#include "measure/network.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace {
constexpr int concurrency = 8;

struct Target
{
    QString name;
    QStringList addresses;
};

// The resolvers to measure: one per address given on the command line; without any, the user's
// saved resolvers and the built-in ones.
QList<Target> resolversToMeasure(const QStringList &addresses)
{
    QList<Target> targets;
    if (addresses.isEmpty()) {
        for (const Resolver &r : savedAndBuiltInResolvers())
            targets.append({r.name, r.addresses});
        return targets;
    }
    for (const QString &address : addresses) {
        if (!usableIp(address))
            throw UsageError(QString("Not a usable IP address: '%1'.").arg(address).toStdString());
        targets.append({address, {address}});
    }
    return targets;
}

// One sample per target, in the same order, with a progress line while it runs.
QCoro::Task<QList<Sample>> measure(QList<Target> targets)
{
    QList<QStringList> lists;
    for (const Target &t : targets)
        lists.append(t.addresses);
    Progress progress("Measuring resolvers", int(targets.size()));
    // A named value, not a temporary: GCC 12 frees a temporary argument of a coroutine too early.
    const DnsProbeSettings settings;
    QCoro::Task<QList<Sample>> task = measureResolversConcurrently(
        lists, concurrency, [&progress](qsizetype done) { progress.step(int(done)); }, settings);
    const QList<Sample> samples = co_await task;
    co_return samples;
}

QCoro::Task<int> dns(QList<Target> targets, bool json)
{
    QCoro::Task<QList<Sample>> measuring = measure(targets);
    const QList<Sample> samples = co_await measuring;
    if (std::none_of(samples.begin(), samples.end(), [](const Sample &s) { return s.replies() > 0; })) {
        const qint64 sent = std::accumulate(samples.begin(), samples.end(), qint64(0),
                                            [](qint64 sum, const Sample &s) { return sum + s.sent; });
        throw std::runtime_error(QString("No resolver answered (%1 queries sent). Is this machine online?")
                                     .arg(sent)
                                     .toStdString());
    }

    std::vector<qsizetype> order(std::size_t(targets.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&samples](qsizetype a, qsizetype b) {
        return samples[a].score() < samples[b].score();
    });
    for (const qsizetype i : order) {
        const Sample &s = samples[i];
        if (json) {
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            j["name"] = targets[i].name.toStdString();
            j["addresses"] = nlohmann::ordered_json::array();
            for (const QString &a : targets[i].addresses)
                j["addresses"].push_back(a.toStdString());
            j.update(sampleJson(s));
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            const std::optional<double> median = s.median();
            out(QString("%1  median %2  spread %3  answers %4/%5  score %6\n")
                    .arg(targets[i].name, -39)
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
    return dns(resolversToMeasure(parser.positionalArguments()), parser.isSet("json"));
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
