// ZorLauncher: the self-test, the hand-over to a running launcher, or the launcher window.
// The process entry of each system is in posix/main_posix.cpp and win32/main_win32.cpp.
#include "app/entry.h"

#include "app/app.h"
#include "app/folder_picker.h"
#include "app/instance.h"
#include "app/options.h"
#include "app/shutdown.h"
#include "app/style.h"
#include "app/window.h"
#include "account/hardware_id.h"
#include "patcher/launch.h"
#include "selfupdate/selfupdate.h"
#include "selftest/selftest.h"
#include "storage/config.h"

#include <memory>
#include <string_view>
#include <utility>

namespace zor {
namespace {

// Wires the window callbacks into the App, loads fonts at the display scale and copies the saved
// config in, then starts the background work: crash reports, the session check or the form, a
// patcher run and the self-update check. It needs window::create to have succeeded first, since
// attach copies the window's texture and loadFonts needs the GUI context.
void prepareApp(App& app) {
    window::attach(app);
    app.window.pickFolder = [](const std::filesystem::path& start) { return pickFolder(start); };
    app.window.startTool = [](const std::filesystem::path& program,
                              const std::filesystem::path& dir) {
        // The window passes the program first and the folder second, while startSettingsTool takes
        // the folder first, so the order is swapped here.
        return startSettingsTool(dir, program);
    };
    loadFonts(app, window::scale());

    LauncherConfig config = loadConfig();
    app.api = config.api;
    app.cdn = config.cdn;
    app.pin = config.pin;
    app.gameDir = config.gameDir;
    app.lastLogin = config.lastLogin;
    app.patcher.releaseKey = config.releaseKey;
    app.selfUpdate.releaseKey = config.releaseKey;

    // Built before the crash reports start, because they send through this client.
    app.client = std::make_unique<ApiClient>(app.api, app.pin);
    app.hwid = hardwareId();
    // The lambda holds a pointer to the App and reads `client` at each call, so it always sends
    // through whatever client the App holds at that moment.
    App* a = &app;
    app.crashReports.start(
        [a](const std::string& report) { return a->client->sendCrash(report, LAUNCHER_VERSION); },
        app.gameDir);

    setLoginText(app, app.lastLogin);
    // With a remembered login the name is already filled in, so the focus goes to the password.
    app.focusPassword = !app.lastLogin.empty();

    // A stored session skips the form: the Checking screen shows while sessionTask verifies it.
    if (app.client->loadSession()) {
        app.screen = ScreenChecking;
        app.sessionTask.start(sessionCheckTask(app));
    } else {
        app.screen = ScreenForm;
    }
    startPatcherRun(app, false, false);
    app.selfUpdate.start(app.cdn, app.pin);
}

// Leftovers of an update are removed only after the claim succeeds, so a launcher that hands over
// or gives up never touches the files of the one still running; both of those cases end with 0.
int runLauncher(bool updated) {
    SingleInstance instance;
    if (instance.claim(updated) != InstanceClaim::Owner) return 0;

    removeUpdateLeftovers();

    // A failed window returns 1 after the message; the instance is let go by the destructor.
    if (!window::create()) {
        window::showStartupError();
        return 1;
    }
    auto app = std::make_unique<App>();
    prepareApp(*app);
    window::runFrameLoop(*app, [&instance] { return instance.takeShowRequest(); });
    // The instance is released only after the App is gone, as shutDown requires.
    shutDown(std::move(app), window::destroy, [&instance] { instance.release(); });
    return 0;
}

}  // namespace

// `beforeSelfTest` may be null and runs only on the self-test path, never before the launcher
// window.
int launcherMain(std::string_view commandLine, void (*beforeSelfTest)()) {
    const LaunchOptions options = parseOptions(commandLine);
    if (options.selfTest) {
        if (beforeSelfTest) beforeSelfTest();
        return runSelfTest(options.install, options.launch, options.remember);
    }
    return runLauncher(options.updated);
}

}  // namespace zor
