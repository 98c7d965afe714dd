// The held installer file on Windows: nobody else can change, delete or rename it from its first byte
// until it is closed, and the loader can still start it while it is held.
#include "update/installer_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Failed checks are counted here rather than ending the run, so one run reports them all; wmain
// turns the count into its exit code.
int failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
}

// The first call only measures: with no output buffer it returns the bytes needed. The length is
// passed explicitly, so no terminator is counted, and empty text gives 0 and an empty string.
std::string utf8(const std::wstring &text)
{
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The test's own executable serves as the installer, since the loader must accept it and wmain
// decides how the started copy answers.
std::vector<char> ownBytes()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    HANDLE file = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<char> bytes(GetFileSize(file, nullptr));
    DWORD got = 0;
    ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

// What another process of the same user could try.
void othersAreKeptOut(const std::wstring &path, const std::wstring &folder, const char *when)
{
    std::printf("-- %s\n", when);
    // The probe shares reading, writing and deleting, so a refusal can only come from the holder's
    // share mode, not from the probe's own.
    HANDLE writer =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    check(writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION,
          "no one else opens it to write");
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    check(!DeleteFileW(path.c_str()), "no one deletes it");
    check(!MoveFileW(path.c_str(), (folder + L"\\moved.exe").c_str()), "no one renames it");
    // Sharing writing matters here too: the holder still has half the file to write at the first
    // call, and a reader that denied writing would be refused for that reason.
    HANDLE reader =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    check(reader != INVALID_HANDLE_VALUE, "others may still read it");
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    // The copy started below must stop here, or it would run the whole test again. The test itself
    // ends with 0 or 1, so 7 proves that this branch ran.
    if (argc > 1 && std::wstring(argv[1]) == L"/VERYSILENT")
        return 7; // started as the "installer"

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"FerrowinKestrix-update-wine" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\FerrowinKestrix-Setup-1.2.0.exe";
    const std::vector<char> bytes = ownBytes();
    check(bytes.size() > 1000, "read this program's bytes");

    {
        // Held until the end of this block, because the last check needs the file closed.
        InstallerFile file(utf8(path));
        bool refused = false;
        try {
            InstallerFile again(utf8(path));
        } catch (const InstallerFile::Error &) {
            refused = true;
        }
        check(refused, "an existing file is never reused");
        // Stopping halfway lets the probes meet a partly written file. The second write takes the
        // remainder, so 1001 bytes go out as 500 and 501.
        file.write(bytes.data(), std::int64_t(bytes.size()) / 2);
        othersAreKeptOut(path, folder, "while writing");
        file.write(bytes.data() + bytes.size() / 2, std::int64_t(bytes.size() - bytes.size() / 2));
        file.seal();
        othersAreKeptOut(path, folder, "after sealing");
        check(file.stillAtPath(), "the path still names the held file");

        // The 10 spare bytes would show a file longer than what was written, which a buffer of the
        // exact size would hide. Nothing here rewinds the file, so the first read after seal has
        // to deliver byte 0.
        std::vector<char> back(bytes.size() + 10);
        std::int64_t total = 0;
        for (std::int64_t n; (n = file.read(back.data() + total, std::int64_t(back.size()) - total)) > 0;)
            total += n;
        check(total == std::int64_t(bytes.size()) && std::equal(bytes.begin(), bytes.end(), back.begin()),
              "reads back what was written");

        // CreateProcessW may change the command line in place, so it needs a writable string. The
        // quotes keep a temp path with spaces in one piece, which leaves /VERYSILENT as argv[1].
        std::wstring command =
            L"\"" + path + L"\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTKESTRIX=1";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        const bool started = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &process);
        check(started, "the loader starts the held file");
        if (started) {
            // If the copy is still running after 30 seconds, its exit code reads as STILL_ACTIVE
            // (259) and the check fails instead of hanging.
            WaitForSingleObject(process.hProcess, 30000);
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            check(code == 7, "the started copy ran");
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    // By now the copy should have ended as well, since Windows does not delete the image of a
    // running program. The folder goes last because only an empty one can be removed.
    check(DeleteFileW(path.c_str()) != 0, "deletable once closed");
    RemoveDirectoryW(folder.c_str());
    std::printf("%s\n", failures ? "FAILED" : "all ok");
    return failures ? 1 : 0;
}
