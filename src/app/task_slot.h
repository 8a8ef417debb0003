// One account-server call at a time on its own thread; the UI polls the reply once a frame.
#pragma once

#include "account/api_reply.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace zor {

class TaskSlot {
public:
    // A task captures what it needs by value (or the App by pointer), never the input buffers.
    using Task = std::function<ApiReply()>;

    TaskSlot() = default;
    ~TaskSlot();
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    // Starts `task` unless a call is running; a start while busy is ignored. An earlier
    // reply that was never polled is dropped.
    void start(Task task);

    // Moves a waiting reply to `out` and returns true; false when none is waiting.
    bool poll(ApiReply& out);

    bool isBusy() const { return busy.load(); }

    std::atomic<bool> busy{false};

private:
    std::mutex lock_;
    ApiReply reply_;
    bool ready_ = false;
    std::thread worker_;
};

}  // namespace zor
