/*
 * Ends an interactive run in a fixed order: cancel flags, the window, the App with its threads,
 * and last the single instance.
 */
#include "app/shutdown.h"

namespace zor {

void shutDown(std::unique_ptr<App> app, const std::function<void()>& closeWindow,
              const std::function<void()>& releaseInstance) {
    app->patcher.cancelRequested = true;
    app->selfUpdate.cancelRequested = true;
    if (app->client) app->client->cancelRequested = true;
    if (closeWindow) closeWindow();
    app.reset();
    if (releaseInstance) releaseInstance();
}

}  // namespace zor
