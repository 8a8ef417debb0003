// A copy of the stand-in launcher updates itself from the development server to a build
// published with the release publisher, and the new build starts with "--updated".
#include "publish/launcher_release.h"

#include "support/devserver_process.h"
#include "platform/process.h"
#include "stand_in.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::readFile;

TEST(SelfUpdateEndToEnd, LauncherCopyUpdatesItselfAndRestarts) {
    test::TempDir dir;
    const fs::path app = dir / "app", content = dir / "content", build = dir / "build";
    fs::create_directories(app);
    const fs::path exe = app / "ZorLauncher";
    fs::copy_file(test::standInLauncher(), exe);
    const std::string oldBuild = readFile(exe);
    const std::string newBuild = oldBuild + "\nbuild 1.1.7\n";
    test::writeFile(build / "ZorLauncher", newBuild);

    publish::LauncherOptions options;
    options.executable = build / "ZorLauncher";
    options.outFolder = content;
    options.version = "1.1.7";
    publish::LauncherDescription written;
    ASSERT_EQ(publish::publishLauncher(options, written), "");

    test::DevServer server({"--content", content.string()});
    ASSERT_FALSE(server.pin.empty());
    const std::vector<std::string> args{"--update-from", server.origin + "/cdn", server.pin};
    ASSERT_EQ(platform::startProcess(exe, args, app), 0);

    EXPECT_EQ(test::waitForFile(app / "args.txt"), "--updated\n");
    EXPECT_EQ(readFile(app / "update.txt"), "3 ");  // Ready, no error
    EXPECT_EQ(readFile(exe), newBuild);
    // The new build removed the old one at its start.
    EXPECT_EQ(test::namesIn(app),
              (std::vector<std::string>{"ZorLauncher", "args.txt", "update.txt"}));
}

}  // namespace
}  // namespace zor
