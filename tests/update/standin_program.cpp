// Stands in for the program in the Windows setup tests. Like the program it keeps to one copy per
// session; it notes each start ("VERSION ARGUMENTS") in the file named by KESTRIX_STANDIN_RUNS and
// ends. Given "handoff SETUP SIZE SHA256" it first hands over to a setup program as the updater does:
// the download held in a new update folder, its size and SHA-256 checked against the signed values,
// the held file started with the updater's switches, and the program ends at once (exit 0). A copy
// that fails the check is deleted and nothing is started (exit 3).
#include "update/installer_file.h"
#include "update/sha256_win32.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {
std::string utf8(const std::wstring &text)
{
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void noteStart(int argc, wchar_t **argv)
{
    wchar_t runs[MAX_PATH];
    if (!::GetEnvironmentVariableW(L"KESTRIX_STANDIN_RUNS", runs, MAX_PATH))
        return;
    std::string line = STANDIN_VERSION;
    for (int i = 1; i < argc; ++i)
        line += " " + utf8(argv[i]);
    line += "\r\n";
    HANDLE file = ::CreateFileW(runs, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

int handOff(const std::wstring &setup, long long signedSize, const std::string &signedDigest)
{
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"FerrowinKestrix-update-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(::GetTickCount64());
    if (!::CreateDirectoryW(folder.c_str(), nullptr))
        return 4;
    const std::wstring path = folder + L"\\FerrowinKestrix-Setup-next.exe";
    bool verified = false;
    try {
        InstallerFile file(utf8(path));
        HANDLE source =
            ::CreateFileW(setup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        long long count = 0;
        std::string buffer(1 << 16, '\0');
        for (DWORD got = 0;
             ::ReadFile(source, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0;) {
            file.write(buffer.data(), got);
            count += got;
        }
        ::CloseHandle(source);
        file.seal();
        const std::string digest = kestrix::wintest::sha256Hex(
            [&](char *data, long long size) -> long long { return file.read(data, size); });
        verified = count == signedSize && digest == signedDigest && file.stillAtPath();
        if (verified)
            file.start();
    } catch (const InstallerFile::Error &e) {
        std::printf("hand-off failed: %s\n", e.what());
        verified = false;
    }
    if (!verified) {
        ::DeleteFileW(path.c_str());
        ::RemoveDirectoryW(folder.c_str());
        return 3;
    }
    return 0; // the folder is left to the setup
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\FerrowinKestrix.Window");
    if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS)
        return 0;
    noteStart(argc, argv);
    int code = 0;
    if (argc == 5 && std::wstring(argv[1]) == L"handoff")
        code = handOff(argv[2], std::wcstoll(argv[3], nullptr, 10), utf8(argv[4]));
    if (mutex)
        ::CloseHandle(mutex);
    return code;
}
