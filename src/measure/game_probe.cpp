#include "measure/icmp.h"
#include "measure/latch.h"
#include "measure/network.h"

#include <QCoroFuture>
#include <QHostInfo>
#include <QPromise>

#include <thread>

using namespace std::chrono;
using kestrix::detail::Latch;

namespace {
// The IPv4 addresses of `host`; empty when the look-up takes longer than `limit`.
// Throws LookupError when the look-up fails.
QCoro::Task<QList<QHostAddress>> lookupIpv4(QString host, milliseconds limit)
{
    Latch latch;
    std::optional<QHostInfo> info;
    QObject context;
    const int id = QHostInfo::lookupHost(host, &context, [&](const QHostInfo &found) {
        info = found;
        latch.fire();
    });
    QTimer::singleShot(limit, &context, [&] { latch.fire(); });
    co_await latch.wait();
    if (!info) {
        QHostInfo::abortHostLookup(id);
        co_return QList<QHostAddress>{};
    }
    if (info->error() != QHostInfo::NoError)
        throw LookupError("Host lookup failed");
    QList<QHostAddress> v4;
    for (const QHostAddress &address : info->addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            v4.append(address);
    co_return v4;
}

// Runs the blocking echo loop on a thread of its own and hands its result back to this thread's
// event loop.
QCoro::Task<std::optional<std::vector<double>>> echoInWorker(std::array<std::uint8_t, 4> address, int count)
{
    QPromise<std::optional<std::vector<double>>> promise;
    QFuture<std::optional<std::vector<double>>> future = promise.future();
    promise.start();
    std::thread worker([promise = std::move(promise), address, count]() mutable {
        try {
            promise.addResult(kestrix::icmp::echoLoop(address, count));
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    });
    struct Joiner
    {
        std::thread &thread;
        ~Joiner() { thread.join(); } // the worker has only its return left once the future ends
    } joiner{worker};
    co_return co_await future;
}
} // namespace

QCoro::Task<Sample> measureGame(QString host, int count)
{
    if (!validHost(host) || count <= 0)
        co_return Sample();
    const QList<QHostAddress> addresses = co_await lookupIpv4(host, seconds(3));
    if (addresses.isEmpty())
        co_return Sample();
    const quint32 v4 = addresses.first().toIPv4Address();
    const std::array<std::uint8_t, 4> bytes{std::uint8_t(v4 >> 24), std::uint8_t(v4 >> 16),
                                            std::uint8_t(v4 >> 8), std::uint8_t(v4)};
    const std::optional<std::vector<double>> rtts = co_await echoInWorker(bytes, count);
    if (!rtts)
        co_return Sample();
    co_return Sample(QList<double>(rtts->begin(), rtts->end()), count);
}
