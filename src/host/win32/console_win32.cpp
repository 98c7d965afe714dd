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

// The stream on the console; when the console cannot be opened, the descriptor takes standard
// output's instead.
void reopen(std::FILE *stream, int descriptor)
{
    if (!std::freopen("CONOUT$", "w", stream))
        _dup2(_fileno(stdout), descriptor);
}
} // namespace

ConsoleOutput SetUpConsole(bool (*debuggerAttached)())
{
    ConsoleOutput output = ConsoleOutput::none;
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        output = ConsoleOutput::parent;
    } else if ((debuggerAttached ? debuggerAttached : systemDebugger)() && ::AllocConsole()) {
        output = ConsoleOutput::debugger;
    } else {
        return ConsoleOutput::none;
    }
    reopen(stdout, 1);
    reopen(stderr, 2);
    std::ios::sync_with_stdio(true);
    return output;
}

} // namespace kestrix::host
