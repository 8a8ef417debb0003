// The single instance on Windows: a named mutex of the user's session, owned until shutdown;
// a second start posts the registered show message to the running launcher's window.
#include "app/instance.h"

#include "app/win32/show_request.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zor {
namespace win32 {
namespace {

const UINT kShowMessage = RegisterWindowMessageW(L"Zorvane-KL-Launcher-Show");
std::atomic<bool> showRequested{false};

}  // namespace

bool noteShowRequest(UINT message) {
    if (message == 0 || message != kShowMessage) return false;
    showRequested = true;
    return true;
}

}  // namespace win32

namespace {

// Launchers given the same folder share a mutex; the default is the one of the session.
std::wstring mutexName(const std::filesystem::path& folder) {
    std::wstring name = L"Local\\Zorvane-KL-Launcher";
    if (!folder.empty()) {
        // Backslashes are not allowed in the name's last part.
        name += L"-" + std::to_wstring(std::hash<std::wstring>{}(folder.wstring()));
    }
    return name;
}

bool askOwnerToShow() {
    HWND window = FindWindowW(win32::kWindowClass, nullptr);
    if (!window) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    AllowSetForegroundWindow(process);
    PostMessageW(window, win32::kShowMessage, 0, 0);
    return true;
}

}  // namespace

struct SingleInstance::State {
    std::wstring name;
    HANDLE mutex = nullptr;
    bool owned = false;
};

SingleInstance::SingleInstance(const std::filesystem::path& folder)
    : state_(std::make_unique<State>()) {
    state_->name = mutexName(folder);
}

SingleInstance::~SingleInstance() { release(); }

InstanceClaim SingleInstance::claim(bool updated, const InstanceTiming& timing) {
    State& s = *state_;
    s.mutex = CreateMutexW(nullptr, TRUE, s.name.c_str());
    // Without a mutex at all there is nothing to guard with: run rather than refuse to start.
    if (!s.mutex) return InstanceClaim::Owner;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        s.owned = true;
        return InstanceClaim::Owner;
    }
    if (!updated) {
        for (int i = 0; i < timing.handOverTries; ++i) {
            if (askOwnerToShow()) break;
            Sleep(static_cast<DWORD>(timing.handOverPause.count()));
        }
        return InstanceClaim::HandedOver;
    }
    // The old launcher started this one and is closing; an abandoned mutex (it died) is ours too.
    const DWORD waited =
        WaitForSingleObject(s.mutex, static_cast<DWORD>(timing.updatedWait.count()));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        s.owned = true;
        return InstanceClaim::Owner;
    }
    return InstanceClaim::GaveUp;
}

bool SingleInstance::takeShowRequest() {
    if (!state_->owned) return false;
    return win32::showRequested.exchange(false);
}

void SingleInstance::release() {
    State& s = *state_;
    if (s.owned) ReleaseMutex(s.mutex);
    if (s.mutex) CloseHandle(s.mutex);
    s.mutex = nullptr;
    s.owned = false;
}

}  // namespace zor
