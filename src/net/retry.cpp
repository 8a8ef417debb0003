/*
 * Runs a step up to rule.attempts times, pausing after each failed try either through the rule's
 * own sleep function or through pauseUnlessCancelled, which sleeps in 20 ms slices and checks the
 * cancel flag between them. The flag is checked before every try after the first and before every
 * pause.
 */
#include "net/retry.h"

#include <algorithm>
#include <thread>

namespace zor {

namespace {

bool isSet(const std::atomic<bool>* flag) { return flag && flag->load(); }

}  // namespace

void pauseUnlessCancelled(std::chrono::milliseconds length, const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    // Short steps, so a cancel (or closing the launcher) does not wait out a long back-off.
    constexpr auto kStep = std::chrono::milliseconds(20);
    const auto until = Clock::now() + length;
    for (auto now = Clock::now(); now < until && !isSet(cancel); now = Clock::now()) {
        // Without a flag the whole remainder is slept in one call, since nothing could end it
        // early.
        std::this_thread::sleep_for(cancel ? std::min<Clock::duration>(until - now, kStep)
                                           : until - now);
    }
}

void retry(const RetryRule& rule, const std::function<Try(int attempt)>& step) {
    for (int attempt = 1; attempt <= rule.attempts; ++attempt) {
        if (attempt > 1 && isSet(rule.cancel)) return;
        const Try next = step(attempt);
        if (next == Try::Done) return;
        if (next == Try::AtOnce || (attempt == rule.attempts && !rule.pauseAfterLast)) continue;
        if (isSet(rule.cancel)) return;
        // With pauseGrows and a 500 ms pause, the waits after tries 1, 2 and 3 are 500, 1000 and
        // 1500 ms.
        const std::chrono::milliseconds pause = rule.pauseGrows ? rule.pause * attempt : rule.pause;
        if (rule.sleep)
            rule.sleep(pause);
        else
            pauseUnlessCancelled(pause, rule.cancel);
    }
}

}  // namespace zor
