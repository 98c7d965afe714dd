#pragma once

// A copy of the running test program started with the argument "child" (where it only waits), ended
// and closed when it goes out of scope.

#include <windows.h>

#include <string>

namespace kestrix::wintest {

struct Child
{
    PROCESS_INFORMATION info{};
    bool started = false;

    explicit Child(const std::wstring &program)
    {
        std::wstring commandLine = L"\"" + program + L"\" child";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &info) != FALSE;
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child()
    {
        if (!started)
            return;
        ::TerminateProcess(info.hProcess, 0);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
    bool endsWithin(DWORD milliseconds) const
    {
        return ::WaitForSingleObject(info.hProcess, milliseconds) == WAIT_OBJECT_0;
    }
};

inline std::wstring ownPath()
{
    std::wstring path(1024, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

} // namespace kestrix::wintest
