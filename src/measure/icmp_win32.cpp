/*
 * Sends a run of ICMP echo requests to one IPv4 address through Windows and collects the round
 * trips of those answered. echoLoop binds the DLL's functions, opens an echo handle, then sends
 * and pauses in turn on the calling thread, which it blocks for the whole run. Library and Handle
 * give back what they hold on each way out. No result means ICMP could not be used; an empty list
 * means no probe counted as answered.
 */
#include "measure/icmp.h"

#include <windows.h>

#include <cstring>
#include <thread>

// The ICMP functions of iphlpapi.dll, bound by name at run time. Only the first three 32-bit
// fields of a reply record are read: replying address, status, round trip in milliseconds.
namespace kestrix::icmp {
namespace {
using CreateFileFn = HANDLE(WINAPI *)();
using SendEchoFn = DWORD(WINAPI *)(HANDLE, ULONG, void *, WORD, void *, void *, DWORD, DWORD);
using CloseHandleFn = BOOL(WINAPI *)(HANDLE);

constexpr DWORD replySize = 512;
constexpr WORD dataSize = 16;

class Library
{
public:
    // Only from the system folder, never from beside the program.
    Library() : module(::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~Library()
    {
        if (module)
            ::FreeLibrary(module);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    template <typename Fn> Fn bind(const char *name) const
    {
        return module ? reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(module, name)))
                      : nullptr;
    }

private:
    HMODULE module;
};

class Handle
{
public:
    Handle(HANDLE handle, CloseHandleFn closer) : value(handle), close(closer) {}
    ~Handle()
    {
        if (valid())
            close(value);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
    HANDLE get() const { return value; }

private:
    HANDLE value;
    CloseHandleFn close;
};

// Copied out because a byte buffer may not be read through an integer pointer; the caller keeps
// offset + 4 within the buffer.
std::uint32_t field32(const std::vector<unsigned char> &buffer, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
}
} // namespace

std::optional<std::vector<double>>
echoLoop(std::array<std::uint8_t, 4> address, int count, EchoSettings settings)
{
    // Declared before the handle so that it is destroyed after it: `close` points into the DLL,
    // which must still be loaded then.
    const Library library;
    const auto create = library.bind<CreateFileFn>("IcmpCreateFile");
    const auto send = library.bind<SendEchoFn>("IcmpSendEcho");
    const auto close = library.bind<CloseHandleFn>("IcmpCloseHandle");
    if (!create || !send || !close)
        return std::nullopt;
    const Handle handle(create(), close);
    if (!handle.valid())
        return std::nullopt;
    std::vector<unsigned char> reply(replySize, 0);
    std::vector<unsigned char> data(dataSize, 0);
    const ULONG destination =
        ULONG(address[0]) | ULONG(address[1]) << 8 | ULONG(address[2]) << 16 | ULONG(address[3]) << 24;
    std::vector<double> rtts;
    for (int i = 0; i < count; ++i) {
        const DWORD replies = send(handle.get(), destination, data.data(), dataSize, nullptr, reply.data(),
                                   replySize, DWORD(settings.limit.count()));
        // The buffer is reused, so without a reply it may still hold an earlier probe's record.
        if (replies > 0 && field32(reply, 4) == 0)
            rtts.push_back(double(field32(reply, 8)));
        if (i + 1 < count)
            std::this_thread::sleep_for(settings.pause);
    }
    return rtts;
}

} // namespace kestrix::icmp
