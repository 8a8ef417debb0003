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
    while (slot.isBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Idle now, and the reply is already published.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    while (slot.isBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Gate gate;
    slot.start(gate.task({true, 200, "new"}));
    ApiReply reply;
    EXPECT_FALSE(slot.poll(reply));  // the old reply is gone, the new one not there yet
    gate.release();
    EXPECT_EQ(pollUntilReady(slot).message, "new");
}

TEST(TaskSlot, DestructionJoinsARunningCall) {
    std::atomic<bool> finished{false};
    Gate gate;
    auto slot = std::make_unique<TaskSlot>();
    slot->start([&] {
        gate.task({})();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished = true;
        return ApiReply{};
    });
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.release();
    });
    slot.reset();  // must wait for the call
    EXPECT_TRUE(finished.load());
    releaser.join();
}

}  // namespace
}  // namespace zor
