// The Windows setup program under Wine, with a stand-in program in it:
//   windows_setup_test OLD_SETUP NEW_SETUP OLD_VERSION NEW_VERSION
// An unknown switch shows the wizard; a silent install lays out the files, the Start-menu entry and
// the uninstall entry and starts nothing; the installed program refuses a truncated download and
// hands over to the newer setup, which waits for it to end, upgrades and starts the new version;
// the uninstaller removes the program. The user's data outlives all of it.
#include "update/sha256_win32.h"
#include "win32/check.h"

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using kestrix::wintest::checkResult;

namespace {
constexpr wchar_t uninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FerrowinKestrix";

std::wstring knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *path = nullptr;
    std::wstring result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    ::CoTaskMemFree(path);
    return result;
}

bool exists(const std::wstring &path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string readAll(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::wstring &path, const std::string &bytes)
{
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
}

std::wstring registryText(const wchar_t *name)
{
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, uninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return {};
    return value;
}

bool uninstallEntryPresent()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, uninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

std::wstring fileVersion(const std::wstring &path)
{
    DWORD unused = 0;
    std::string block(::GetFileVersionInfoSizeW(path.c_str(), &unused), '\0');
    wchar_t *value = nullptr;
    UINT length = 0;
    if (block.empty() || !::GetFileVersionInfoW(path.c_str(), 0, DWORD(block.size()), block.data()) ||
        !::VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                          reinterpret_cast<void **>(&value), &length) ||
        !value)
        return {};
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

// Starts `commandLine`; its process handle, or null.
HANDLE start(std::wstring commandLine)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

template <typename Done> bool waitFor(Done done, DWORD limitMs = 180000)
{
    const ULONGLONG end = ::GetTickCount64() + limitMs;
    while (!done() && ::GetTickCount64() < end)
        ::Sleep(100);
    return done();
}

// Runs `commandLine` to its end; its exit code, or -1.
int run(const std::wstring &commandLine)
{
    HANDLE process = start(commandLine);
    if (!process)
        return -1;
    DWORD code = DWORD(-1);
    if (::WaitForSingleObject(process, 300000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return int(code);
}

bool hasVisibleWindow(DWORD processId)
{
    struct Search
    {
        DWORD id;
        bool found;
    } search{processId, false};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->id && ::IsWindowVisible(window))
                s->found = true;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring quoted(const std::wstring &path)
{
    return L"\"" + path + L"\"";
}

std::wstring wide(const char *text)
{
    return std::wstring(text, text + std::strlen(text));
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (!CHECK(argc == 5))
        return checkResult();
    const std::wstring oldSetup = argv[1], newSetup = argv[2], oldVersion = argv[3], newVersion = argv[4];
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring programs = knownFolder(FOLDERID_Programs);
    const std::wstring localData = knownFolder(FOLDERID_LocalAppData);
    const std::wstring folder = localData + L"\\Programs\\Ferrowin Kestrix";
    const std::wstring program = folder + L"\\ferrowin_kestrix.exe";
    const std::wstring shortcut = programs + L"\\Ferrowin Kestrix.lnk";
    const std::wstring dataFolder = localData + L"\\Ferrowin Kestrix";
    const std::wstring settings = dataFolder + L"\\settings.json";
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring runs = std::wstring(temp) + L"kestrix-standin-runs.txt";
    ::DeleteFileW(runs.c_str());
    ::SetEnvironmentVariableW(L"KESTRIX_STANDIN_RUNS", runs.c_str()); // passed on to every program started
    // What an earlier, failed run left in this prefix.
    if (exists(folder + L"\\uninstall.exe"))
        run(quoted(folder + L"\\uninstall.exe") + L" /S _?=" + folder);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, uninstallKey);

    // An unknown switch: the wizard, not a silent install.
    {
        HANDLE wizard = start(quoted(oldSetup) + L" /QUIETPLEASE");
        CHECK(wizard != nullptr);
        const DWORD id = wizard ? ::GetProcessId(wizard) : 0;
        CHECK(waitFor(
            [&] { return hasVisibleWindow(id) || ::WaitForSingleObject(wizard, 0) == WAIT_OBJECT_0; }));
        CHECK(hasVisibleWindow(id));
        if (wizard) {
            ::TerminateProcess(wizard, 1);
            ::WaitForSingleObject(wizard, 30000);
            ::CloseHandle(wizard);
        }
        CHECK(!exists(program));
    }

    // The updater's switches without the restart: silent, nothing started.
    CHECK(run(quoted(oldSetup) + L" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART") == 0);
    CHECK(exists(program) && exists(folder + L"\\engine\\xray.exe") && exists(folder + L"\\uninstall.exe"));
    CHECK(fileVersion(program) == oldVersion);
    CHECK(exists(shortcut));
    CHECK(registryText(L"DisplayName") == L"Ferrowin Kestrix");
    CHECK(registryText(L"DisplayVersion") == oldVersion);
    CHECK(registryText(L"InstallLocation") == folder);
    CHECK(registryText(L"UninstallString") == quoted(folder + L"\\uninstall.exe"));
    CHECK(readAll(runs).empty());

    // The user's data.
    ::CreateDirectoryW(dataFolder.c_str(), nullptr);
    const std::string userSettings = "{\"autoUpdate\": true, \"overlay\": false}";
    writeAll(settings, userSettings);

    // The installed program refuses a truncated download: nothing starts, nothing changes.
    const std::string newBytes = readAll(newSetup);
    const std::string digest = kestrix::wintest::sha256OfFile(newSetup);
    CHECK(newBytes.size() > 100000 && digest.size() == 64);
    const std::wstring truncated = std::wstring(temp) + L"kestrix-truncated-setup.exe";
    writeAll(truncated, newBytes.substr(0, newBytes.size() / 2));
    const std::wstring signedValues = L" " + std::to_wstring(newBytes.size()) + L" " + wide(digest.c_str());
    CHECK(run(quoted(program) + L" handoff " + quoted(truncated) + signedValues) == 3);
    ::DeleteFileW(truncated.c_str());

    // The hand-off: the setup waits for the program to end, upgrades and starts the new version.
    CHECK(run(quoted(program) + L" handoff " + quoted(newSetup) + signedValues) == 0);
    const std::string newStart = std::string(newVersion.begin(), newVersion.end()) + "\r\n";
    CHECK(waitFor([&] { return readAll(runs).find(newStart) != std::string::npos; }));
    // The truncated hand-off, the real one, and the restart without arguments.
    std::printf("runs:\n%s", readAll(runs).c_str());
    std::vector<std::string> lines;
    std::istringstream all(readAll(runs));
    for (std::string line; std::getline(all, line);)
        lines.push_back(line);
    const std::string handOff = std::string(oldVersion.begin(), oldVersion.end()) + " handoff ";
    CHECK(lines.size() == 3 && lines[0].rfind(handOff, 0) == 0 && lines[1].rfind(handOff, 0) == 0 &&
          lines[2] + "\n" == newStart);
    CHECK(waitFor([&] { return registryText(L"DisplayVersion") == newVersion; }));
    CHECK(fileVersion(program) == newVersion);
    CHECK(exists(shortcut) && exists(folder + L"\\engine\\xray.exe"));
    CHECK(readAll(settings) == userSettings);

    // Uninstall with the entry's command: the program goes, the data stays.
    const std::wstring uninstall = registryText(L"UninstallString");
    CHECK(!uninstall.empty() && run(uninstall + L" /VERYSILENT /SUPPRESSMSGBOXES") == 0);
    // The uninstaller runs on as a copy of itself; done when all three are gone.
    waitFor([&] { return !exists(folder) && !exists(shortcut) && !uninstallEntryPresent(); });
    CHECK(!exists(folder));
    CHECK(!exists(shortcut));
    CHECK(!uninstallEntryPresent());
    CHECK(readAll(settings) == userSettings);
    ::CoUninitialize();
    return checkResult();
}
