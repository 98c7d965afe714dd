// kestrix ping HOST [--count N] [--json]: ICMP echo round trips to a game server or any host.
#include "cli/commands.h"
#include "measure/network.h"
#include "cli/sample_output.h"

namespace {
QCoro::Task<int> pingCommand(QStringList arguments)
{
    const bool json = takeFlag(arguments, "--json");
    int count = 5;
    if (const QString text = takeOption(arguments, "--count"); !text.isNull()) {
        bool ok = false;
        count = text.toInt(&ok);
        if (!ok || count < 1 || count > 50)
            throw UsageError("--count must be a number from 1 to 50");
    }
    if (arguments.size() != 1 || arguments.first().startsWith("--"))
        throw UsageError("give one host");
    const QString host = arguments.first();
    if (!validHost(host))
        throw UsageError(QString("not a host name or usable IP address: %1").arg(host).toStdString());

    QCoro::Task<Sample> task = measureGame(host, count);
    const Sample sample = co_await task;
    if (sample.sent == 0) {
        err(QString("kestrix: nothing measured for %1 (no IPv4 address, or ICMP is not allowed)\n").arg(host));
        co_return 1;
    }
    if (json) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["host"] = host.toStdString();
        j.update(sampleJson(sample));
        out(QString::fromStdString(j.dump()) + "\n");
    } else {
        QStringList values;
        for (const double v : sample.values)
            values.append(milliseconds(v));
        out(QString("%1: %2 of %3 replies\n").arg(host).arg(sample.replies()).arg(sample.sent));
        if (!values.isEmpty())
            out(QString("  round trips (ms): %1\n").arg(values.join(' ')));
        out("  " + sampleLine(sample) + "\n");
    }
    co_return sample.replies() > 0 ? 0 : 1;
}

const bool registered = registerCommand({
    "ping",
    "ping HOST [--count N] [--json]",
    "ICMP echo round trips to HOST (N probes, 1 to 50, default 5): replies, loss, median and spread",
    pingCommand,
});
} // namespace
