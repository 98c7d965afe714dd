// How closely measureResolver reports a known DNS round trip, next to dig and dnsping, and how
// near to the ideal schedule a batch of resolvers measured 8 at a time finishes.
// Runs inside the lab's network namespace (see measure_fidelity.sh); not part of the tests.
#include "dns/resolver_probe.h"
#include "fixtures/dns_lab.h"
#include "measure/network.h"
#include "testsupport/test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono;
using kestrix::lab::DnsLab;
using kestrix::lab::DnsResponder;

namespace {
constexpr int rounds = 10; // our probe: 10 × 3 queries; each peer: 30 queries
// dig, dnsping and floorClient all ask for this one name, so their times are for the same lookup.
const QString name = "store.steampowered.com";

// Averages the two middle values of a sorted copy. For an odd count both indexes meet: three
// values give v[1] twice, while thirty give the mean of v[14] and v[15].
double median(std::vector<double> v)
{
    // Without values the indexes below would fall outside the vector. The nan returned instead
    // carries through the error into the printed row.
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return (v[(n - 1) / 2] + v[n / 2]) / 2;
}

std::vector<double> ours(const QString &server)
{
    std::vector<double> rtts;
    for (int i = 0; i < rounds; ++i) {
        // A round runs to its end before the next one starts. Its round trips are pooled with the
        // others, so the median is taken over single queries and not over rounds.
        const Sample s = runTask(measureResolverAddresses({server}, DnsProbeSettings{}));
        rtts.insert(rtts.end(), s.values.begin(), s.values.end());
    }
    return rtts;
}

// Returns what the program wrote to standard output, whatever its exit code. A program that cannot
// start or is still running after 120 s gives an empty string, in which numbers() finds nothing.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(120000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// All numbers that `pattern` captures in `text`, scaled by `factor`.
std::vector<double> numbers(const QString &text, const QRegularExpression &pattern, double factor)
{
    std::vector<double> values;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // Group 1 must hold the digits, so a pattern needs its parentheses around them. The factor
        // brings the value to milliseconds: 850 usec × 0.001 = 0.85.
        values.push_back(m.captured(1).toDouble() * factor);
    }
    return values;
}

// A plain blocking client: what the lab and the kernel add by themselves.
std::vector<double> floorClient(const QString &server)
{
    std::vector<double> rtts;
    const QByteArray query = dnsPacket(name, 0x4242);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    ::inet_pton(AF_INET, server.toLatin1().constData(), &to.sin_addr);
    for (int i = 0; i < 3 * rounds; ++i) {
        // A new socket for each query, opened before the clock starts and closed after it is read,
        // so socket setup stays out of the time.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        char reply[512];
        const auto start = steady_clock::now();
        ::sendto(fd, query.constData(), size_t(query.size()), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
        if (::recv(fd, reply, sizeof reply, 0) > 0)
            rtts.push_back(double(duration_cast<microseconds>(steady_clock::now() - start).count()) / 1000);
        ::close(fd);
    }
    return rtts;
}

std::vector<double> dig(const QString &server)
{
    std::vector<double> rtts;
    static const QRegularExpression msec(R"(Query time: ([0-9.]+) msec)");
    static const QRegularExpression usec(R"(Query time: ([0-9.]+) usec)");
    for (int i = 0; i < 3 * rounds; ++i) {
        // One process per query and a single try: a query that times out leaves no "Query time"
        // line and so adds no value.
        const QString text = run("dig", {"@" + server, "+tries=1", "+time=2", "+noedns", name, "A"});
        for (const double v : numbers(text, msec, 1.0))
            rtts.push_back(v);
        for (const double v : numbers(text, usec, 0.001))
            rtts.push_back(v);
    }
    return rtts;
}

std::vector<double> dnsping(const QString &server)
{
    static const QRegularExpression time(R"(time=([0-9.]+) ms)");
    // One process sends all 30 queries without a pause. Waiting up to 2 s for each makes 60 s,
    // within the 120 s that run() allows.
    const QString text =
        run("dnsping", {"-s", server, "-c", QString::number(3 * rounds), "-i", "0", "-w", "2", "-e", name});
    return numbers(text, time, 1.0);
}

void fidelity()
{
    std::printf("Median error against the lab's set delay (ms; %d queries per tool)\n", 3 * rounds);
    std::printf("%8s %10s %10s %10s %12s %14s %12s\n", "delay", "ours", "dig", "dnsping", "ours/dig",
                "ours/dnsping", "lab floor");
    for (const int delay : {5, 20, 80}) {
        // The lab lasts for one pass and is gone before the next pass takes the same address with
        // another delay.
        DnsLab lab({{.address = "127.0.0.2", .delay = milliseconds(delay)}});
        // The error keeps its sign: a median of 20.3 ms at a delay of 20 gives 0.3, and a negative
        // value means the tool reported less than the set delay.
        const auto error = [delay](const std::vector<double> &rtts) { return median(rtts) - delay; };
        // The tools run one after another, so none of them loads the machine while another is
        // being timed.
        const double a = error(ours("127.0.0.2"));
        const double b = error(dig("127.0.0.2"));
        const double c = error(dnsping("127.0.0.2"));
        const double d = error(floorClient("127.0.0.2"));
        // dig reports whole milliseconds: an error of 0 there says nothing finer than that.
        const auto ratio = [](double x, double y) {
            // Signs are dropped, so errors of 0.150 and -0.300 give "0.50". A divisor under 0.0005
            // would show as 0.000 in its own column, and dividing by it would give a huge or
            // infinite ratio.
            return std::abs(y) < 0.0005 ? QString("n/a") : QString::number(std::abs(x) / std::abs(y), 'f', 2);
        };
        std::printf("%6d ms %10.3f %10.3f %10.3f %12s %14s %12.3f\n", delay, a, b, c, qPrintable(ratio(a, b)),
                    qPrintable(ratio(a, c)), d);
    }
}

void schedule()
{
    // Keep resolvers a multiple of concurrency: the ideal time below divides them as integers,
    // here 24 / 8 = 3 rounds.
    constexpr int resolvers = 24, perResolver = 2, concurrency = 8;
    constexpr milliseconds delay(20);
    std::vector<DnsResponder> responders;
    QList<QStringList> batch;
    for (int r = 0; r < resolvers; ++r) {
        QStringList addresses;
        for (int a = 0; a < perResolver; ++a) {
            const std::string address = "127.0.1." + std::to_string(1 + r * perResolver + a);
            responders.push_back({.address = address, .delay = delay});
            addresses.append(QString::fromStdString(address));
        }
        batch.append(addresses);
    }
    // Built before the clock starts, so that setting up 48 responders does not count as measuring
    // time.
    DnsLab lab(responders);
    const auto start = steady_clock::now();
    const QList<Sample> samples =
        runTask(measureResolversConcurrently(batch, concurrency, {}, DnsProbeSettings{}));
    const double took = double(duration_cast<microseconds>(steady_clock::now() - start).count()) / 1000;
    qint64 answered = 0;
    for (const Sample &s : samples)
        answered += s.replies();
    // 3 rounds × 2 addresses × 3 queries × 20 ms = 360 ms. This takes the six queries of a
    // resolver as running one after another.
    const double ideal = double(resolvers / concurrency) * perResolver * 3 * double(delay.count());
    std::printf(
        "\n%d resolver addresses (%d resolvers × %d), %d at a time, %lld ms per query: %lld/%d answered\n",
        resolvers * perResolver, resolvers, perResolver, concurrency, static_cast<long long>(delay.count()),
        static_cast<long long>(answered), resolvers * perResolver * 3);
    std::printf("took %.1f ms, ideal %.1f ms (rounds × 6 queries × delay), ratio %.3f\n", took, ideal,
                took / ideal);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!kestrix::lab::inLabNamespace()) {
        std::fprintf(stderr, "run through bench/measure_fidelity.sh (needs the lab's network namespace)\n");
        return 2;
    }
    fidelity();
    schedule();
    return 0;
}
