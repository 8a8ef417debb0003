// The session store: the token sealed for this user in the launcher's data folder, written
// anew by every save and refused when damaged. The Linux key file and its blob are in posix/.
#include "account/api_client.h"
#include "account/session_store.h"

#include "session_files.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::kToken;

TEST(SessionStore, SavedSessionLoadsInANewClient) {
    test::OwnDataFolder data;
    EXPECT_EQ(sessionFilePath().parent_path(), data.launcherFolder());
    const std::string blob = protectBytes(kToken);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(blob.find(kToken), std::string::npos);  // not kept in the clear
    test::writeFile(sessionFilePath(), blob);
    ApiClient first("https://127.0.0.1:1/api/v1", "");
    ASSERT_TRUE(first.loadSession());
    EXPECT_EQ(first.session(), kToken);

    test::writeFile(sessionFilePath(), "");  // saveSession must write it anew
    first.saveSession(true);
    EXPECT_FALSE(fs::exists(sessionFilePath().string() + ".tmp"));
    ApiClient second("https://127.0.0.1:1/api/v1", "");
    ASSERT_TRUE(second.loadSession());
    EXPECT_EQ(second.session(), kToken);

    second.saveSession(false);
    EXPECT_FALSE(fs::exists(sessionFilePath()));
}

TEST(SessionStore, BadFilesGiveNoSession) {
    test::OwnDataFolder data;
    const std::string good = protectBytes(kToken);
    ASSERT_FALSE(good.empty());
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"42 bytes", protectBytes(std::string(42, 'T'))},
        {"44 bytes", protectBytes(std::string(44, 'T'))},
        {"plain token", kToken},
        {"cut short", good.substr(0, good.size() - 1)},
    };
    // The first byte, one in the sealed token and the last. (Wine leaves most of the blob's
    // header unchecked, the master key's id among it; Windows checks it too.)
    for (std::size_t at : {std::size_t{0}, good.size() - 30, good.size() - 1}) {
        std::string changed = good;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        cases.emplace_back("byte " + std::to_string(at) + " changed", changed);
    }
    test::expectNoSessionFrom(cases);
}

}  // namespace
}  // namespace zor
