// The show request of a second start: posted by it to the main window, noted by the window
// procedure and taken by the frame loop through SingleInstance::takeShowRequest.
#pragma once

#include <windows.h>

namespace zor::win32 {

// The launcher's window class, found by a second start.
inline constexpr wchar_t kWindowClass[] = L"ZorvaneKLLauncher";

// True (and the request noted) when `message` is the registered show message.
bool noteShowRequest(UINT message);

}  // namespace zor::win32
