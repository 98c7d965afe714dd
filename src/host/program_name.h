#pragma once

#include <string>
#include <string_view>

// The program name of an executable image path (either separator, any folder): the file name
// without a stream suffix and extension, in lower case. Empty when it holds a unit beyond 7-bit
// ASCII. Foo.EXE gives "foo", a.b.exe "a.b", .hidden ".hidden", "name." "name".
std::string programNameOfImage(std::u16string_view path);

// Whether an executable image (a path or a bare file name) is one of Wine's loaders, which run
// Windows programs on Linux (Proton ships the same ones).
bool isWineLoader(std::string_view image);

// The program name of the Windows image a Wine process runs. `commandLine` is the process's
// arguments, each ended by a NUL, as /proc/<pid>/cmdline gives them (UTF-8); after any loader
// arguments the first one is the image: a Windows path (Z:\…\game.exe, C:/…/game.exe) or a path
// ending in ".exe". Without such an image, `comm` (the kernel's short process name, which Wine
// sets to the image's file name) stands in, unless it names a loader. Empty when neither names a
// program, or the image path is longer than a Windows image path can be.
std::string wineProgramName(std::string_view commandLine, std::string_view comm);
