// The Windows session store: the token protected by the system for this user, in the roaming
// data folder.
#include "account/api_client.h"
#include "account/session_store.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

const std::string kToken(43, 'T');

TEST(SessionStore, SavedSessionLoadsInANewClient) {
    test::OwnDataFolder data;
    EXPECT_EQ(sessionFilePath().parent_path(), data.launcherFolder());
    const std::string blob = protectBytes(kToken);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(blob.find(kToken), std::string::npos); // not kept in the clear
    test::writeFile(sessionFilePath(), blob);
    ApiClient first("https://127.0.0.1:1/api/v1", "");
    ASSERT_TRUE(first.loadSession());
    EXPECT_EQ(first.session(), kToken);

    test::writeFile(sessionFilePath(), ""); // saveSession must write it anew
    first.saveSession(true);
    EXPECT_FALSE(fs::exists(sessionFilePath().string() + ".tmp"));
    ApiClient second("https://127.0.0.1:1/api/v1", "");
    ASSERT_TRUE(second.loadSession());
    EXPECT_EQ(second.session(), kToken);

    second.saveSession(false);
    EXPECT_FALSE(fs::exists(sessionFilePath()));
}

// Every kind of bad file leaves the client signed out and the file as it was.
TEST(SessionStore, BadFilesGiveNoSession) {
    test::OwnDataFolder data;
    const std::string good = protectBytes(kToken);
    ASSERT_FALSE(good.empty());
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"42 bytes", protectBytes(std::string(42, 'T'))},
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
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        test::writeFile(sessionFilePath(), content);
        ApiClient client("https://127.0.0.1:1/api/v1", "");
        EXPECT_FALSE(client.loadSession());
        EXPECT_FALSE(client.signedIn());
        EXPECT_EQ(test::readFile(sessionFilePath()), content);
    }
}

} // namespace
} // namespace zor
