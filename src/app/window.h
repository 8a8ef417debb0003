// The main window and its renderer: a borderless 1000 x 640 window (times the scale) with the
// GUI library on top, the background picture and the frame loop. One per process, used only
// on the UI thread. The SDL2 + OpenGL 3 backend is posix/window_sdl.cpp.
#pragma once

#include <functional>

namespace zor {

struct App;

namespace window {

// Window, GL context, the GUI library with style and colours, its back-ends and the
// background picture. False when no OpenGL 3 context can be made (nothing is left behind).
bool create();

// DPI of the display / 96, fixed for the run.
float scale();

// Gives the screens the window's actions and the background picture.
void attach(App& app);

// The start-up error box ("Не удалось инициализировать ...").
void showStartupError();

// Frames until the window is closed. `showRequested` is polled every turn: true restores,
// raises and, if the window still has no focus, flashes it.
void runFrameLoop(App& app, const std::function<bool()>& showRequested);

// Back-ends, GUI context, GL objects, context and window, in that order.
void destroy();

}  // namespace window
}  // namespace zor
