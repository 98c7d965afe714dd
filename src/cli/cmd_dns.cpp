// kestrix dns ADDRESS... [--json]: DNS round trips to resolver addresses, ranked by score.
#include "cli/commands.h"
#include "dns/resolver_probe.h"
#include "measure/network.h"
#include "cli/resolver_list.h"
#include "cli/sample_output.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace {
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
            throw UsageError(QString("not a usable IP address: %1").arg(address).toStdString());
        targets.append({address, {address}});
    }
    return targets;
}

QCoro::Task<int> dnsCommand(QStringList arguments)
{
    const bool json = takeFlag(arguments, "--json");
    for (const QString &a : arguments)
        if (a.startsWith("--"))
            throw UsageError(QString("unknown option %1").arg(a).toStdString());
    const QList<Target> targets = resolversToMeasure(arguments);

    QList<QStringList> lists;
    for (const Target &t : targets)
        lists.append(t.addresses);
    std::optional<Progress> progress;
    progress.emplace("Measuring resolvers", int(targets.size()));
    const DnsProbeSettings settings;
    QCoro::Task<QList<Sample>> task = measureResolversConcurrently(
        lists, 8, [&progress](qsizetype done) { progress->step(int(done)); }, settings);
    const QList<Sample> samples = co_await task;
    progress.reset(); // clears the progress line before the table

    std::vector<qsizetype> order(std::size_t(targets.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&samples](qsizetype a, qsizetype b) { return samples[a].score() < samples[b].score(); });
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
    co_return 0;
}

const bool registered = registerCommand({
    "dns",
    "dns [ADDRESS...] [--json]",
    "DNS round trips to each resolver address, or to every saved and built-in resolver (8 at a time), ranked by "
    "score; --json: one object per line",
    dnsCommand,
});
} // namespace
