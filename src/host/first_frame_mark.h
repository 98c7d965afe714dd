#pragma once

#include <chrono>
#include <cstdio>

#include <sys/resource.h>

// Prints "first-frame WALL_NS CPU_US": the wall clock and the process's CPU time so far, for
// bench/idle_footprint.sh.
inline void printFirstFrameMark()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                            usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    std::printf("first-frame %lld %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                cpuUs);
    std::fflush(stdout);
}
