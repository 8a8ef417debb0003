/*
 * Reads both figures from a fresh getrusage snapshot of the whole process on each call, so they
 * reflect the moment of asking.
 */
#include "../process_usage.h"

#include <sys/resource.h>

namespace zor::bench {

namespace {

rusage usageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

}  // namespace

double cpuSeconds() {
    const rusage usage = usageNow();
    // For example, 2 s and 500000 us give 2.5 seconds.
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peakMiB() { return static_cast<double>(usageNow().ru_maxrss) / 1024.0; }  // ru_maxrss: KiB

}  // namespace zor::bench
