// The program's resources as Windows reads them back: icon 101 in every size from 16 to 256 pixels,
// the version information and the manifest.
#include "win32/check.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

using kestrix::wintest::checkResult;

namespace {
// The header and entries of an icon group resource, as laid out in the file.
#pragma pack(push, 2)
struct GroupHeader
{
    std::uint16_t reserved;
    std::uint16_t type; // 1: icons
    std::uint16_t count;
};
// The packing of 2 matters here: an entry takes 14 bytes in the resource, but default alignment
// would pad the struct to 16 and shift every entry after the first. With the 6-byte header, entry
// i starts at 6 + i * 14.
struct GroupEntry
{
    std::uint8_t width; // 0 stands for 256
    std::uint8_t height;
    std::uint8_t colours;
    std::uint8_t reserved;
    std::uint16_t planes;
    std::uint16_t bitsPerPixel;
    std::uint32_t bytes;
    std::uint16_t id;
};
#pragma pack(pop)

// Copies a resource of the running program into a string, or gives an empty one when any step
// fails, so callers see a missing resource as missing text.
std::string resourceText(LPCWSTR name, LPCWSTR type)
{
    HRSRC found = ::FindResourceW(nullptr, name, type);
    HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
    const char *bytes = loaded ? static_cast<const char *>(::LockResource(loaded)) : nullptr;
    // The explicit length keeps zero bytes, which the binary icon group contains.
    return bytes ? std::string(bytes, ::SizeofResource(nullptr, found)) : std::string();
}

// Reads one string from the US English, Unicode table of a version block. The value found points
// into the block, so it is copied before returning.
std::wstring versionString(const void *block, const wchar_t *name)
{
    wchar_t *value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(block, path.c_str(), reinterpret_cast<void **>(&value), &length) || !value)
        return {};
    // length counts the closing zero: "1.2.3" gives 6, of which 5 characters are kept. The test
    // for 0 keeps the unsigned subtraction from wrapping.
    return std::wstring(value, length > 0 ? length - 1 : 0);
}
} // namespace

// A failed CHECK is noted and the program goes on, so one bad resource does not hide the state of
// the others; checkResult gives the exit code at the end.
int main()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);

    // The icon group holds every size the shell and the tray ask for.
    const std::string group = resourceText(MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    // A set, because a group may hold one size in several colour depths.
    std::set<int> sizes;
    if (CHECK(group.size() >= sizeof(GroupHeader))) {
        GroupHeader header;
        std::memcpy(&header, group.data(), sizeof header);
        CHECK(header.type == 1 && group.size() >= sizeof header + header.count * sizeof(GroupEntry));
        // The length is tested again for each entry because the CHECK above does not stop the
        // program: with a count larger than the data, the loop ends at the last whole entry.
        for (int i = 0; i < header.count && group.size() >= sizeof header + (i + 1) * sizeof(GroupEntry);
             ++i) {
            GroupEntry entry;
            std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
            sizes.insert(entry.width == 0 ? 256 : entry.width);
        }
    }
    for (int size : {16, 24, 32, 48, 256})
        CHECK(sizes.count(size) == 1);
    CHECK(::LoadIconW(instance, MAKEINTRESOURCEW(101)) != nullptr); // what the window class and tray load
    for (int size : {16, 32, 256}) {
        HICON icon =
            static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0));
        // Both start zeroed, so the printed size and the clean-up below are well defined even when
        // the icon did not load.
        ICONINFO info{};
        BITMAP colour{};
        const bool loaded = icon && ::GetIconInfo(icon, &info) && info.hbmColor &&
                            ::GetObjectW(info.hbmColor, sizeof colour, &colour) == sizeof colour;
        std::printf("icon %d: %ldx%ld\n", size, colour.bmWidth, colour.bmHeight);
        CHECK(loaded && colour.bmWidth == size && colour.bmHeight == size);
        // GetIconInfo creates both bitmaps for the caller, who must delete them apart from the
        // icon.
        if (info.hbmColor)
            ::DeleteObject(info.hbmColor);
        if (info.hbmMask)
            ::DeleteObject(info.hbmMask);
        if (icon)
            ::DestroyIcon(icon);
    }

    // The version, as Explorer reads it from the file.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD unused = 0;
    // The string serves as a byte buffer. Without version information its size is 0, and the check
    // fails before anything is read. What VerQueryValueW finds points into it, so it must outlive
    // those pointers.
    std::string block(::GetFileVersionInfoSizeW(self, &unused), '\0');
    if (CHECK(!block.empty() && ::GetFileVersionInfoW(self, 0, DWORD(block.size()), block.data()))) {
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        unsigned major = 0, minor = 0, patch = 0;
        // Each half of the fixed version packs two 16-bit parts. For "1.2.3" the upper half is
        // 0x00010002 and the lower 0x00030000, so the fourth part must be 0.
        std::sscanf(KESTRIX_EXPECTED_VERSION, "%u.%u.%u", &major, &minor, &patch);
        CHECK(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed &&
              fixed->dwSignature == 0xFEEF04BD && fixed->dwFileVersionMS == ((major << 16) | minor) &&
              fixed->dwFileVersionLS == (patch << 16) && fixed->dwProductVersionMS == fixed->dwFileVersionMS);
        const std::string expected = KESTRIX_EXPECTED_VERSION;
        // Widening character by character is enough for a version in plain ASCII.
        CHECK(versionString(block.data(), L"ProductVersion") ==
              std::wstring(expected.begin(), expected.end()));
        CHECK(versionString(block.data(), L"FileVersion") == std::wstring(expected.begin(), expected.end()));
        CHECK(versionString(block.data(), L"ProductName") == L"Ferrowin Kestrix");
        CHECK(versionString(block.data(), L"OriginalFilename") == L"ferrowin_kestrix.exe");
    }

    // The manifest: the user's own rights, per-monitor DPI v2, Windows 10.
    const std::string manifest = resourceText(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    // These are plain text searches, so the manifest's exact spelling counts, down to the double
    // quotes.
    CHECK(manifest.find("level=\"asInvoker\"") != std::string::npos);
    CHECK(manifest.find(">PerMonitorV2</dpiAwareness>") != std::string::npos);
    CHECK(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos);
    // The loader applied it: this process is aware of each monitor's DPI without asking.
    using Awareness = int(WINAPI *)(void *);
    using Context = void *(WINAPI *)();
    // The functions are looked up by name, so on a user32 without them a check fails instead of
    // the program not starting.
    HMODULE user = ::GetModuleHandleW(L"user32.dll");
    auto threadContext = reinterpret_cast<Context>(
        reinterpret_cast<void *>(::GetProcAddress(user, "GetThreadDpiAwarenessContext")));
    auto awarenessOf = reinterpret_cast<Awareness>(
        reinterpret_cast<void *>(::GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
    if (CHECK(threadContext && awarenessOf)) {
        const int awareness = awarenessOf(threadContext());
        std::printf("DPI awareness %d\n", awareness);
        // Windows gives 2 for both versions of per-monitor awareness; only the manifest text above
        // tells v2 apart.
        CHECK(awareness == 2); // per monitor
    }
    return checkResult();
}
