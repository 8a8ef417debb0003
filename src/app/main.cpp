// ZorLauncher: the self-test, the hand-over to a running launcher, or the launcher window.
#include "app/options.h"
#include "selftest/selftest.h"

#ifdef _WIN32
#include "storage/files.h"

#include <objbase.h>
#include <windows.h>
#endif

#include "app/app.h"
#include "app/folder_picker.h"
#include "app/instance.h"
#include "app/style.h"
#include "app/window.h"
#include "account/hardware_id.h"
#include "patcher/launch.h"
#include "selfupdate/selfupdate.h"
#include "storage/config.h"

#include <memory>

namespace zor {
namespace {

void prepareApp(App& app) {
    window::attach(app);
    app.window.pickFolder = [](const std::filesystem::path& start) { return pickFolder(start); };
    app.window.startTool = [](const std::filesystem::path& program, const std::filesystem::path& dir) {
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

    app.client = std::make_unique<ApiClient>(app.api, app.pin);
    app.hwid = hardwareId();
    App* a = &app;
    app.crashReports.start(
        [a](const std::string& report) { return a->client->sendCrash(report, LAUNCHER_VERSION); },
        app.gameDir);

    setLoginText(app, app.lastLogin);
    app.focusPassword = !app.lastLogin.empty();

    if (app.client->loadSession()) {
        app.screen = ScreenChecking;
        app.sessionTask.start(sessionCheckTask(app));
    } else {
        app.screen = ScreenForm;
    }
    startPatcherRun(app, false, false);
    app.selfUpdate.start(app.cdn, app.pin);
}

int runLauncher(bool updated) {
    SingleInstance instance;
    if (instance.claim(updated) != InstanceClaim::Owner) return 0;

    removeUpdateLeftovers();

    if (!window::create()) {
        window::showStartupError();
        return 1;
    }
    auto app = std::make_unique<App>();
    prepareApp(*app);
    window::runFrameLoop(*app, [&instance] { return instance.takeShowRequest(); });

    // A running update stops first; App's destruction then joins every remaining thread.
    app->patcher.cancelRequested = true;
    window::destroy();
    instance.release();
    app.reset();
    return 0;
}

}  // namespace
}  // namespace zor

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const std::u16string line = commandLine ? reinterpret_cast<const char16_t*>(commandLine) : u"";
    const zor::LaunchOptions options = zor::parseOptions(zor::utf16ToUtf8(line));
    if (options.selfTest) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        return zor::runSelfTest(options.install, options.launch, options.remember);
    }
    return zor::runLauncher(options.updated);
}
#else
int main(int argc, char** argv) {
    const zor::LaunchOptions options = zor::parseOptions(zor::joinArguments(argc, argv));
    if (options.selfTest) return zor::runSelfTest(options.install, options.launch, options.remember);
    return zor::runLauncher(options.updated);
}
#endif
