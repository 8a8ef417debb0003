// The end of an interactive run. The single instance is let go last: a launcher started
// meanwhile (by the player, or by our own self-update) clears the beside-files of an update
// at its start, so every thread that may still write them must have ended by then.
#pragma once

#include "app/app.h"

#include <functional>
#include <memory>

namespace zor {

// Asks the patcher and the self-update to stop, closes the window (it goes at once, even
// while a call still waits for the server), destroys the App, which joins every thread it
// owns, and only then runs `releaseInstance`.
void shutDown(std::unique_ptr<App> app, const std::function<void()>& closeWindow,
              const std::function<void()>& releaseInstance);

}  // namespace zor
