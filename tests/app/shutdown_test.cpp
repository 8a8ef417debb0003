// The end of an interactive run lets the next launcher in only when nothing of ours still
// writes beside the executable: a launcher started in that moment clears a download in
// progress at its start.
#include "app/shutdown.h"

#include "held_server.h"
#include "loopback_server.h"
#include "selfupdate/launcher_files.h"
#include "storage/digest.h"
#include "support/temp_dir.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zor {
namespace {

namespace fs = std::filesystem;

TEST(ShutDown, ReleasesTheInstanceAfterTheSelfUpdateHasStoppedAndCleanedUp) {
    test::TempDir dir;
    const fs::path exe = dir / "ZorLauncher";
    const fs::path newExe = dir / launcherFiles().newExe;
    test::writeFile(exe, "the running build");
    const std::string newBuild(256 * 1024, 'n');

    loopback::Server server;
    server.route(std::string("/cdn") + launcherFiles().description, [&](const loopback::Request&) {
        loopback::Response answer;
        answer.body = R"({"version":"9.0","sha256":")" + sha256Hex(newBuild) +
                      R"(","file":"ZorLauncher-9.0"})";
        return answer;
    });
    // The new build stops coming after its first bytes, for longer than the test lasts.
    server.route("/cdn/launcher/ZorLauncher-9.0", [&](const loopback::Request&) {
        loopback::Response answer;
        answer.body = newBuild;
        answer.stallAfter = 4096;
        return answer;
    });

    SelfUpdateOptions options;
    options.downloadPause = std::chrono::milliseconds(20);
    // Wine's WinHTTP does not end a blocked read when the request is closed: there the
    // cancelled download ends by the receive timeout, which need not be a minute.
    if (test::underWine()) options.timeouts.receiveMs = 3000;
    auto app = std::make_unique<App>(exe, options);
    app->selfUpdate.start(server.origin() + "/cdn", server.pin());
    bool downloading = false;
    for (int i = 0; i < 1000 && !downloading; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        downloading =
            app->selfUpdate.state.load() == SelfUpdateState::Downloading && fs::exists(newExe);
    }
    ASSERT_TRUE(downloading);

    std::vector<std::string> steps;
    bool newFileAtRelease = true;
    std::string exeAtRelease;
    shutDown(
        std::move(app), [&] { steps.push_back("close window"); },
        [&] {
            steps.push_back("release instance");
            newFileAtRelease = fs::exists(newExe);
            exeAtRelease = test::readFile(exe);
        });
    EXPECT_EQ(steps, (std::vector<std::string>{"close window", "release instance"}));
    EXPECT_FALSE(newFileAtRelease);
    EXPECT_EQ(exeAtRelease, "the running build");
}

// A status query to a server that holds its answer must not keep a closing launcher (no
// window any more, but still the instance) alive until the server answers or times out.
TEST(ShutDown, EndsAnAccountCallThatWaitsForTheServer) {
    test::HeldServer server("/status", R"({"server":"online","players":3})");
    HttpTimeouts timeouts;
    // Wine's WinHTTP ends a blocked read only by the receive timeout (see above).
    if (test::underWine()) timeouts.receiveMs = 3000;
    auto app = std::make_unique<App>();
    app->client = std::make_unique<ApiClient>(server.api(), server.pin(), timeouts,
                                              std::chrono::milliseconds(600000));
    app->statusTask.start(serverStatusTask(*app));
    ASSERT_TRUE(server.waitForRequest());

    bool heldAtRelease = false;
    shutDown(std::move(app), {}, [&] { heldAtRelease = server.holding(); });
    // Still held: the call was given up, not answered (the server lets go after 10 s).
    EXPECT_TRUE(heldAtRelease);
}

}  // namespace
}  // namespace zor
