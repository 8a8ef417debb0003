/*
 * Reads the same two figures through the Windows process APIs for the current process; each
 * returns 0 when its query fails.
 */
#include "../process_usage.h"

#include <windows.h>
#include <psapi.h>

namespace zor::bench {

double cpuSeconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        // FILETIME counts 100-nanosecond ticks split over two 32-bit halves, so joining them and
        // dividing by 1e7 gives seconds.
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

double peakMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace zor::bench
