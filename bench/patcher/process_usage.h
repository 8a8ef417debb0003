// CPU time and peak memory of the benchmark's own process, from the system.
#pragma once

namespace zor::bench {

// User and system CPU seconds of every thread of the process so far.
double cpuSeconds();

// The process's peak resident memory in MiB.
double peakMiB();

}  // namespace zor::bench
