// The command-line tool's job for its engines, under Wine: an engine put into it ends when the job goes,
// one left outside stays. Run with the argument "child" the program only waits, as an engine stand-in.
#include "cli/engine_job.h"
#include "win32/check.h"
#include "win32/child_process.h"

#include <windows.h>

#include <cstring>
#include <string>

using kestrix::wintest::checkResult;
using kestrix::wintest::Child;
using kestrix::wintest::ownPath;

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
