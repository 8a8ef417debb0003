// Monotonic time for timers, pacing and speed sampling.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace zor::platform {

// Seconds of the steady clock, as a double.
inline double steadySeconds() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<double>(ns) / 1e9;
}

inline void sleepMs(std::uint64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace zor::platform
