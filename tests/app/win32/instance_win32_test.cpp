// The Windows single instance: the named mutex, and the show request that a second start
// posts to the running launcher's window.
#include "app/instance.h"
#include "app/win32/show_request.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zor {
namespace {

InstanceTiming quick() {
    InstanceTiming timing;
    timing.handOverTries = 5;
    timing.handOverPause = std::chrono::milliseconds(10);
    timing.updatedWait = std::chrono::milliseconds(300);
    return timing;
}

LRESULT CALLBACK launcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (win32::noteShowRequest(message)) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden window of the launcher's class on this thread, handing show requests on the way
// the real window procedure does.
class LauncherWindow {
public:
    LauncherWindow() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = launcherProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = win32::kWindowClass;
        RegisterClassExW(&windowClass);
        window_ = CreateWindowExW(0, win32::kWindowClass, L"Zorvane KL", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~LauncherWindow() {
        DestroyWindow(window_);
        UnregisterClassW(win32::kWindowClass, GetModuleHandleW(nullptr));
    }
    bool exists() const { return window_ != nullptr; }
    // Delivers what was posted to this thread's windows.
    void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }

private:
    HWND window_ = nullptr;
};

TEST(SingleInstanceWin32, SecondStartPostsTheShowRequestToTheLaunchersWindow) {
    test::TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_EQ(first.claim(false, quick()), InstanceClaim::Owner);
    LauncherWindow window;
    ASSERT_TRUE(window.exists());
    window.pump();
    EXPECT_FALSE(first.takeShowRequest());

    SingleInstance second(dir.path());
    EXPECT_EQ(second.claim(false, quick()), InstanceClaim::HandedOver);
    EXPECT_FALSE(second.takeShowRequest());  // only the owner answers
    window.pump();
    EXPECT_TRUE(first.takeShowRequest());
    EXPECT_FALSE(first.takeShowRequest());
}

TEST(SingleInstanceWin32, SecondStartWithoutAWindowStillHandsOverAndFoldersKeepLaunchersApart) {
    test::TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_EQ(first.claim(false, quick()), InstanceClaim::Owner);
    SingleInstance second(dir.path());
    EXPECT_EQ(second.claim(false, quick()), InstanceClaim::HandedOver);
    EXPECT_FALSE(first.takeShowRequest());

    test::TempDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_EQ(elsewhere.claim(false, quick()), InstanceClaim::Owner);
}

// The old launcher on a thread of its own: a mutex belongs to the thread that owns it, so a
// wait on the same thread would always succeed.
class OldLauncher {
public:
    // `letsGo`: it releases the mutex when it ends; else its thread ends holding it, which
    // leaves the mutex abandoned as a launcher that died does.
    OldLauncher(const std::filesystem::path& folder, bool letsGo)
        : instance_(std::make_unique<SingleInstance>(folder)), thread_([this, letsGo] {
              const bool owner = instance_->claim(false, quick()) == InstanceClaim::Owner;
              std::unique_lock<std::mutex> lock(mutex_);
              claimed_ = owner ? 1 : -1;
              changed_.notify_all();
              changed_.wait(lock, [this] { return ending_; });
              if (letsGo) instance_->release();
          }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return claimed_ != 0; });
    }
    ~OldLauncher() { end(); }
    bool owns() const { return claimed_ == 1; }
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

TEST(SingleInstanceWin32, UpdatedStartWaitsForTheOldLauncherToEndOrDie) {
    for (const bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "the old launcher ends" : "the old launcher dies");
        test::TempDir dir;
        OldLauncher old(dir.path(), letsGo);
        ASSERT_TRUE(old.owns());
        SingleInstance impatient(dir.path());
        EXPECT_EQ(impatient.claim(true, quick()), InstanceClaim::GaveUp);
        EXPECT_FALSE(impatient.takeShowRequest());

        old.end();
        SingleInstance updated(dir.path());
        EXPECT_EQ(updated.claim(true, quick()), InstanceClaim::Owner);
        SingleInstance later(dir.path());
        EXPECT_EQ(later.claim(false, quick()), InstanceClaim::HandedOver);
    }
}

}  // namespace
}  // namespace zor
