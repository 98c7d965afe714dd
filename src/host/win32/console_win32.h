#pragma once

namespace kestrix::host {

enum class ConsoleOutput {
    none,     // no console: the standard streams stay where they were
    parent,   // the console of the process that started this one
    debugger, // a new console, made because a debugger is attached
};

// Points the standard output and error streams at a console: the parent process's when it has one,
// else a console of its own when a debugger is attached. `debuggerAttached` replaces the system's
// answer (tests).
ConsoleOutput SetUpConsole(bool (*debuggerAttached)() = nullptr);

} // namespace kestrix::host
