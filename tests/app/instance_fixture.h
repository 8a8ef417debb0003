// For the single instance's tests: short waits, the running launcher's window that a show
// request goes to, an old launcher on a thread of its own and one that died. The window and
// the death are made in posix/ and win32/.
#pragma once

#include "app/instance.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace zor::test {

inline InstanceTiming quickInstance() {
    InstanceTiming timing;
    timing.handOverTries = 5;
    timing.handOverPause = std::chrono::milliseconds(10);
    timing.updatedWait = std::chrono::milliseconds(300);
    timing.updatedPoll = std::chrono::milliseconds(10);
    return timing;
}

// Where a second start's show request arrives. Windows: a hidden window of the launcher's
// class on this thread, which the request is posted to; pump() delivers it. POSIX: nothing,
// since the instance's own socket takes the request.
class LauncherWindow {
public:
    LauncherWindow();
    ~LauncherWindow();
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    bool exists() const;
    void pump();

private:
    void* window_ = nullptr;
};

// A launcher that claimed the instance in `folder`, then died without letting go: its process
// ended (POSIX), or its thread ended holding the mutex, which is left abandoned (Windows; the
// object keeps the mutex open while it lives, as a dead process's handles stay open for a
// moment).
class DeadLauncher {
public:
    explicit DeadLauncher(const std::filesystem::path& folder);
    bool wasOwner() const { return wasOwner_; }

private:
    bool wasOwner_ = false;
    std::unique_ptr<SingleInstance> instance_;  // Windows only
};

// The old launcher on a thread of its own, which lets go when it ends: on Windows a mutex
// belongs to the thread that owns it, so a wait on the same thread would always succeed.
class OldLauncher {
public:
    explicit OldLauncher(const std::filesystem::path& folder)
        : instance_(std::make_unique<SingleInstance>(folder)), thread_([this] {
              const bool owner = instance_->claim(false, quickInstance()) == InstanceClaim::Owner;
              std::unique_lock<std::mutex> lock(mutex_);
              claimed_ = owner ? 1 : -1;
              changed_.notify_all();
              changed_.wait(lock, [this] { return ending_; });
              instance_->release();
          }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return claimed_ != 0; });
    }
    ~OldLauncher() { end(); }
    bool owns() const { return claimed_ == 1; }
    // While its thread waits to end.
    bool takeShowRequest() { return instance_->takeShowRequest(); }
    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::unique_ptr<SingleInstance> instance_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int claimed_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace zor::test
