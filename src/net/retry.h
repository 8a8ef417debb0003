// Repeating a step that may fail for reasons outside the program (a request, a download),
// with pauses between the tries that a cancel cuts short.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace zor {

// What one try of a repeated step asks for next.
enum class Try {
    Done,        // stop trying
    AfterPause,  // failed: try again after the pause
    AtOnce,      // failed: try again without a pause
};

struct RetryRule {
    int attempts = 3;
    std::chrono::milliseconds pause{0};
    bool pauseGrows = false;     // the pause times the attempt number: 1×, 2×, 3×, ...
    bool pauseAfterLast = true;  // a last try that asks for a pause gets it all the same
    // Once set, no further try starts and a pause ends within a few tens of milliseconds.
    const std::atomic<bool>* cancel = nullptr;
    // Takes the pauses instead of a real sleep (tests watch them here).
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Calls `step` with the attempt numbers 1 … attempts until it answers Done. The first try
// always runs: a step that must not start once cancelled checks the flag itself.
void retry(const RetryRule& rule, const std::function<Try(int attempt)>& step);

// Sleeps `length`, ending early once `cancel` (when given) is set.
void pauseUnlessCancelled(std::chrono::milliseconds length, const std::atomic<bool>* cancel);

}  // namespace zor
