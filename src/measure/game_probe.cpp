#include "measure/icmp.h"
#include "measure/latch.h"
#include "measure/network.h"

#include <QCoroFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <thread>

using namespace std::chrono;
using kestrix::detail::Latch;

namespace {
using Ipv4 = std::array<std::uint8_t, 4>; // bytes in network order

// The IPv4 addresses the system gives for `name`; none when the look-up fails.
std::optional<std::vector<Ipv4>> systemIpv4(const std::string &name)
{
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return std::nullopt;
#endif
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    addrinfo *found = nullptr;
    const int failed = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    std::optional<std::vector<Ipv4>> addresses;
    if (failed == 0) {
        addresses.emplace();
        for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || !entry->ai_addr)
                continue;
            const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
            Ipv4 bytes;
            std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
            addresses->push_back(bytes);
        }
        freeaddrinfo(found);
    }
#ifdef _WIN32
    WSACleanup();
#endif
    return addresses;
}

// The IPv4 addresses of `host`, asked of the system on a thread of its own; empty when the answer
// takes longer than `limit` (the thread is left to finish alone). Throws LookupError when the
// look-up fails.
QCoro::Task<std::vector<Ipv4>> lookupIpv4(QString host, milliseconds limit)
{
    using Answer = std::optional<std::vector<Ipv4>>;
    QPromise<Answer> promise;
    const QFuture<Answer> future = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), name = host.toStdString()]() mutable {
        promise.addResult(systemIpv4(name));
        promise.finish();
    }).detach();

    Latch latch;
    QFutureWatcher<Answer> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, [&] { latch.fire(); });
    watcher.setFuture(future);
    QTimer::singleShot(limit, &watcher, [&] { latch.fire(); });
    co_await latch.wait();
    if (!future.isFinished())
        co_return std::vector<Ipv4>{};
    const Answer answer = future.result();
    if (!answer)
        throw LookupError("Host lookup failed");
    co_return *answer;
}

// Runs the blocking echo loop on a thread of its own and hands its result back to this thread's
// event loop.
QCoro::Task<std::optional<std::vector<double>>> echoInWorker(Ipv4 address, int count)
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
    const std::vector<Ipv4> addresses = co_await lookupIpv4(host, seconds(3));
    if (addresses.empty())
        co_return Sample();
    const std::optional<std::vector<double>> rtts = co_await echoInWorker(addresses.front(), count);
    if (!rtts)
        co_return Sample();
    co_return Sample(QList<double>(rtts->begin(), rtts->end()), count);
}
