#pragma once

// The Windows side of the host's native services: plain values in, channel values out, every
// failure turned into its failure value. Qt-free; runs on the host's main thread.

// Order matters: Winsock before windows.h, IP Helper after both.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <netioapi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::host {

inline constexpr std::size_t sealLimit = 524288;
inline constexpr std::size_t peerLimit = 12;
inline constexpr DWORD tcpTableLimit = 16777216;

// Seals (or unseals) bytes for the current Windows user. None for an empty input, an input over
// sealLimit, a refusal of the system, or a sealed result over sealLimit (it could not be unsealed).
std::optional<std::vector<std::uint8_t>> sealBytes(const std::vector<std::uint8_t> &bytes, bool seal);

// The program name of a process (see programNameOfImage); empty for pid 0, the own process, or a
// process that cannot be opened or queried.
std::string programNameOfProcess(DWORD pid);

// The process that owns the foreground window; 0 when there is none.
DWORD foregroundProcessId();

struct Peer
{
    std::string host;
    int port = 0;
    bool operator==(const Peer &) const = default;
};

// Whether a connection's remote end is reported, and its text: not port 0, not "127.*" or "::1".
std::optional<Peer> reportedPeer(int family, const void *address, DWORD networkOrderPort);

// The remote ends of the process's established TCP connections in the two tables (either may be
// null), IPv4 first, at most peerLimit; IPv6 rows with a remote scope are left out.
std::vector<Peer>
peersOfTables(const MIB_TCPTABLE_OWNER_PID *ipv4, const MIB_TCP6TABLE_OWNER_PID *ipv6, DWORD pid);

// The same from the system's tables, each fetched with two calls.
std::vector<Peer> peersOfProcess(DWORD pid);

struct GamePeers
{
    DWORD pid = 0;
    std::vector<Peer> peers;
};

// The peers of the foreground process when its program name is exe; none (an empty map on the
// channel) when exe is empty or another program is in front.
std::optional<GamePeers> collectGamePeers(std::string_view exe);

struct InterfaceCounters
{
    std::uint64_t index = 0;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

// Up, hardware, and Ethernet, 802.11 or mobile broadband.
bool countsAsTraffic(const MIB_IF_ROW2 &row);

// The counted rows of an interface table, in order; a repeated index keeps the later row.
std::vector<InterfaceCounters> trafficOfRows(const MIB_IF_ROW2 *rows, std::size_t count);

// The system's interface table read through GetIfTable2; none when it is unavailable.
std::optional<std::vector<InterfaceCounters>> readInterfaceTraffic();

// The open-file dialog for a configuration file; the UTF-8 path, or empty.
std::string chooseConfigFile(HWND owner);

// A kill-on-close job: every process given to watch() ends when the job is closed, at the latest
// when the host ends.
class ProcessWatch
{
public:
    ProcessWatch();
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    bool hasJob() const { return job != nullptr; }
    bool watch(long pid) const;

private:
    HANDLE job = nullptr;
};

} // namespace kestrix::host
