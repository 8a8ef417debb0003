/*
 * Checks how pickFolder picks its program and reads its answer. Each fake picker is a shell script
 * in a temporary bin folder that is the whole of PATH. The script writes each argument it gets on
 * its own line to args.txt, prints the set answer and exits with the given code. Zenity is tried
 * first and kdialog after it. A non-zero exit, or no picker at all, gives an empty folder.
 */
#include "app/folder_picker.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zor {
namespace {

// A stand-in picker in PATH that records its arguments and prints `answer`.
void fakePicker(const test::TempDir& dir, const std::string& name, const std::string& answer,
                int exitCode) {
    const std::filesystem::path script = dir / "bin" / name;
    // The redirect rewrites args.txt on each run, so a test only sees the arguments of the latest
    // call.
    test::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                                (dir / "args.txt").string() + "\"\nprintf '%s\\n' '" + answer +
                                "'\nexit " + std::to_string(exitCode) + "\n");
    // The script has to be executable before pickFolder can run it from PATH.
    chmod(script.c_str(), 0755);
}

TEST(FolderPicker, ZenityAnswerIsTheFolderAndCancelIsNothing) {
    test::TempDir dir;
    test::ScopedEnv path("PATH", (dir / "bin").string());
    fakePicker(dir, "zenity", "/home/игрок/Games/Новая", 0);
    EXPECT_EQ(pickFolder("/home/игрок/Games"), "/home/игрок/Games/Новая");
    EXPECT_EQ(
        test::readFile(dir / "args.txt"),
        "--file-selection\n--directory\n--title=Папка для игры\n--filename=/home/игрок/Games/\n");

    // Exit code 1 must win over the printed answer.
    fakePicker(dir, "zenity", "/ignored", 1);  // cancelled
    EXPECT_EQ(pickFolder("/home"), "");
}

TEST(FolderPicker, KdialogWhenThereIsNoZenityAndNothingWithoutEither) {
    test::TempDir dir;
    test::ScopedEnv path("PATH", (dir / "bin").string());
    EXPECT_EQ(pickFolder("/srv"), "");
    fakePicker(dir, "kdialog", "/srv/games", 0);
    EXPECT_EQ(pickFolder("/srv"), "/srv/games");
    EXPECT_EQ(test::readFile(dir / "args.txt"),
              "--getexistingdirectory\n/srv\n--title\nПапка для игры\n");
}

}  // namespace
}  // namespace zor
