// The Windows native services under Wine: sealing, program names, TCP peers, interface rows and the
// process watch. Run with the argument "child" the program only waits, as a process to look at.
#include "host/win32/native_win32.h"
#include "win32/check.h"
#include "win32/child_process.h"

#include <cstring>
#include <string>
#include <vector>

using namespace kestrix::host;
using kestrix::wintest::checkResult;
using kestrix::wintest::Child;
using kestrix::wintest::ownPath;

namespace {

// Round-trips a buffer through sealBytes, whose second argument picks sealing (true) or opening
// (false). The rest are inputs that must give no result: no bytes at all, more than sealLimit
// bytes, and bytes that were never sealed.
void sealing()
{
    std::vector<std::uint8_t> secret(1000);
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats; the 1000 bytes thus
    // hold every value, zero included.
    for (std::size_t i = 0; i < secret.size(); ++i)
        secret[i] = std::uint8_t(i * 7);
    const auto sealed = sealBytes(secret, true);
    // CHECK passes its condition on, so when sealing fails the && stops before *sealed is read.
    if (CHECK(sealed) && CHECK(*sealed != secret)) {
        const auto plain = sealBytes(*sealed, false);
        CHECK(plain && *plain == secret);
    }
    CHECK(!sealBytes({}, true));
    CHECK(!sealBytes({}, false));
    CHECK(!sealBytes(std::vector<std::uint8_t>(sealLimit + 1, 1), true));
    CHECK(!sealBytes({1, 2, 3, 4, 5, 6, 7, 8}, false)); // not sealed data

    // Near the limit the sealed form grows past it: refused rather than sealed for good.
    CHECK(!sealBytes(std::vector<std::uint8_t>(sealLimit, 1), true));
    // 4096 bytes below the limit leave room for what sealing adds. The sealed form has to fit in
    // sealLimit as well, or it could not be given back to sealBytes to be opened.
    const auto large = sealBytes(std::vector<std::uint8_t>(sealLimit - 4096, 2), true);
    if (CHECK(large) && CHECK(large->size() <= sealLimit))
        CHECK(sealBytes(*large, false) == std::vector<std::uint8_t>(sealLimit - 4096, 2));
}

void programNames()
{
    // Process 0 and the calling process itself both have no name to report.
    CHECK(programNameOfProcess(0).empty());
    CHECK(programNameOfProcess(::GetCurrentProcessId()).empty());
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    // The mixed case and the inner dot matter: "Kestrix.Game.EXE" must come back as
    // "kestrix.game", so letters are lowered and only the last suffix is dropped.
    const std::wstring copy = std::wstring(folder) + L"Kestrix.Game.EXE";
    if (!CHECK(::CopyFileW(ownPath().c_str(), copy.c_str(), FALSE)))
        return;
    {
        // The block destroys the Child before the copy is deleted, since Windows refuses to delete
        // an image that a process still runs from.
        Child game(copy);
        if (CHECK(game.started)) {
            std::printf("name: %s\n", programNameOfProcess(game.info.dwProcessId).c_str());
            CHECK(programNameOfProcess(game.info.dwProcessId) == "kestrix.game");
        }
    }
    ::DeleteFileW(copy.c_str());
}

// reportedPeer takes a raw address and a port in network byte order, and gives a Peer with text
// and a host-order port. Loopback addresses and port 0 give none.
void peerRules()
{
    const in_addr loopback{{{127, 0, 0, 1}}};
    const in_addr lan{{{10, 1, 2, 3}}};
    in6_addr mapped{};
    // Bytes 10 and 11 at 0xff mark an IPv4-mapped address; with 127, 0, 0, 1 in the last four
    // bytes this is ::ffff:127.0.0.1.
    mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
    mapped.s6_addr[12] = 127;
    mapped.s6_addr[15] = 1;
    in6_addr one{};
    one.s6_addr[15] = 1;
    CHECK(!reportedPeer(AF_INET, &loopback, ::htons(80)));
    CHECK(!reportedPeer(AF_INET, &lan, 0));
    CHECK((reportedPeer(AF_INET, &lan, ::htons(27015)) == Peer{"10.1.2.3", 27015}));
    CHECK(!reportedPeer(AF_INET6, &one, ::htons(80)));
    CHECK((reportedPeer(AF_INET6, &mapped, ::htons(80)) == Peer{"::ffff:127.0.0.1", 80}));
}

// The first IPv4 address of this machine that is not loopback; empty when there is none.
std::string lanAddress()
{
    // The first call has no buffer and only stores the needed size; the second one fills a buffer
    // of that size.
    ULONG size = 0;
    ::GetIpAddrTable(nullptr, &size, FALSE);
    std::vector<std::uint8_t> buffer(size);
    auto *table = reinterpret_cast<MIB_IPADDRTABLE *>(buffer.data());
    if (size == 0 || ::GetIpAddrTable(table, &size, FALSE) != NO_ERROR)
        return {};
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        in_addr address{};
        // dwAddr is already in network byte order, as s_addr is, so nothing is swapped.
        address.s_addr = table->table[i].dwAddr;
        char text[65] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        if (std::strncmp(text, "127.", 4) != 0 && std::strcmp(text, "0.0.0.0") != 0)
            return text;
    }
    return {};
}

// Connects to host:port and accepts the connection; both ends are kept open in held.
bool connectPair(SOCKET listener, const char *host, int port, std::vector<SOCKET> &held)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(u_short(port));
    ::inet_pton(AF_INET, host, &to.sin_addr);
    const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The system completes the handshake for a listening socket before accept is called, so one
    // thread can connect first and accept afterwards without blocking itself.
    if (::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return false;
    held.push_back(client);
    held.push_back(::accept(listener, nullptr, nullptr));
    return held.back() != INVALID_SOCKET;
}

// The process connects to itself once over loopback and once over its LAN address, so it owns both
// ends of both connections. The LAN ends must be listed and the loopback ends must not.
void peersOfThisProcess()
{
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    const std::string lan = lanAddress();
    std::printf("lan address: %s\n", lan.c_str());
    if (!CHECK(!lan.empty()))
        return;
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed address and port bind to every interface on a port the system picks, so one
    // listener serves both connections; getsockname then tells the port.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    int length = sizeof any;
    ::bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any);
    ::listen(listener, 16);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&any), &length);
    const int port = ::ntohs(any.sin_port);

    std::vector<SOCKET> held;
    CHECK(connectPair(listener, "127.0.0.1", port, held));
    CHECK(connectPair(listener, lan.c_str(), port, held));
    std::vector<Peer> peers = peersOfProcess(::GetCurrentProcessId());
    if (peers.empty()) {
        std::printf("the system names no owner of a connection (Wine): the rows of owner 0 instead\n");
        peers = peersOfProcess(0);
    }
    int lanEnds = 0;
    bool clientEnd = false;
    for (const Peer &peer : peers) {
        CHECK(peer.host.rfind("127.", 0) != 0);
        lanEnds += peer.host == lan ? 1 : 0;
        // Only the client's end has the listening port as its remote port; the accepted end sees
        // the client's own temporary port.
        clientEnd = clientEnd || (peer.host == lan && peer.port == port);
    }
    // Both ends of the LAN connection have the LAN address as their remote host, hence two. Rows
    // of owner 0 may include other connections too, so more are allowed.
    CHECK(lanEnds >= 2);
    CHECK(clientEnd);
    for (const SOCKET s : held)
        ::closesocket(s);
    ::closesocket(listener);
    ::WSACleanup();
}

// Lays out rows as the system's TCP tables do: the count, then the rows one after another. Table
// already declares one row, so the buffer is a little larger than needed. Pointers cast from the
// result hold only while the vector lives.
template <typename Table, typename Row> std::vector<std::uint8_t> tableOf(const std::vector<Row> &rows)
{
    std::vector<std::uint8_t> bytes(sizeof(Table) + rows.size() * sizeof(Row));
    auto *table = reinterpret_cast<Table *>(bytes.data());
    table->dwNumEntries = DWORD(rows.size());
    std::memcpy(table->table, rows.data(), rows.size() * sizeof(Row));
    return bytes;
}

// Fills only what the peer rules look at: owner, state and the remote end, with address and port
// in network byte order. The local end stays zero.
MIB_TCPROW_OWNER_PID row4(DWORD pid, DWORD state, const char *host, int port)
{
    MIB_TCPROW_OWNER_PID row{};
    row.dwOwningPid = pid;
    row.dwState = state;
    ::inet_pton(AF_INET, host, &row.dwRemoteAddr);
    row.dwRemotePort = ::htons(u_short(port));
    return row;
}

MIB_TCP6ROW_OWNER_PID row6(DWORD pid, DWORD state, const char *host, int port, DWORD scope)
{
    MIB_TCP6ROW_OWNER_PID row{};
    row.dwOwningPid = pid;
    row.dwState = state;
    ::inet_pton(AF_INET6, host, row.ucRemoteAddr);
    row.dwRemotePort = ::htons(u_short(port));
    row.dwRemoteScopeId = scope;
    return row;
}

void peerTables()
{
    // game + 1 owns one row below and game + 2 owns none, so the latter must give an empty list.
    const DWORD game = 4000;
    const auto ipv4 = tableOf<MIB_TCPTABLE_OWNER_PID>(std::vector{
        row4(game, 2, "10.0.0.9", 443),     // listening
        row4(game, 5, "10.0.0.1", 443),     // reported
        row4(game + 1, 5, "10.0.0.2", 443), // another process
        row4(game, 5, "127.0.0.1", 8080),   // loopback
        row4(game, 5, "10.0.0.3", 0),       // port 0
        row4(game, 5, "127.5.5.5", 80),     // loopback
        row4(game, 5, "10.0.0.1", 443),     // the same again: not de-duplicated
    });
    const auto ipv6 = tableOf<MIB_TCP6TABLE_OWNER_PID>(std::vector{
        row6(game, 5, "2001:db8::1", 27015, 0),
        row6(game, 5, "fe80::1", 27015, 3), // link-local, scoped
        row6(game, 5, "::1", 80, 0),
        row6(game, 5, "::ffff:127.0.0.1", 80, 0),
    });
    const auto *v4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(ipv4.data());
    const auto *v6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(ipv6.data());
    // IPv4 peers come first, then IPv6, each in table order. Two of the seven IPv4 rows and two of
    // the four IPv6 rows remain; the link-local address and ::1 are dropped.
    const std::vector<Peer> expected = {
        {"10.0.0.1", 443}, {"10.0.0.1", 443}, {"2001:db8::1", 27015}, {"::ffff:127.0.0.1", 80}};
    CHECK(peersOfTables(v4, v6, game) == expected);
    CHECK(peersOfTables(nullptr, v6, game).size() == 2); // one family missing: the other still counts
    CHECK(peersOfTables(v4, v6, game + 2).empty());

    std::vector<MIB_TCPROW_OWNER_PID> many;
    // The port numbers the rows, so the last peer kept shows where the list was cut: port 12 means
    // the first twelve in order, with no room left for the IPv6 rows.
    for (int i = 1; i <= 15; ++i)
        many.push_back(row4(game, 5, "10.0.0.1", i));
    const auto crowded = tableOf<MIB_TCPTABLE_OWNER_PID>(many);
    const std::vector<Peer> first12 =
        peersOfTables(reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(crowded.data()), v6, game);
    CHECK(first12.size() == peerLimit && first12.back() == (Peer{"10.0.0.1", 12}));
}

void interfaceRows()
{
    struct Case
    {
        IFTYPE type;
        IF_OPER_STATUS status;
        bool hardware;
        bool counted;
    };
    // The first four rows count. Each later one breaks a single condition: not up, not hardware,
    // or a type that is not counted.
    const Case cases[] = {
        {6, IfOperStatusUp, true, true},        {71, IfOperStatusUp, true, true},
        {243, IfOperStatusUp, true, true},      {244, IfOperStatusUp, true, true},
        {6, IfOperStatusDown, true, false},     {6, IfOperStatusUp, false, false},
        {24, IfOperStatusUp, true, false},      {131, IfOperStatusUp, true, false},
        {71, IfOperStatusDormant, true, false},
    };
    std::vector<MIB_IF_ROW2> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        MIB_IF_ROW2 row{};
        row.Type = cases[i].type;
        row.OperStatus = cases[i].status;
        row.InterfaceAndOperStatusFlags.HardwareInterface = cases[i].hardware;
        // Indexes start at 1 while the counters start at i = 0, so the fourth case has index 4,
        // 1003 bytes received and 2003 sent.
        row.InterfaceIndex = NET_IFINDEX(i + 1);
        row.InOctets = 1000 + i;
        row.OutOctets = 2000 + i;
        CHECK(countsAsTraffic(row) == cases[i].counted);
        rows.push_back(row);
    }
    // A repeated index must not add an entry: the result still has four, and index 1 now shows
    // 5000 received, with the 2000 sent copied from the first row.
    rows.push_back(rows[0]); // the same index again, later and larger
    rows.back().InOctets = 5000;
    const std::vector<InterfaceCounters> counted = trafficOfRows(rows.data(), rows.size());
    if (CHECK(counted.size() == 4)) {
        CHECK(counted[0].index == 1 && counted[0].received == 5000 && counted[0].sent == 2000);
        CHECK(counted[3].index == 4 && counted[3].received == 1003 && counted[3].sent == 2003);
    }
    CHECK(readInterfaceTraffic().has_value());
}

// Three children play three parts: engine is watched, stays is never watched, and exited has ended
// before the watch sees it. Closing the watch must end the first and leave the second running.
void processWatch()
{
    Child engine(ownPath());
    Child stays(ownPath());
    Child exited(ownPath());
    if (!CHECK(engine.started && stays.started && exited.started))
        return;
    ::TerminateProcess(exited.info.hProcess, 0);
    // TerminateProcess returns before the process is gone, so the test waits here; otherwise watch
    // could still find it running.
    CHECK(exited.endsWithin(30000));
    {
        const ProcessWatch watch;
        CHECK(watch.hasJob());
        CHECK(!watch.watch(0));
        CHECK(!watch.watch(-1));
        CHECK(!watch.watch(long(exited.info.dwProcessId)));
        CHECK(watch.watch(long(engine.info.dwProcessId)));
        // A wait of 0 only asks whether the process has ended by now: being watched must not end
        // it.
        CHECK(!engine.endsWithin(0));
    }
    CHECK(engine.endsWithin(30000)); // the job is closed
    CHECK(!stays.endsWithin(0));
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    // This has to come before the tests: a copy started as a child would otherwise run them all
    // and start children of its own.
    if (argc > 1 && std::wstring(argv[1]) == L"child") {
        ::Sleep(INFINITE);
        return 0;
    }
    sealing();
    programNames();
    peerRules();
    peerTables();
    peersOfThisProcess();
    interfaceRows();
    processWatch();
    return checkResult();
}
