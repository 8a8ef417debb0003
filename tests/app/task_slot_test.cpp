#include "app/task_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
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
    TaskReply polled{{false, -1, "no reply"}};
    for (int i = 0; i < 5000 && !slot.poll(polled); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return polled.reply;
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
    TaskReply none;
    EXPECT_FALSE(slot.poll(none));
}

TEST(TaskSlot, ReplyWaitsUntilPolledAndIsTakenOnce) {
    TaskSlot slot;
    slot.start([] { return ApiReply{false, 401, "сессия истекла"}; });
    ASSERT_TRUE(waitUntilIdle(slot));
    // Idle now, so the reply is already published.
    TaskReply polled;
    ASSERT_TRUE(slot.poll(polled));
    EXPECT_FALSE(polled.reply.ok);
    EXPECT_EQ(polled.reply.status, 401);
    EXPECT_EQ(polled.reply.message, "сессия истекла");
    EXPECT_FALSE(polled.profile);
    EXPECT_FALSE(slot.poll(polled));
}

TEST(TaskSlot, NewStartDropsAnUnpolledReply) {
    TaskSlot slot;
    slot.start([] { return ApiReply{true, 200, "old"}; });
    ASSERT_TRUE(waitUntilIdle(slot));
    Gate gate;
    slot.start(gate.task({true, 200, "new"}));
    TaskReply reply;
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
        return TaskReply{};
    });
    owner.reset();  // must wait for the call
    EXPECT_TRUE(finished.load());
}

// A task that throws must not end the process: the UI gets a failed reply to show, and the
// slot takes the next call.
TEST(TaskSlot, ThrowingTaskEndsAsAFailedReplyInRussian) {
    struct Case {
        const char* name;
        TaskSlot::Task task;
    };
    const Case cases[] = {
        {"std::exception", []() -> TaskReply { throw std::runtime_error("json"); }},
        {"anything else", []() -> TaskReply { throw 42; }},
        {"allocation", []() -> TaskReply { throw std::bad_alloc(); }},
    };
    TaskSlot slot;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slot.start(c.task);
        const ApiReply reply = pollUntilReady(slot);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.message, "внутренняя ошибка");
        EXPECT_FALSE(slot.isBusy());
    }
    slot.start([] { return ApiReply{true, 200, ""}; });
    EXPECT_TRUE(pollUntilReady(slot).ok);
}

}  // namespace
}  // namespace zor
