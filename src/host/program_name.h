#pragma once

#include <string>
#include <string_view>

// The program name of an executable image path (either separator, any folder): the file name
// without a stream suffix and extension, in lower case. Empty when it holds a unit beyond 7-bit
// ASCII. Foo.EXE gives "foo", a.b.exe "a.b", .hidden ".hidden", "name." "name".
std::string programNameOfImage(std::u16string_view path);
