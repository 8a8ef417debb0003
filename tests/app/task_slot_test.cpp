#include "app/task_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zor {
namespace {

// A task that waits until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int runs = 0;

    TaskSlot::Task task(ApiReply reply) {
        return [this, reply] {
            std::unique_lock<std::mutex> lock(m);
            ++runs;
            cv.wait(lock, [this] { return open; });
            return reply;
        };
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

ApiReply pollUntilReady(TaskSlot& slot) {
    ApiReply reply;
    for (int i = 0; i < 5000 && !slot.poll(reply); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return reply;
}

// True once the call has finished (within 5 s).
bool waitUntilIdle(const TaskSlot& slot) {
    for (int i = 0; i < 5000 && slot.isBusy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !slot.isBusy();
}

TEST(TaskSlot, SecondStartWhileBusyIsIgnored) {
    TaskSlot slot;
    Gate gate;
    slot.start(gate.task({true, 200, "first"}));
    EXPECT_TRUE(slot.isBusy());
    slot.start(gate.task({false, 500, "second"}));
    gate.release();
    const ApiReply reply = pollUntilReady(slot);
    EXPECT_EQ(reply.message, "first");
    EXPECT_EQ(gate.runs, 1);
    ApiReply none;
    EXPECT_FALSE(slot.poll(none));
}

TEST(TaskSlot, ReplyWaitsUntilPolledAndIsTakenOnce) {
    TaskSlot slot;
    slot.start([] { return ApiReply{false, 401, "сессия истекла"}; });
    ASSERT_TRUE(waitUntilIdle(slot));
    // Idle now, so the reply is already published.
    ApiReply reply;
    ASSERT_TRUE(slot.poll(reply));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.message, "сессия истекла");
    EXPECT_FALSE(slot.poll(reply));
}

TEST(TaskSlot, NewStartDropsAnUnpolledReply) {
    TaskSlot slot;
    slot.start([] { return ApiReply{true, 200, "old"}; });
    ASSERT_TRUE(waitUntilIdle(slot));
    Gate gate;
    slot.start(gate.task({true, 200, "new"}));
    ApiReply reply;
    EXPECT_FALSE(slot.poll(reply));  // the old reply is gone, the new one not there yet
    gate.release();
    EXPECT_EQ(pollUntilReady(slot).message, "new");
}

TEST(TaskSlot, DestructionJoinsARunningCall) {
    // Lets the call go only once destruction has begun: the owner's destructor body runs
    // before its slot is destroyed.
    struct Owner {
        explicit Owner(Gate& g) : gate(g) {}
        ~Owner() { gate.release(); }
        Gate& gate;
        TaskSlot slot;
    };
    std::atomic<bool> finished{false};
    Gate gate;
    auto owner = std::make_unique<Owner>(gate);
    owner->slot.start([&] {
        gate.task({})();
        // Still busy a while after the release, so a slot that does not wait is caught.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished = true;
        return ApiReply{};
    });
    owner.reset();  // must wait for the call
    EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace zor
