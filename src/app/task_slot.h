// One account-server call at a time on its own thread; the UI polls the reply once a frame.
#pragma once

#include "account/api_reply.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zor {

// What a task hands back to the UI thread: the call's outcome and, from a session check or a
// sign-in that succeeded, the account. Workers never write the App; the UI thread stores
// the profile when it polls.
struct TaskReply {
    TaskReply() = default;
    // Implicit, so a task with no account to hand back returns its ApiReply as it is.
    TaskReply(ApiReply apiReply) : reply(std::move(apiReply)) {}
    TaskReply(ApiReply apiReply, UserProfile user)
        : reply(std::move(apiReply)), profile(std::move(user)) {}

    ApiReply reply;
    std::optional<UserProfile> profile;
};

class TaskSlot {
public:
    // A task captures what it needs by value (or the App by pointer), never the input buffers.
    // One that throws ends as a failed reply with status 0 and "внутренняя ошибка".
    using Task = std::function<TaskReply()>;

    TaskSlot() = default;
    ~TaskSlot();
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    // Starts `task` unless a call is running; a start while busy is ignored. An earlier
    // reply that was never polled is dropped.
    void start(Task task);

    // Moves a waiting reply to `out` and returns true; false when none is waiting.
    bool poll(TaskReply& out);

    bool isBusy() const { return busy.load(); }

    std::atomic<bool> busy{false};

private:
    std::mutex lock_;
    TaskReply reply_;
    bool ready_ = false;
    std::thread worker_;
};

}  // namespace zor
