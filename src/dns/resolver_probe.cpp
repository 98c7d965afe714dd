/*
 * Times DNS queries over UDP and gathers the round trips into one Sample per resolver. queryOnce
 * times a single query, measureResolverAddresses runs it for each address and name in turn, and
 * measureResolversConcurrently spreads whole resolvers over several workers that share a Batch. A
 * lost query is not an error: it adds no time but still counts in the total given to the Sample.
 * An address that does not parse throws before the first query is sent.
 */
#include "dns/resolver_probe.h"

#include "kestrix/build_config.h"
#include "measure/latch.h"
#include "measure/network.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace std::chrono;
using kestrix::detail::Latch;

namespace {
// One query on a socket of its own: the round trip in milliseconds, or none when the query is
// lost (no socket, send failed, socket error, time-out).
QCoro::Task<std::optional<double>> queryOnce(QHostAddress server, QString name, DnsProbeSettings settings)
{
    // The latch and the result are declared before the timer and the socket, so they are destroyed
    // after them. The handlers below hold references to both.
    Latch latch;
    std::optional<double> rtt;
    QTimer timer;
    QUdpSocket socket;
    // The handlers are disconnected before the socket closes, so nothing that closing emits can
    // reach them.
    const auto stop = [&] {
        timer.stop();
        socket.disconnect();
        socket.close();
    };
    const bool v4 = server.protocol() == QAbstractSocket::IPv4Protocol;
    if (!socket.bind(v4 ? QHostAddress::AnyIPv4 : QHostAddress::AnyIPv6, 0)) {
        stop();
        co_return std::nullopt;
    }
    // The id is random over 0 to 65535, as the bound is exclusive. The packet is kept because each
    // reply is checked against it.
    const QByteArray query = dnsPacket(name, quint16(QRandomGenerator::system()->bounded(65536u)));
    steady_clock::time_point start;
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        // Taken before any datagram is read, so reading and checking do not add to the round trip.
        const auto at = steady_clock::now();
        // Datagrams are read out even once the latch is done, because QUdpSocket does not announce
        // new ones while an old one is left unread.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (latch.done())
                continue;
            // A datagram from another address or port is dropped without ending the wait, so the
            // real answer can still arrive within the limit.
            if (datagram.senderPort() != settings.port || !sameAddress(datagram.senderAddress(), server))
                continue;
            if (!validDnsAnswer(datagram.data(), query))
                continue;
            // Microseconds are counted first to keep the fraction: 12345 becomes 12.345 ms.
            rtt = double(duration_cast<microseconds>(at - start).count()) / 1000.0;
            latch.fire();
        }
    });
    QObject::connect(&socket, &QUdpSocket::errorOccurred, &socket, [&] { latch.fire(); });
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { latch.fire(); });
    start = steady_clock::now();
    timer.start(settings.limit);
    // A failed or partial send ends the query with rtt still empty, which counts as lost, instead
    // of waiting out the limit.
    if (socket.writeDatagram(query, server, settings.port) != query.size())
        latch.fire();
    co_await latch.wait();
    stop();
    co_return rtt;
}
} // namespace

QStringList resolverQueryNames()
{
    return {QString::fromLatin1(kestrix::build::serviceHost), "store.steampowered.com", "www.xbox.com"};
}

QCoro::Task<Sample> measureResolverAddresses(QStringList addresses, DnsProbeSettings settings)
{
    QList<QHostAddress> servers;
    for (const QString &text : addresses) {
        const std::optional<QHostAddress> address = parseIp(text);
        if (!address)
            throw std::invalid_argument("Invalid resolver address");
        servers.append(*address);
    }
    QList<double> rtts;
    for (const QHostAddress &server : servers) {
        for (const QString &name : settings.names) {
            const std::optional<double> rtt = co_await queryOnce(server, name, settings);
            if (rtt)
                rtts.append(*rtt);
        }
    }
    // The second argument is the number of queries sent, losses included: 2 addresses and 3 names
    // give 6, even if only 4 round trips were recorded.
    co_return Sample(rtts, qint64(servers.size()) * settings.names.size());
}

QCoro::Task<Sample> measureResolver(Resolver resolver)
{
    // Named locals: GCC 12 destroys a defaulted argument of a coroutine call inside co_await twice.
    const DnsProbeSettings settings;
    QCoro::Task<Sample> task = measureResolverAddresses(resolver.addresses, settings);
    co_return co_await task;
}

namespace {
// Shared by the workers of one call and kept alive by their shared_ptr. samples has one slot per
// resolver, at the same index.
struct Batch
{
    QList<QStringList> resolvers;
    DnsProbeSettings settings;
    std::function<void(qsizetype)> finished;
    QList<Sample> samples;
    qsizetype next = 0;
    qsizetype done = 0;
};

// Takes the next resolver of the batch until none is left.
QCoro::Task<> batchWorker(std::shared_ptr<Batch> batch)
{
    while (batch->next < batch->resolvers.size()) {
        // The index is claimed before the await, so a worker that runs meanwhile takes the next
        // one. It also fixes the result slot, which keeps input order whichever resolver finishes
        // first.
        const qsizetype index = batch->next++;
        QCoro::Task<Sample> task = measureResolverAddresses(batch->resolvers[index], batch->settings);
        batch->samples[index] = co_await task;
        ++batch->done;
        if (batch->finished)
            batch->finished(batch->done);
    }
}
} // namespace

QCoro::Task<QList<Sample>> measureResolversConcurrently(QList<QStringList> resolvers,
                                                        int concurrency,
                                                        std::function<void(qsizetype finished)> finished,
                                                        DnsProbeSettings settings)
{
    for (const QStringList &addresses : resolvers)
        for (const QString &text : addresses)
            if (!parseIp(text))
                throw std::invalid_argument("Invalid resolver address");
    auto batch = std::make_shared<Batch>();
    // The size has to be read before the list is moved away on the next line.
    batch->samples.resize(resolvers.size());
    batch->resolvers = std::move(resolvers);
    batch->settings = std::move(settings);
    batch->finished = std::move(finished);
    std::vector<QCoro::Task<>> workers;
    // QCoro tasks start when called, so the workers already overlap here and the loop below only
    // waits for them. Their number is at least 1 and at most one per resolver: concurrency 0 gives
    // 1, and 8 with 3 resolvers gives 3.
    for (int i = 0; i < std::max(concurrency, 1) && i < batch->resolvers.size(); ++i)
        workers.push_back(batchWorker(batch));
    for (QCoro::Task<> &worker : workers)
        co_await worker;
    co_return batch->samples;
}
