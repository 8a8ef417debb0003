// The Linux session store: an AES-256-GCM blob under a key file of the XDG data folder, both
// readable by the user alone.
#include "account/api_client.h"
#include "account/session_store.h"
#include "storage/data_folder.h"
#include "storage/whole_file.h"

#include "account/session_files.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::kToken;

unsigned modeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SessionStore, TheSessionAndItsKeyAreTheUsersAlone) {
    test::OwnDataFolder data;
    test::writeFile(sessionFilePath(), protectBytes(kToken));
    ApiClient client("https://127.0.0.1:1/api/v1", "");
    ASSERT_TRUE(client.loadSession());
    client.saveSession(true);
    EXPECT_EQ(modeOf(sessionFilePath()), 0600u);
    EXPECT_EQ(modeOf(dataFolder() / "protect.key"), 0600u);
}

TEST(SessionStore, TheKeyIsMadeOnce) {
    test::OwnDataFolder data;
    std::string key;
    ASSERT_FALSE(protectBytes("a").empty());
    ASSERT_TRUE(readWholeFile(dataFolder() / "protect.key", key));
    EXPECT_EQ(key.size(), 32u);
    std::string blob = protectBytes("b");
    std::string again;
    ASSERT_TRUE(readWholeFile(dataFolder() / "protect.key", again));
    EXPECT_EQ(again, key);
    std::string plain;
    ASSERT_TRUE(unprotectBytes(blob, plain));
    EXPECT_EQ(plain, "b");
}

// Every byte of the blob counts, and another user's key does not open it.
TEST(SessionStore, ABlobWithAnyByteChangedOrOfAnotherKeyGivesNoSession) {
    test::OwnDataFolder data;
    const std::string good = protectBytes(kToken);
    ASSERT_EQ(good.size(), 1 + 12 + 43 + 16u);  // version, nonce, token, tag
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string changed = good;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        cases.emplace_back("byte " + std::to_string(at) + " changed", changed);
    }
    {
        // Made for another user: the same token under that user's own key.
        test::OwnDataFolder other;
        cases.emplace_back("another key", protectBytes(kToken));
    }
    test::expectNoSessionFrom(cases);
}

TEST(SessionStore, NoKeyNoSession) {
    test::OwnDataFolder data;
    test::writeFile(sessionFilePath(), protectBytes(kToken));
    fs::remove(dataFolder() / "protect.key");
    ApiClient client("https://127.0.0.1:1/api/v1", "");
    EXPECT_FALSE(client.loadSession());
    // Opening never makes a key.
    EXPECT_FALSE(fs::exists(dataFolder() / "protect.key"));
}

}  // namespace
}  // namespace zor
