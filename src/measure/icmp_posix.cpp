/*
 * Measures round trips with ICMP echo requests over one blocking socket. echoLoop opens the socket
 * and sends probes one at a time; probe builds a request, then reads packets until classify
 * recognises an answer to it or the time is up. The identifier and the sequence number tie an
 * answer to its request, so late replies to earlier probes and other programs' traffic are read
 * and dropped.
 */
#include "measure/icmp.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

using namespace std::chrono;

namespace kestrix::icmp {
namespace {
constexpr std::uint8_t echoRequest = 8, echoReply = 0;
constexpr std::size_t dataSize = 16, headerSize = 8;

class Socket
{
public:
    explicit Socket(int handle) : fd(handle) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    const int fd;
};

// The Internet checksum: the complement of the one's-complement sum of big-endian 16-bit words.
// For the words 0x0800, 0x0000, 0x1234 and 0x0001 the sum is 0x1a35 and the result 0xe5ca. The
// checksum field itself must be zero while this runs.
std::uint16_t checksum(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += std::uint32_t(data[i]) << 8 | data[i + 1];
    if (size % 2)
        sum += std::uint32_t(data[size - 1]) << 8;
    // One fold can carry again: 0x2ffff gives 0x10001, and that gives 2.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

std::uint16_t field16(const std::uint8_t *at)
{
    return std::uint16_t(at[0] << 8 | at[1]);
}

// "none" means the packet is not about our request and waiting goes on; "failed" ends the probe
// early as lost.
enum class Outcome { none, reply, failed };

// What one received packet (from `from`) says about our request `id`/`seq`. A raw socket sees
// the IPv4 header and every ICMP packet of the host; a ping socket only its own ICMP messages.
Outcome classify(const std::uint8_t *packet,
                 std::size_t size,
                 bool raw,
                 std::uint16_t id,
                 std::uint16_t seq,
                 const sockaddr_in &from,
                 const sockaddr_in &target)
{
    if (raw) {
        if (size < 20)
            return Outcome::none;
        // The low four bits give the header length in 32-bit words: a first byte of 0x45 means 5 ×
        // 4 = 20 bytes. Options make it longer, so the ICMP part cannot be assumed at a fixed
        // offset.
        const std::size_t ihl = std::size_t(packet[0] & 0x0f) * 4;
        if (ihl < 20 || size < ihl + headerSize)
            return Outcome::none;
        packet += ihl;
        size -= ihl;
    } else if (size < headerSize) {
        return Outcome::none;
    }
    const std::uint8_t type = packet[0];
    if (type == echoReply) {
        if (from.sin_addr.s_addr != target.sin_addr.s_addr || packet[1] != 0)
            return Outcome::none;
        // The identifier is compared on a raw socket alone, because a ping socket sends its own in
        // place of ours.
        if ((raw && field16(packet + 4) != id) || field16(packet + 6) != seq)
            return Outcome::none;
        return Outcome::reply;
    }
    // Destination unreachable, time exceeded, ...: the original IPv4 header and the first 8 bytes
    // of our request follow the 8-byte ICMP header.
    if (!raw || (type != 3 && type != 11 && type != 12))
        return Outcome::none;
    const std::uint8_t *inner = packet + headerSize;
    const std::size_t innerSize = size - headerSize;
    if (innerSize < 20)
        return Outcome::none;
    const std::size_t innerIhl = std::size_t(inner[0] & 0x0f) * 4;
    if (innerIhl < 20 || innerSize < innerIhl + headerSize || inner[9] != IPPROTO_ICMP)
        return Outcome::none;
    // Bytes 16 to 19 of the quoted header are the destination. It is compared instead of the
    // sender, since an error may come from a router on the way.
    if (std::memcmp(inner + 16, &target.sin_addr.s_addr, 4) != 0)
        return Outcome::none;
    const std::uint8_t *request = inner + innerIhl;
    if (request[0] != echoRequest || field16(request + 4) != id || field16(request + 6) != seq)
        return Outcome::none;
    return Outcome::failed;
}

// One probe: the round trip in milliseconds, or none when lost.
std::optional<double> probe(const Socket &socket,
                            bool raw,
                            const sockaddr_in &target,
                            std::uint16_t id,
                            std::uint16_t seq,
                            milliseconds limit)
{
    std::uint8_t request[headerSize + dataSize] = {};
    request[0] = echoRequest;
    request[4] = std::uint8_t(id >> 8);
    request[5] = std::uint8_t(id);
    request[6] = std::uint8_t(seq >> 8);
    request[7] = std::uint8_t(seq);
    // Computed while bytes 2 and 3 are still zero, then stored there high byte first.
    const std::uint16_t sum = checksum(request, sizeof request);
    request[2] = std::uint8_t(sum >> 8);
    request[3] = std::uint8_t(sum);

    const auto start = steady_clock::now();
    const auto deadline = start + limit;
    if (::sendto(socket.fd, request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&target),
                 sizeof target) != ssize_t(sizeof request))
        return std::nullopt;
    std::uint8_t packet[1500];
    for (;;) {
        // The remaining time is rounded up to whole milliseconds: 0.4 ms left becomes a wait of 1
        // ms, not a poll that returns at once. It is recomputed on each pass, so unrelated packets
        // cannot extend the limit.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now() + microseconds(999));
        if (left <= milliseconds(0))
            return std::nullopt;
        pollfd wait{socket.fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got =
            ::recvfrom(socket.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        // Taken right after the read, so that classifying the packet does not add to the round
        // trip.
        const auto at = steady_clock::now();
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        switch (classify(packet, std::size_t(got), raw, id, seq, from, target)) {
        case Outcome::reply:
            // The rounded-up wait can end slightly past the deadline, so a reply that late still
            // counts as lost.
            if (at > deadline)
                return std::nullopt;
            return double(duration_cast<microseconds>(at - start).count()) / 1000.0;
        case Outcome::failed:
            return std::nullopt;
        case Outcome::none:
            break;
        }
    }
}

// Differs between calls in one process, so loops running side by side on raw sockets can tell
// their replies apart. For process 4000 the product 124000 wraps to 58464, and the next call gives
// 58465.
std::uint16_t nextIdentifier()
{
    static std::atomic<std::uint16_t> counter{0};
    return std::uint16_t(std::uint16_t(::getpid()) * 31u + counter.fetch_add(1));
}
} // namespace

std::optional<std::vector<double>>
echoLoop(std::array<std::uint8_t, 4> address, int count, EchoSettings settings)
{
    int fd = -1;
    bool raw = false;
    if (settings.pingSocket)
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    // A system may refuse the ping socket; the raw one is tried next and usually needs elevated
    // rights.
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0)
        return std::nullopt;
    const Socket socket(fd);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    std::memcpy(&target.sin_addr.s_addr, address.data(), 4);
    // A ping socket's identifier is its port, which the kernel matches for us.
    const std::uint16_t id = nextIdentifier();
    // Lost probes leave no entry, so the result can be shorter than count. It is empty, not none,
    // when nothing answered or count is zero or less.
    std::vector<double> rtts;
    for (int i = 0; i < count; ++i) {
        // Sequence numbers start at 1 and wrap after 65535.
        if (const auto rtt = probe(socket, raw, target, id, std::uint16_t(i + 1), settings.limit))
            rtts.push_back(*rtt);
        if (i + 1 < count)
            std::this_thread::sleep_for(settings.pause);
    }
    return rtts;
}

} // namespace kestrix::icmp
