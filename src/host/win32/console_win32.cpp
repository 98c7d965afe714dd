#include "host/win32/console_win32.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace kestrix::host {
namespace {
bool systemDebugger()
{
    return ::IsDebuggerPresent() != FALSE;
}
} // namespace

ConsoleOutput SetUpConsole(bool (*debuggerAttached)())
{
    ConsoleOutput output = ConsoleOutput::none;
    if (::AttachConsole(ATTACH_PARENT_PROCESS))
        output = ConsoleOutput::parent;
    else if ((debuggerAttached ? debuggerAttached : systemDebugger)() && ::AllocConsole())
        output = ConsoleOutput::debugger;
    else
        return ConsoleOutput::none;
    // Where a stream cannot be reopened on the console, it shares the output stream's descriptor.
    if (!std::freopen("CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio(true);
    return output;
}

} // namespace kestrix::host
