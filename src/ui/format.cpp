/*
 * Turns byte progress into a speed and time-left line, averaging over samples kept in the caller's
 * SpeedState. Samples older than ten seconds are dropped, but never below two, and the rate is
 * taken from the oldest one left.
 */
#include "ui/format.h"

#include "platform/clock.h"
#include "storage/size_text.h"

#include <algorithm>
#include <cstdio>

namespace zor {

std::string formatSpeed(SpeedState& state, std::uint64_t done, std::uint64_t total, double now) {
    auto& samples = state.speedSamples;
    // A new sample is added only after 0.25 s, so frequent calls don't crowd the window.
    if (samples.empty() || now - samples.back().time >= 0.25) samples.push_back({now, done});
    while (samples.size() >= 3 && now - samples.front().time > 10.0) samples.pop_front();

    // Sampling above still runs while a text under 3 s old is reused.
    if (!state.speedText.empty() && now - state.speedTextTime < 3.0) return state.speedText;

    const SpeedSample oldest = samples.front();
    const double dt = now - oldest.time;
    // Less than a second of history, or a count that went backwards, keeps the old text, which is
    // empty at first.
    if (dt < 1.0 || done < oldest.bytes) return state.speedText;
    const double rate = static_cast<double>(done - oldest.bytes) / dt;
    if (rate < 1.0) return state.speedText;

    const std::uint64_t remaining = done < total ? total - done : 0;
    // Seconds are a 32-bit count; a hopeless estimate is shown as its largest value.
    const double estimate = std::min(static_cast<double>(remaining) / rate, 2147483647.0);
    const long seconds = static_cast<std::int32_t>(estimate);
    const std::string speed = formatSize(static_cast<std::uint64_t>(rate));
    char buffer[96];
    // For example, 600,000,000 bytes left at 1,000,000 bytes/s gives 600 s, shown as 10:00; 3725 s
    // shows as 1:02:05.
    if (seconds < 3600)
        std::snprintf(buffer, sizeof buffer, "%s/с, осталось %ld:%02ld", speed.c_str(),
                      seconds / 60, seconds % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%s/с, осталось %ld:%02ld:%02ld", speed.c_str(),
                      seconds / 3600, (seconds / 60) % 60, seconds % 60);
    state.speedText = buffer;
    state.speedTextTime = now;
    return state.speedText;
}

std::string formatSpeed(SpeedState& state, std::uint64_t done, std::uint64_t total) {
    return formatSpeed(state, done, total, platform::steadySeconds());
}

}  // namespace zor
