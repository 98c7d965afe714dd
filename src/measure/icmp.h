#pragma once

// The blocking ICMP echo loop behind measureGame. Plain C++ so that the Windows version builds
// and runs on its own (MinGW + Wine) without Qt.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrix::icmp {

struct EchoSettings
{
    std::chrono::milliseconds limit{650}; // per probe
    std::chrono::milliseconds pause{140}; // between two probes, not after the last
    bool pingSocket = true;               // POSIX: try the unprivileged ping socket before a raw one
};

// Sends `count` echo requests with 16 zero bytes of data to the IPv4 address `address` (bytes in
// network order), one after another, and gives the round trips of the answered ones in
// milliseconds. None when no ICMP handle or socket could be opened (nothing was sent).
std::optional<std::vector<double>>
echoLoop(std::array<std::uint8_t, 4> address, int count, EchoSettings settings = {});

} // namespace kestrix::icmp
