// ICMP echo through iphlpapi.dll, bound at run time: three probes to 127.0.0.1.
#include "measure/icmp.h"
#include "win32/check.h"

#include <chrono>
#include <cstdio>

using namespace std::chrono;
using kestrix::wintest::checkResult;

int main()
{
    const auto start = steady_clock::now();
    const auto rtts = kestrix::icmp::echoLoop({127, 0, 0, 1}, 3);
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
    std::printf("elapsed %lld ms\n", static_cast<long long>(elapsed.count()));
    if (CHECK(rtts.has_value()) && CHECK(rtts->size() == 3)) {
        for (const double rtt : *rtts)
            CHECK(rtt >= 0 && rtt < 650);
    }
    CHECK(elapsed >= milliseconds(280)); // two 140 ms pauses, none after the last probe

    const auto none = kestrix::icmp::echoLoop({127, 0, 0, 1}, 0);
    CHECK(none && none->empty());
    return checkResult();
}
