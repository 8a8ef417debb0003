// The real launcher window on a virtual X display, driven with xdotool against the
// development server: sign in through the form, install, play; a second start hands over;
// a newer published build replaces the running one, which restarts as that build.
#include "support/devserver_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

const fs::path kBuild = ZOR_BUILD_DIR;

fs::path inPath(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
    return {};
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The process id an X server wrote into its display's lock file; -1 when there is none.
pid_t lockOwner(const fs::path& lock) {
    const std::string text = readFile(lock);
    const std::size_t digits = text.find_first_of("0123456789");
    return digits == std::string::npos ? -1 : static_cast<pid_t>(std::stol(text.substr(digits)));
}

template <typename Pred>
bool waitFor(Pred done, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        if (done()) return true;
        sleepMs(50);
    }
    return false;
}

class WindowSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = inPath("Xvfb");
        xdotool_ = inPath("xdotool");
        xwd_ = inPath("xwd");
        convert_ = inPath("convert");
        if (xvfb_.empty() || xdotool_.empty() || xwd_.empty() || convert_.empty())
            GTEST_SKIP() << "Xvfb, xdotool, xwd or ImageMagick is not installed";
        if (!fs::exists(kBuild / "ZorLauncher")) GTEST_SKIP() << "ZorLauncher is not built";

        for (int n = 140; n < 200 && display_.empty(); ++n) {
            const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (fs::exists(lock)) continue;
            const std::string name = ":" + std::to_string(n);
            xvfbPid_ =
                test::spawnProgram(xvfb_, {name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                   {}, dir_ / "xvfb.log");
            // Ready once it answers: a socket left by a killed server is there before it. The
            // lock must name our server: another test may have taken the number a moment
            // earlier, and its server would answer too.
            display_ = name;
            if (!waitFor(
                    [&] {
                        return lockOwner(lock) == xvfbPid_ &&
                               !xdo("getdisplaygeometry 2>/dev/null").empty();
                    },
                    5000)) {
                display_.clear();
                kill(xvfbPid_, SIGTERM);
                test::waitExit(xvfbPid_, 2000);
                xvfbPid_ = -1;
            }
        }
        ASSERT_FALSE(display_.empty()) << "no virtual display could be started";
    }

    void TearDown() override {
        if (launcherPid_ > 0) {
            kill(launcherPid_, SIGKILL);
            test::waitExit(launcherPid_, 5000);
        }
        // A relaunched launcher is not our child: find it by its program's folder.
        killProgramsIn(dir_ / "launcher");
        if (xvfbPid_ > 0) {
            kill(xvfbPid_, SIGTERM);
            test::waitExit(xvfbPid_, 5000);
        }
    }

    std::vector<std::string> launcherEnv() const {
        return {"DISPLAY=" + display_, "HOME=" + (dir_ / "home").string(),
                "XDG_DATA_HOME=" + (dir_ / "data").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                // The software renderer keeps allocations of its own until exit.
                "ASAN_OPTIONS=detect_leaks=0"};
    }

    // Runs xdotool and returns what it printed.
    std::string xdo(const std::string& args) {
        const std::string command = "DISPLAY=" + display_ + " " + xdotool_.string() + " " + args;
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        return out;
    }

    // Clicks at a point of the launcher window (window coordinates).
    void click(int x, int y) {
        xdo("mousemove " + std::to_string(windowX_ + x) + " " + std::to_string(windowY_ + y) +
            " click 1");
        sleepMs(150);
    }

    // Finds the launcher window: its id and where it is.
    bool findWindow() {
        std::string found;
        if (!waitFor([&] { return !(found = xdo("search --name 'Zorvane KL'")).empty(); }, 15000))
            return false;
        windowId_ = found.substr(0, found.find('\n'));
        const std::string geometry = xdo("getwindowgeometry --shell " + windowId_);
        return std::sscanf(geometry.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &windowX_,
                           &windowY_, &windowW_, &windowH_) == 4;
    }

    // Distinct colours in a screenshot of the whole display; 0 when it could not be taken.
    int screenshotColours(const fs::path& png) {
        const fs::path xwd = dir_ / "shot.xwd";
        const std::string take = xwd_.string() + " -root -silent -display " + display_ + " -out " +
                                 xwd.string() + " && " + convert_.string() + " " + xwd.string() +
                                 " " + png.string();
        if (std::system(take.c_str()) != 0) return 0;
        const std::string count = convert_.string() + " " + png.string() + " -format %k info:";
        int colours = 0;
        if (FILE* pipe = popen(count.c_str(), "r")) {
            if (std::fscanf(pipe, "%d", &colours) != 1) colours = 0;
            pclose(pipe);
        }
        return colours;
    }

    // A screenshot in the build folder, for a look by hand; its colour count.
    int keepScreenshot(const std::string& name) {
        const int colours = screenshotColours(dir_ / name);
        std::error_code ec;
        fs::copy_file(dir_ / name, kBuild / name, fs::copy_options::overwrite_existing, ec);
        return colours;
    }

    // Kills every process whose program lies in `folder`, waiting up to 5 s for each to go.
    static void killProgramsIn(const fs::path& folder) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
            if (ec || exe.parent_path() != folder) continue;
            const pid_t pid = std::stoi(name);
            kill(pid, SIGKILL);
            waitFor([&] { return !fs::exists(entry.path()); }, 5000);
        }
    }

    // Publishes a small release of a script standing in for the game; true on success.
    bool publishRelease(const fs::path& ranFile) {
        const fs::path source = dir_ / "release-src";
        writeFile(source / "Data/a.pak", std::string(70000, 'a'));
        writeFile(source / "readme.txt", "hello");
        writeFile(source / "game.sh",
                  "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                      ranFile.string() + "\"\n");
        return runPublisher({"release", source.string(), (dir_ / "content").string(), "--version",
                             "1.0.0", "--exe", "game.sh", "--args",
                             "--token {token} --user {login}", "--parts", "0"});
    }

    // zor-publish with these arguments, its output in publish.log; true when it succeeded.
    bool runPublisher(const std::vector<std::string>& args) {
        return test::waitExit(test::spawnProgram(kBuild / "tools/publish/zor-publish", args, {},
                                                 dir_ / "publish.log"),
                              30000) == 0;
    }

    // A copy of the launcher in its own folder, pointed at `server`.
    fs::path installLauncher(const test::DevServer& server) {
        const fs::path launcher = dir_ / "launcher/ZorLauncher";
        fs::create_directories(launcher.parent_path());
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        fs::copy_file(kBuild / "ZorLauncher", launcher);
        writeFile(launcher.parent_path() / "launcher.json",
                  "{\"api\":\"" + server.origin + "/api/v1\",\"cdn\":\"" + server.origin +
                      "/cdn\",\"pin\":\"" + server.pin + "\"}");
        return launcher;
    }

    test::TempDir dir_;
    fs::path xvfb_, xdotool_, xwd_, convert_;
    std::string display_;
    pid_t xvfbPid_ = -1;
    pid_t launcherPid_ = -1;
    std::string windowId_;
    int windowX_ = 0, windowY_ = 0, windowW_ = 0, windowH_ = 0;
};

TEST_F(WindowSmoke, SignInInstallPlayAndHandOver) {
    const fs::path ran = dir_ / "game-ran.txt";
    ASSERT_TRUE(publishRelease(ran)) << readFile(dir_ / "publish.log");
    test::DevServer server(
        {"--port", "0", "--content", (dir_ / "content").string(), "--user", "anna:secret-pass"});
    ASSERT_FALSE(server.pin.empty());
    const fs::path launcher = installLauncher(server);

    launcherPid_ = test::spawnProgram(launcher, {}, launcherEnv(), dir_ / "launcher.log");
    ASSERT_GT(launcherPid_, 0);
    ASSERT_TRUE(findWindow()) << readFile(dir_ / "launcher.log")
                              << "X server: " << readFile(dir_ / "xvfb.log");
    EXPECT_EQ(windowW_, 1000);
    EXPECT_EQ(windowH_, 640);
    // Clicks need a drawn frame to land on; the install button needs the first check of the
    // (empty) game folder, which ends by writing the folder's install index.
    const fs::path game = dir_ / "home/Games/zorHollowpeak";
    const bool ready = waitFor(
        [&] {
            return fs::exists(game / ".zor/index.json") &&
                   screenshotColours(dir_ / "poll.png") > 200;
        },
        20000);
    if (!ready) keepScreenshot("window-smoke-failed.png");
    ASSERT_TRUE(ready) << "the window was not drawn or the first check did not end";

    // Sign in through the form: login field, password field, Enter.
    click(210, 193);
    xdo("type --delay 20 anna");
    click(210, 233);
    xdo("type --delay 20 secret-pass");
    xdo("key Return");
    const fs::path settings = dir_ / "data/Zorvane/KL Launcher/settings.json";
    const bool signedIn =
        waitFor([&] { return readFile(settings).find("anna") != std::string::npos; }, 20000);
    if (!signedIn) keepScreenshot("window-smoke-failed.png");
    ASSERT_TRUE(signedIn) << "the sign-in did not complete";

    // "УСТАНОВИТЬ", then the folder fills; the run ends by recording the installed version.
    click(863, 590);
    const bool installed = waitFor(
        [&] {
            return fs::exists(game / "Data/a.pak") && fs::exists(game / "game.sh") &&
                   readFile(game / ".zor/version") == "1.0.0";
        },
        30000);
    if (!installed) keepScreenshot("window-smoke-failed.png");
    ASSERT_TRUE(installed) << "the install did not happen";

    EXPECT_GT(keepScreenshot("window-smoke.png"), 200) << "the screenshot looks blank";

    // A second start asks this one to come forward and ends at once.
    EXPECT_EQ(
        test::waitExit(test::spawnProgram(launcher, {}, launcherEnv(), dir_ / "second.log"), 10000),
        0);

    // "ИГРАТЬ": the game program runs in the game folder with the one-time token.
    click(863, 590);
    const bool started = waitFor([&] { return !readFile(ran).empty(); }, 20000);
    if (!started) keepScreenshot("window-smoke-failed.png");
    ASSERT_TRUE(started) << "the game did not start";
    const std::string args = readFile(ran);
    EXPECT_EQ(args.substr(0, args.find('\n')), game.string());
    EXPECT_NE(args.find("--token\n"), std::string::npos);
    EXPECT_NE(args.find("--user\nanna\n"), std::string::npos);

    // Closing ends the process cleanly.
    kill(launcherPid_, SIGTERM);
    EXPECT_EQ(test::waitExit(launcherPid_, 15000), 0);
    launcherPid_ = -1;
}

// The real launcher, not a stand-in: the build it downloads must be the one that runs next.
TEST_F(WindowSmoke, SelfUpdateRestartsAsTheNewBuild) {
    ASSERT_TRUE(publishRelease(dir_ / "game-ran.txt")) << readFile(dir_ / "publish.log");
    const fs::path next = kBuild / "tests/ZorLauncherNext";
    ASSERT_TRUE(fs::exists(next));
    ASSERT_TRUE(runPublisher({"launcher", next.string(), (dir_ / "content").string(), "--version",
                              ZOR_NEXT_LAUNCHER_VERSION}))
        << readFile(dir_ / "publish.log");
    test::DevServer server(
        {"--port", "0", "--content", (dir_ / "content").string(), "--log-content"});
    ASSERT_FALSE(server.pin.empty());
    const fs::path launcher = installLauncher(server);
    // Programs are compared without printing them: a failure message holding two builds,
    // and gtest's diff of them, would take gigabytes.
    const std::string newBuild = readFile(next);
    ASSERT_FALSE(readFile(launcher) == newBuild)
        << "the installed launcher is already the new build";

    // The first launcher downloads the new build, swaps, starts it and closes its own window.
    launcherPid_ = test::spawnProgram(launcher, {}, launcherEnv(), dir_ / "launcher.log");
    ASSERT_GT(launcherPid_, 0);
    const int firstExit = test::waitExit(launcherPid_, 60000);
    if (firstExit == -2) keepScreenshot("window-selfupdate-failed.png");
    ASSERT_EQ(firstExit, 0) << readFile(dir_ / "launcher.log");
    launcherPid_ = -1;
    EXPECT_TRUE(readFile(launcher) == newBuild) << "the launcher file is not the new build";

    // The window now open belongs to a process running the new build from the launcher's place.
    ASSERT_TRUE(findWindow()) << readFile(dir_ / "launcher.log");
    const std::string pid = xdo("getwindowpid " + windowId_);
    ASSERT_FALSE(pid.empty());
    const fs::path proc = fs::path("/proc") / pid.substr(0, pid.find('\n'));
    EXPECT_EQ(fs::read_symlink(proc / "exe"), launcher);
    EXPECT_TRUE(readFile(proc / "exe") == newBuild) << "the running program is not the new build";
    EXPECT_TRUE(
        waitFor([&] { return !fs::exists(launcher.parent_path() / "ZorLauncher.old"); }, 10000))
        << "the new build did not remove the old one";

    // Both starts asked for the description; only the first downloaded the build.
    const std::string description = "content GET /launcher/latest-linux-x86_64.json 200";
    const std::string download = "content GET /launcher/ZorLauncher-" ZOR_NEXT_LAUNCHER_VERSION;
    int descriptions = 0, downloads = 0;
    std::string seen;
    for (int lines = 0; lines < 100; ++lines) {
        const std::string line = server.nextLine(descriptions < 2 ? 20000 : 3000);
        if (line.empty()) break;
        seen += line + "\n";
        descriptions += line == description;
        downloads += line.rfind(download, 0) == 0;
    }
    EXPECT_EQ(descriptions, 2) << seen;
    EXPECT_EQ(downloads, 1) << seen;
    EXPECT_GT(keepScreenshot("window-selfupdate.png"), 200) << "the screenshot looks blank";
}

}  // namespace
}  // namespace zor
