/*
 * Tests retry(), which calls a try function with attempt numbers from 1. By the Try each call
 * returns, it stops (Done), runs the next try at once (AtOnce) or runs it after a pause
 * (AfterPause). RetryRule sets the pause: fixed, or growing as the base times the attempt just
 * made, with an option to pause after the last attempt too. A shared cancel flag stops further
 * tries and pauses. The first test swaps in a recording sleep to check exact sequences, and the
 * second uses the real sleep to show a cancel from another thread ends a long pause.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/retry.h"

namespace zor {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

TEST(Retry, TriesPausesAndCancelFollowTheRule) {
    // What each try answers, by attempt (the last entry repeats); where the cancel is set.
    enum class CancelAt { Never, Before, InTry2, InFirstPause };
    // tries and pauses hold the expected records: the attempt numbers passed to the try and each
    // duration handed to sleep.
    struct Case {
        const char* name;
        int attempts;
        bool grows;
        bool afterLast;
        std::vector<Try> answers;
        CancelAt cancelAt;
        std::vector<int> tries;
        std::vector<Ms> pauses;
    };
    // In the "at once" case, try 1 answers AtOnce so no pause follows. Try 2 answers AfterPause,
    // so a pause of 2 × 100ms = 200ms follows, and try 3 answers Done.
    const Case cases[] = {
        {"growing pauses, the last one too",
         3,
         true,
         true,
         {Try::AfterPause},
         CancelAt::Never,
         {1, 2, 3},
         {100ms, 200ms, 300ms}},
        {"fixed pauses",
         3,
         false,
         true,
         {Try::AfterPause},
         CancelAt::Never,
         {1, 2, 3},
         {100ms, 100ms, 100ms}},
        {"no pause after the last try",
         3,
         false,
         false,
         {Try::AfterPause},
         CancelAt::Never,
         {1, 2, 3},
         {100ms, 100ms}},
        {"done ends the tries",
         5,
         true,
         true,
         {Try::AfterPause, Try::Done},
         CancelAt::Never,
         {1, 2},
         {100ms}},
        {"at once skips the pause",
         3,
         true,
         true,
         {Try::AtOnce, Try::AfterPause, Try::Done},
         CancelAt::Never,
         {1, 2, 3},
         {200ms}},
        {"one attempt", 1, true, true, {Try::AfterPause}, CancelAt::Never, {1}, {100ms}},
        {"the first try runs though cancelled",
         3,
         true,
         true,
         {Try::AfterPause},
         CancelAt::Before,
         {1},
         {}},
        {"a cancel in a try ends them without a pause",
         4,
         true,
         true,
         {Try::AfterPause},
         CancelAt::InTry2,
         {1, 2},
         {100ms}},
        {"a cancel in a try asking again at once",
         4,
         true,
         true,
         {Try::AtOnce},
         CancelAt::InTry2,
         {1, 2},
         {}},
        {"a cancel in a pause starts no further try",
         4,
         true,
         true,
         {Try::AfterPause},
         CancelAt::InFirstPause,
         {1},
         {100ms}},
    };
    for (const Case& c : cases) {
        std::atomic<bool> cancel{c.cancelAt == CancelAt::Before};
        std::vector<int> tries;
        std::vector<Ms> pauses;
        RetryRule rule;
        rule.attempts = c.attempts;
        rule.pause = 100ms;
        rule.pauseGrows = c.grows;
        rule.pauseAfterLast = c.afterLast;
        rule.cancel = &cancel;
        // The replaced sleep records each pause without waiting, so the whole table runs without
        // delay.
        rule.sleep = [&](Ms pause) {
            pauses.push_back(pause);
            if (c.cancelAt == CancelAt::InFirstPause) cancel = true;
        };
        retry(rule, [&](int attempt) {
            tries.push_back(attempt);
            if (c.cancelAt == CancelAt::InTry2 && attempt == 2) cancel = true;
            // Answers are indexed by the count of tries so far, clamped to the last entry, so a
            // one-entry list gives the same answer every time.
            return c.answers[std::min(tries.size(), c.answers.size()) - 1];
        });
        EXPECT_EQ(tries, c.tries) << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
    }
}

// A pause far longer than the test's deadline ends once the cancel is set from another thread.
TEST(Retry, ACancelCutsARealPauseShort) {
    std::atomic<bool> cancel{false};
    std::atomic<int> tries{0};
    RetryRule rule;
    rule.attempts = 1;
    // Only one try runs, so the wait that gets cut is the pause after it. Since 60s is far past
    // the 20s deadline, a ready future can only come from the cancel.
    rule.pause = 60s;
    rule.cancel = &cancel;
    auto running = std::async(std::launch::async, [&] {
        retry(rule, [&](int) {
            ++tries;
            return Try::AfterPause;
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The loop waits for the try to start so that the cancel lands in the pause and not before the
    // first try.
    while (tries == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(tries, 1);
    cancel = true;
    ASSERT_EQ(running.wait_until(deadline), std::future_status::ready)
        << "the pause did not end on the cancel";
    EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace zor
