/*
 * Holds the installer through Windows file handles and starts it once it is sealed. The
 * constructor opens a writer, seal replaces it with a reader, and read, stillAtPath and start work
 * from that reader. A null handle means closed; a failed open is turned into null before the error
 * is thrown, so cleanup sees a single closed value.
 */
#include "update/installer_file.h"

#include <windows.h>

namespace {
// Reads the thread's last error code, so it must follow the failing call before another Windows
// call replaces that code.
[[noreturn]] void fail(const char *what)
{
    throw InstallerFile::Error(std::string(what) + ": error " + std::to_string(GetLastError()));
}

std::wstring wide(const std::string &utf8)
{
    // Without a buffer the call returns just the length in UTF-16 units. Malformed UTF-8 and an
    // empty string both give 0 and end in the error.
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0)
        fail("Invalid installer path");
    std::wstring text(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), text.data(), n);
    return text;
}

// Nulls the caller's handle, so closing again, as the destructor does after close, has no effect.
void closeHandle(void *&handle)
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}
} // namespace

// Neither handle shares write or delete access: while one is open, no other process can change, delete
// or rename the file. The loader opens the file with read sharing only, so the writer is closed first.
InstallerFile::InstallerFile(const std::string &utf8Path) : path(utf8Path)
{
    writer = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) {
        writer = nullptr;
        fail("Cannot create the installer file");
    }
}

InstallerFile::~InstallerFile()
{
    close();
}

void InstallerFile::write(const char *data, std::int64_t size)
{
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large buffers go in pieces of at most 1 GiB: 2.5 GiB
        // is offered as 1, 1 and 0.5.
        const DWORD part = DWORD(size > (1 << 30) ? (1 << 30) : size);
        DWORD written = 0;
        if (!WriteFile(writer, data, part, &written, nullptr))
            fail("Cannot write the installer file");
        data += written;
        size -= written;
    }
}

void InstallerFile::seal()
{
    if (!FlushFileBuffers(writer))
        fail("Cannot flush the installer file");
    // The reader shares reading only, so Windows would refuse to open it while the write handle is
    // still open.
    closeHandle(writer);
    reader = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == INVALID_HANDLE_VALUE) {
        reader = nullptr;
        fail("Cannot reopen the installer file");
    }
}

std::int64_t InstallerFile::read(char *data, std::int64_t size)
{
    DWORD got = 0;
    // One call returns at most 1 GiB, however large the buffer; a result of 0 means the end of the
    // file.
    const DWORD part = DWORD(size > (1 << 30) ? (1 << 30) : size);
    if (!ReadFile(reader, data, part, &got, nullptr))
        fail("Cannot read the installer file");
    return got;
}

bool InstallerFile::stillAtPath() const
{
    if (!reader)
        return false;
    // Asking for no access rights is enough to query the file's identity and does not clash with
    // the reader's share mode. Two handles mean the same file when the volume serial number and
    // both halves of the file index agree.
    HANDLE named = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(reader, &a) && GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void InstallerFile::start()
{
    if (!reader)
        throw Error("The installer file is not sealed");
    // The path is passed as the program name as well as in the command line, so spaces in it
    // cannot make Windows pick another file.
    const std::wstring program = wide(path);
    // Neither the path nor the switches hold quotes or end in a backslash, so plain quoting holds.
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const char *word : installerSwitches)
        commandLine += L" " + wide(word);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, which is why it gets the string's own
    // mutable buffer.
    const DWORD detached = CREATE_NEW_PROCESS_GROUP;
    // Out of a job that would end it with this program; a job that forbids that keeps it.
    BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                  detached | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &process);
    if (!started && GetLastError() == ERROR_ACCESS_DENIED)
        started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, detached,
                                 nullptr, nullptr, &startup, &process);
    if (!started)
        fail("Installer did not start");
    // Closing these handles does not end the new process; it just gives up this program's hold on
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void InstallerFile::close()
{
    closeHandle(writer);
    closeHandle(reader);
}
