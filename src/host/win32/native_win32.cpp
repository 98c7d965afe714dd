/*
 * Wraps the Windows calls for data protection, process names, TCP peers, interface counters, the
 * file dialog and child process lifetime. To collect a game's peers, it takes the foreground
 * process, checks its program name, then filters the system's IPv4 and IPv6 connection tables by
 * that process id. The parts that work on rows take them as arguments, apart from the calls that
 * fetch them. Failures come back as empty values, null or false, and memory allocated by the
 * system is released before returning.
 */
#include "host/win32/native_win32.h"

#include "host/program_name.h"

#include <commdlg.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>

namespace kestrix::host {
namespace {
constexpr DWORD establishedState = 5; // MIB_TCP_STATE_ESTAB
constexpr ULONG tableOwnerPidAll = 5; // TCP_TABLE_OWNER_PID_ALL

class Handle
{
public:
    // Null means no handle, which matches OpenProcess; calls that report failure with
    // INVALID_HANDLE_VALUE would need another test.
    explicit Handle(HANDLE h) : handle(h) {}
    ~Handle()
    {
        if (handle)
            ::CloseHandle(handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

// The table of one family, fetched with exactly two calls; empty when too large, empty, or changed.
std::unique_ptr<std::uint8_t[]> tcpTable(ULONG family)
{
    // With no buffer, this call fails on purpose and only reports the size needed.
    DWORD size = 0;
    ::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_CLASS(tableOwnerPidAll), 0);
    if (size == 0 || size > tcpTableLimit)
        return nullptr;
    auto buffer = std::make_unique<std::uint8_t[]>(size); // zero-filled
    // If the table has outgrown the buffer since the first call, this fails, and the family is
    // skipped rather than tried again.
    if (::GetExtendedTcpTable(buffer.get(), &size, FALSE, family, TCP_TABLE_CLASS(tableOwnerPidAll), 0) !=
        NO_ERROR)
        return nullptr;
    return buffer;
}

void addPeer(std::vector<Peer> &peers, int family, const void *address, DWORD port)
{
    if (peers.size() >= peerLimit)
        return;
    if (std::optional<Peer> peer = reportedPeer(family, address, port))
        peers.push_back(std::move(*peer));
}
} // namespace

std::optional<std::vector<std::uint8_t>> sealBytes(const std::vector<std::uint8_t> &bytes, bool seal)
{
    if (bytes.empty() || bytes.size() > sealLimit)
        return std::nullopt;
    // The cast only satisfies the non-const blob type; the input is not written to.
    DATA_BLOB input{DWORD(bytes.size()), const_cast<BYTE *>(bytes.data())};
    DATA_BLOB output{};
    const BOOL ok = seal ? ::CryptProtectData(&input, L"Ferrowin Kestrix", nullptr, nullptr, nullptr,
                                              CRYPTPROTECT_UI_FORBIDDEN, &output)
                         : ::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                                CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok)
        return std::nullopt;
    std::vector<std::uint8_t> result(output.pbData, output.pbData + output.cbData);
    ::SecureZeroMemory(output.pbData, output.cbData);
    ::LocalFree(output.pbData);
    // Sealing adds bytes, so input within the limit can produce a larger blob. Such a blob is
    // refused now because unsealing it would fail the size check above.
    if (seal && result.size() > sealLimit)
        return std::nullopt;
    return result;
}

std::string programNameOfProcess(DWORD pid)
{
    if (pid == 0 || pid == ::GetCurrentProcessId())
        return {};
    // The limited query right is enough for the image path and is granted for more processes than
    // the full one.
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.get())
        return {};
    wchar_t path[1040];
    // On entry this is the buffer's capacity; on success it becomes the number of units written,
    // without the NUL.
    DWORD length = 1040;
    if (!::QueryFullProcessImageNameW(process.get(), 0, path, &length))
        return {};
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::u16string image(length, u'\0');
    std::memcpy(image.data(), path, length * sizeof(wchar_t));
    return programNameOfImage(image);
}

DWORD foregroundProcessId()
{
    DWORD pid = 0;
    if (HWND window = ::GetForegroundWindow())
        ::GetWindowThreadProcessId(window, &pid);
    return pid;
}

std::optional<Peer> reportedPeer(int family, const void *address, DWORD networkOrderPort)
{
    // The port sits in the low 16 bits in network order. Port 443 is the bytes 01 BB, read as
    // 0xBB01 on a little-endian machine, and ntohs turns it back into 443.
    const int port = ::ntohs(u_short(networkOrderPort));
    if (port == 0)
        return std::nullopt;
    char text[65] = {};
    if (!::inet_ntop(family, const_cast<void *>(address), text, sizeof text))
        return std::nullopt;
    const std::string_view host(text);
    if ((host.size() > 3 && host.starts_with("127.")) || host == "::1")
        return std::nullopt;
    return Peer{std::string(host), port};
}

std::vector<Peer>
peersOfTables(const MIB_TCPTABLE_OWNER_PID *ipv4, const MIB_TCP6TABLE_OWNER_PID *ipv6, DWORD pid)
{
    std::vector<Peer> peers;
    // A null table counts as empty. IPv4 rows come first and may use up the whole limit; several
    // connections to one address and port give several entries.
    for (DWORD i = 0; ipv4 && i < ipv4->dwNumEntries && peers.size() < peerLimit; ++i) {
        const MIB_TCPROW_OWNER_PID &row = ipv4->table[i];
        if (row.dwOwningPid == pid && row.dwState == establishedState)
            addPeer(peers, AF_INET, &row.dwRemoteAddr, row.dwRemotePort);
    }
    for (DWORD i = 0; ipv6 && i < ipv6->dwNumEntries && peers.size() < peerLimit; ++i) {
        const MIB_TCP6ROW_OWNER_PID &row = ipv6->table[i];
        // A nonzero scope id marks an address that has meaning only on one local link, so it is
        // skipped.
        if (row.dwOwningPid == pid && row.dwState == establishedState && row.dwRemoteScopeId == 0)
            addPeer(peers, AF_INET6, row.ucRemoteAddr, row.dwRemotePort);
    }
    return peers;
}

std::vector<Peer> peersOfProcess(DWORD pid)
{
    const auto ipv4 = tcpTable(AF_INET);
    const auto ipv6 = tcpTable(AF_INET6);
    // Both buffers outlive this call, and each Peer holds its own copy of the address text.
    return peersOfTables(reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(ipv4.get()),
                         reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(ipv6.get()), pid);
}

std::optional<GamePeers> collectGamePeers(std::string_view exe)
{
    const DWORD pid = foregroundProcessId();
    // The name must be in the form programNameOfImage gives: "foo", not "Foo.EXE". The empty test
    // is needed because an unreadable process also has an empty name and would otherwise match. No
    // value means another program is in front; an empty peer list means the game has no reported
    // connections.
    if (exe.empty() || exe != programNameOfProcess(pid))
        return std::nullopt;
    return GamePeers{pid, peersOfProcess(pid)};
}

bool countsAsTraffic(const MIB_IF_ROW2 &row)
{
    const bool knownType = row.Type == 6 || row.Type == 71 || row.Type == 243 || row.Type == 244;
    // Requiring hardware keeps out software adapters such as tunnels, whose bytes also cross a
    // physical card and would be counted twice.
    return row.OperStatus == IfOperStatusUp && row.InterfaceAndOperStatusFlags.HardwareInterface && knownType;
}

std::vector<InterfaceCounters> trafficOfRows(const MIB_IF_ROW2 *rows, std::size_t count)
{
    std::vector<InterfaceCounters> result;
    for (std::size_t i = 0; i < count; ++i) {
        if (!countsAsTraffic(rows[i]))
            continue;
        const InterfaceCounters counters{rows[i].InterfaceIndex, rows[i].InOctets, rows[i].OutOctets};
        bool replaced = false;
        for (InterfaceCounters &earlier : result)
            if (earlier.index == counters.index) {
                // The later row wins but keeps the earlier place: indexes 7, 9, 7 give two
                // entries, 7 with its last counters and then 9.
                earlier = counters;
                replaced = true;
            }
        if (!replaced)
            result.push_back(counters);
    }
    return result;
}

std::optional<std::vector<InterfaceCounters>> readInterfaceTraffic()
{
    MIB_IF_TABLE2 *table = nullptr;
    if (::GetIfTable2(&table) != NO_ERROR || !table)
        return std::nullopt;
    // The counters are copied out before the system's table is freed.
    std::vector<InterfaceCounters> result = trafficOfRows(table->Table, table->NumEntries);
    ::FreeMibTable(table);
    return result;
}

std::string chooseConfigFile(HWND owner)
{
    std::wstring path(32768 + 1, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    // The literal's own terminator follows the written \0, giving the double NUL that ends a
    // filter list.
    dialog.lpstrFilter = L"Configuration files\0*.json;*.txt\0";
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = 32768;
    // OFN_NOCHANGEDIR stops the dialog from changing the process's current directory.
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&dialog))
        return {};
    // The string keeps its full buffer size, so the real length is found by its NUL. A path with
    // an unpaired surrogate fails the strict conversion and gives an empty result.
    const int units = int(::wcslen(path.c_str()));
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.c_str(), units, nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(std::size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.c_str(), units, utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

ProcessWatch::ProcessWatch() : job(::CreateJobObjectW(nullptr, nullptr))
{
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job kills the processes in it. The system closes handles when
    // a program ends, so this holds after a crash too.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        // A job without the limit would not end its processes, so it is dropped and watch() then
        // returns false.
        job = nullptr;
    }
}

ProcessWatch::~ProcessWatch()
{
    if (job)
        ::CloseHandle(job);
}

bool ProcessWatch::watch(long pid) const
{
    // Checked before the cast, which would turn -1 into 4294967295.
    if (pid < 1)
        return false;
    // These are the two rights that assigning a process to a job requires.
    const Handle process(::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid)));
    if (!process.get() || !job)
        return false;
    return ::AssignProcessToJobObject(job, process.get()) != FALSE;
}

} // namespace kestrix::host
