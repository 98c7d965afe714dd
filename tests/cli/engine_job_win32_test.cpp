// The command-line tool's job for its engines, under Wine: an engine put into it ends when the job goes,
// one left outside stays. Run with the argument "child" the program only waits, as an engine stand-in.
#include "cli/engine_job.h"
#include "win32/check.h"

#include <windows.h>

#include <cstring>
#include <string>

using kestrix::wintest::checkResult;

namespace {
struct Child
{
    PROCESS_INFORMATION info{};
    bool started = false;

    explicit Child(const std::string &program)
    {
        std::string commandLine = "\"" + program + "\" child";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &info) != FALSE;
    }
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

std::string ownPath()
{
    std::string path(1024, '\0');
    path.resize(::GetModuleFileNameA(nullptr, path.data(), DWORD(path.size())));
    return path;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "child") == 0) {
        ::Sleep(INFINITE);
        return 0;
    }
    Child engine(ownPath());
    Child outside(ownPath());
    if (!CHECK(engine.started && outside.started))
        return checkResult();
    {
        const EngineJob job;
        CHECK(job.ready());
        CHECK(!job.watch(0));
        CHECK(!job.watch(-1));
        CHECK(!job.watch(0x100000000LL));
        CHECK(job.watch(static_cast<long long>(engine.info.dwProcessId)));
        CHECK(!engine.endsWithin(0));
    }
    CHECK(engine.endsWithin(30000)); // the tool's job is gone
    CHECK(!outside.endsWithin(0));
    return checkResult();
}
