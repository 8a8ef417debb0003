// The Windows codes in the file texts of a download. A full disk has no honest stand-in here
// (it takes a volume of its own), so that case is checked on POSIX only.
#include <gtest/gtest.h>

#include <filesystem>

#include "loopback_server.h"
#include "net/http.h"
#include "net/scripted.h"
#include "support/temp_dir.h"
#include "support/player_rights.h"

namespace zor {
namespace {

TEST(DownloadWin32, FileFailuresGiveTheTextAndTheSystemsCode) {
    test::TempDir dir;
    loopback::Server server;
    server.route("/cdn", test::answer(test::withBody(200, "data")));
    Http http(server.origin(), server.pin());
    std::atomic<bool> cancel{false};
    const std::filesystem::path held = dir / "held.bin";
    test::writeFile(held, "keep");
    test::FileInUse game(held);
    ASSERT_TRUE(game.held());
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "no such folder" / "part.bin", "не удалось записать файл (3)"},  // path not found
        {held, "не удалось записать файл (32)"},  // in use by another program
    };
    const auto ignore = [](const std::uint64_t&) {};
    for (const auto& [file, error] : cases)
        EXPECT_EQ(http.download("/cdn/part.bin", file, 0, ignore, cancel), error) << file;
    EXPECT_EQ(test::readFile(held), "keep");
}

}  // namespace
}  // namespace zor
