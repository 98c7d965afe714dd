// ICMP echo through iphlpapi.dll, bound at run time: three probes to 127.0.0.1.
#include "measure/icmp.h"

#include <chrono>
#include <cstdio>

using namespace std::chrono;

int main()
{
    int failures = 0;
    const auto check = [&failures](bool ok, const char *what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        failures += ok ? 0 : 1;
    };

    const auto start = steady_clock::now();
    const auto rtts = kestrix::icmp::echoLoop({127, 0, 0, 1}, 3);
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
    check(rtts.has_value(), "IcmpCreateFile gave a handle");
    if (rtts) {
        check(rtts->size() == 3, "three replies from 127.0.0.1");
        for (const double rtt : *rtts)
            check(rtt >= 0 && rtt < 650, "round trip within the probe limit");
    }
    check(elapsed >= milliseconds(280), "two 140 ms pauses between three probes");
    std::printf("elapsed %lld ms\n", static_cast<long long>(elapsed.count()));

    const auto none = kestrix::icmp::echoLoop({127, 0, 0, 1}, 0);
    check(none && none->empty(), "no probe for a count of 0");
    return failures == 0 ? 0 : 1;
}
