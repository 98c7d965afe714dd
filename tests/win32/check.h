#pragma once

// Checks for the Windows test programs, which run under Wine without GoogleTest. Each check prints
// its outcome and goes on; main ends with `return checkResult();`.

#include <cstdio>

namespace kestrix::wintest {

inline int failures = 0;

inline bool check(bool ok, const char *what, const char *file, int line)
{
    std::printf("%s: %s (%s:%d)\n", ok ? "ok" : "FAILED", what, file, line);
    failures += ok ? 0 : 1;
    return ok;
}

inline int checkResult()
{
    std::printf("%s\n", failures == 0 ? "all ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}

} // namespace kestrix::wintest

#define CHECK(condition) kestrix::wintest::check(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
