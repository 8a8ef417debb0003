// The Linux session store: an AES-256-GCM blob under a key file of the XDG data folder, both
// readable by the user alone.
#include "account/api_client.h"
#include "account/session_store.h"
#include "storage/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

const std::string kToken(43, 'T');

unsigned modeOf(const fs::path& file) {
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A data folder of its own for each test, as another user's would be.
struct UserData {
    test::TempDir home;
    test::ScopedEnv env{"XDG_DATA_HOME", home.path().string()};
};

void storeToken(const std::string& token) {
    std::string blob = protectBytes(token);
    ASSERT_FALSE(blob.empty());
    test::writeFile(sessionFilePath(), blob);
}

TEST(SessionStore, SavedSessionLoadsInANewClient) {
    UserData user;
    storeToken(kToken);
    ApiClient first("https://127.0.0.1:1/api/v1", "");
    ASSERT_TRUE(first.loadSession());
    EXPECT_EQ(first.session(), kToken);

    test::writeFile(sessionFilePath(), "");  // saveSession must write it anew
    first.saveSession(true);
    EXPECT_EQ(modeOf(sessionFilePath()), 0600u);
    EXPECT_EQ(modeOf(dataFolder() / "protect.key"), 0600u);
    EXPECT_FALSE(fs::exists(sessionFilePath().string() + ".tmp"));

    ApiClient second("https://127.0.0.1:1/api/v1", "");
    ASSERT_TRUE(second.loadSession());
    EXPECT_EQ(second.session(), kToken);

    second.saveSession(false);
    EXPECT_FALSE(fs::exists(sessionFilePath()));
}

TEST(SessionStore, TheKeyIsMadeOnce) {
    UserData user;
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

// Every kind of bad file leaves the client signed out and the file as it was.
TEST(SessionStore, BadFilesGiveNoSession) {
    UserData user;
    std::string good = protectBytes(kToken);
    ASSERT_EQ(good.size(), 1 + 12 + 43 + 16u);

    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"42 bytes", protectBytes(std::string(42, 'T'))},
        {"44 bytes", protectBytes(std::string(44, 'T'))},
        {"plain token", kToken},
        {"cut short", good.substr(0, good.size() - 1)},
    };
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{20}, good.size() - 1}) {
        std::string changed = good;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        cases.emplace_back("byte " + std::to_string(at) + " changed", changed);
    }
    {
        // Made for another user: the same token under that user's own key.
        UserData other;
        cases.emplace_back("another key", protectBytes(kToken));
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

TEST(SessionStore, NoKeyNoSession) {
    UserData user;
    storeToken(kToken);
    fs::remove(dataFolder() / "protect.key");
    ApiClient client("https://127.0.0.1:1/api/v1", "");
    EXPECT_FALSE(client.loadSession());
    // Opening never makes a key.
    EXPECT_FALSE(fs::exists(dataFolder() / "protect.key"));
}

}  // namespace
}  // namespace zor
