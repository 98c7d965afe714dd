// kestrix ping HOST [--count N] [--json]: ICMP echo round trips to a game server or any host.
#include "cli/commands.h"
#include "cli/sample_output.h"
#include "measure/network.h"

namespace {
// Measures ICMP round trips to one host and prints the replies, the single times and a summary, or
// one JSON object. The entry function checks the count and the host before anything is sent; the
// coroutine then measures and turns a failed lookup, an unmeasured host and a silent host into
// separate errors. Output starts only once at least one reply is in. The limit below serves both
// the option's help text and the check.
constexpr int maxCount = 50;

QCoro::Task<int> ping(QString host, int count, bool json)
{
    Sample sample;
    try {
        QCoro::Task<Sample> measuring = measureGame(host, count);
        sample = co_await measuring;
    } catch (const LookupError &) {
        throw std::runtime_error(QString("Cannot look up '%1'.").arg(host).toStdString());
    }
    // Has to come before the test for replies: with nothing sent there are no replies either, and
    // the message would blame the host for 0 probes.
    if (sample.sent == 0)
        throw std::runtime_error(
            QString("Nothing measured for '%1' (no IPv4 address, or ICMP is not allowed).")
                .arg(host)
                .toStdString());
    if (sample.replies() == 0)
        throw std::runtime_error(
            QString("No reply from '%1' to %2 probes.").arg(host).arg(sample.sent).toStdString());
    if (json) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["host"] = host.toStdString();
        j.update(sampleJson(sample));
        out(QString::fromStdString(j.dump()) + "\n");
        co_return exitDone;
    }
    QStringList values;
    for (const double v : sample.values)
        values.append(milliseconds(v));
    out(QString("%1: %2 of %3 replies\n").arg(host).arg(sample.replies()).arg(sample.sent));
    out(QString("  round trips (ms): %1\n").arg(values.join(' ')));
    out("  " + sampleLine(sample) + "\n");
    co_return exitDone;
}

void definePing(QCommandLineParser &parser)
{
    parser.addPositionalArgument("HOST", "A host name or IPv4 address, such as a game server.");
    // The default "5" is what value("count") gives when the option is absent, so it passes the
    // same check as a typed number.
    parser.addOption(
        QCommandLineOption("count", QString("Send N probes, 1 to %1 (default 5).").arg(maxCount), "N", "5"));
    parser.addOption(QCommandLineOption(
        "json", "Print one JSON object: host, sent, replies, values, median, spread, loss, score."));
}

QCoro::Task<int> pingCommand(const QCommandLineParser &parser)
{
    bool ok = false;
    const int count = parser.value("count").toInt(&ok);
    // `ok` is false for text that is no number or does not fit an int. So "abc", 0 and 51 are
    // refused, 1 and 50 accepted.
    if (!ok || count < 1 || count > maxCount)
        throw UsageError(QString("The count must be a number from 1 to %1, not '%2'.")
                             .arg(maxCount)
                             .arg(parser.value("count"))
                             .toStdString());
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1)
        throw UsageError(arguments.isEmpty()
                             ? "Missing host."
                             : QString("Give one host, not %1.").arg(arguments.size()).toStdString());
    const QString host = arguments.first();
    // Checked here so that a malformed name is a usage error instead of a failed lookup.
    if (!validHost(host))
        throw UsageError(QString("Not a host name or usable IP address: '%1'.").arg(host).toStdString());
    return ping(host, count, parser.isSet("json"));
}

const bool registered = registerCommand({
    "ping",
    "ICMP echo round trips to a host: replies, loss, median and spread",
    "Sends ICMP echo requests to HOST one after another (650 ms limit each) and prints the round\n"
    "trips, the loss and the score (see 'kestrix help dns'). Exits with 1 when nothing came back.",
    definePing,
    pingCommand,
});
} // namespace
