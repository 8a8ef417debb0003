#include "app/task_slot.h"

#include "net/transport_texts.h"

#include <system_error>
#include <utility>

namespace zor {

TaskSlot::~TaskSlot() {
    if (worker_.joinable()) worker_.join();
}

void TaskSlot::start(Task task) {
    if (busy.load()) return;
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        worker_.join();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        ready_ = false;
    }
    busy.exchange(true);
    try {
        worker_ = std::thread([this, body = std::move(task)]() mutable {
            TaskReply result;
            try {
                result = body();
            } catch (...) {
                // An exception leaving a thread ends the process; the UI shows a line instead.
                result = ApiReply{false, 0, transport::kInternalText};
            }
            {
                // busy drops in the same critical section that publishes the reply, so the UI
                // never sees an idle slot whose reply is not there yet.
                std::lock_guard<std::mutex> guard(lock_);
                reply_ = std::move(result);
                ready_ = true;
                busy.exchange(false);
            }
            body = nullptr;
        });
    } catch (...) {
        busy.exchange(false);
        throw;
    }
}

bool TaskSlot::poll(TaskReply& out) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ready_) return false;
    ready_ = false;
    out = std::move(reply_);
    reply_ = {};
    return true;
}

}  // namespace zor
