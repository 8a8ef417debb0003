// The download speed with the time left, as the main panel shows it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace zor {

struct SpeedSample {
    double time = 0;  // steady-clock seconds
    std::uint64_t bytes = 0;
};

// Speed history kept by the caller (App) so the shown speed is averaged and steady.
struct SpeedState {
    std::deque<SpeedSample> speedSamples;
    std::string speedText;
    double speedTextTime = 0;

    void clear() {
        speedSamples.clear();
        speedText.clear();
    }
};

// "977 КБ/с, осталось 10:00": the rate over about the last 10 seconds, rebuilt at most
// every 3 seconds; empty until the oldest sample is a second old and bytes have moved.
std::string formatSpeed(SpeedState& state, std::uint64_t done, std::uint64_t total);
std::string formatSpeed(SpeedState& state, std::uint64_t done, std::uint64_t total, double now);

}  // namespace zor
