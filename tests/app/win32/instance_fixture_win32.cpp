// A hidden window of the launcher's class that answers show requests the way the real window
// procedure does, and a launcher thread that ends holding the mutex.
#include "app/instance_fixture.h"

#include "app/win32/show_request.h"

#include <windows.h>

namespace zor::test {

namespace {

LRESULT CALLBACK launcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (win32::noteShowRequest(message)) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

LauncherWindow::LauncherWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = launcherProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = win32::kWindowClass;
    RegisterClassExW(&windowClass);
    window_ = CreateWindowExW(0, win32::kWindowClass, L"Zorvane KL", WS_POPUP, 0, 0, 10, 10,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

LauncherWindow::~LauncherWindow() {
    DestroyWindow(static_cast<HWND>(window_));
    UnregisterClassW(win32::kWindowClass, GetModuleHandleW(nullptr));
}

bool LauncherWindow::exists() const { return window_ != nullptr; }

void LauncherWindow::pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

DeadLauncher::DeadLauncher(const std::filesystem::path& folder)
    : instance_(std::make_unique<SingleInstance>(folder)) {
    std::thread([this] { wasOwner_ = instance_->claim(false) == InstanceClaim::Owner; }).join();
}

}  // namespace zor::test
