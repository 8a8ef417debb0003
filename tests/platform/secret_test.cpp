// What every backend of the user-bound protection must do: give the bytes back to the same
// user, and nothing for a blob that was changed or is not one of its own.
#include "platform/secret.h"

#include "support/temp_dir.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The platform's calls under test, each named once.
std::string protect(std::string_view bytes, const fs::path& keyFolder) {
    return platform::protectForUser(bytes, keyFolder);
}
bool unprotect(std::string_view blob, std::string& out, const fs::path& keyFolder) {
    return platform::unprotectForUser(blob, out, keyFolder);
}

bool isEmptyFolder(const fs::path& folder) { return fs::is_empty(folder); }

TEST(PlatformSecret, BytesComeBackToTheSameUser) {
    const std::string cases[] = {
        "",
        "x",
        std::string(43, 't'),  // a session token
        std::string("\0\x01\xff zero bytes inside\0", 21),
        "Пароль: секрет",
        std::string(65536, '\x5a'),
    };
    TempDir keys;
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const std::string blob = protect(bytes, keys.path());
        ASSERT_FALSE(blob.empty());
        // Long enough that random bytes of the blob cannot match by chance.
        if (bytes.size() >= 16) {
            EXPECT_EQ(blob.find(bytes), std::string::npos) << "stored in clear";
        }
        std::string out = "left over";
        ASSERT_TRUE(unprotect(blob, out, keys.path()));
        EXPECT_EQ(out, bytes);
    }
    // Two protections of the same bytes open alike, so a key made once is kept.
    const std::string first = protect("token", keys.path());
    const std::string second = protect("token", keys.path());
    std::string a, b;
    EXPECT_TRUE(unprotect(first, a, keys.path()));
    EXPECT_TRUE(unprotect(second, b, keys.path()));
    EXPECT_EQ(a, "token");
    EXPECT_EQ(b, "token");
}

TEST(PlatformSecret, AChangedOrForeignBlobDoesNotOpen) {
    TempDir keys;
    const std::string token(43, 'k');
    const std::string blob = protect(token, keys.path());
    ASSERT_FALSE(blob.empty());

    std::string lastByte = blob;
    lastByte.back() = static_cast<char>(lastByte.back() ^ 0x01);
    std::string middleByte = blob;
    middleByte[middleByte.size() / 2] = static_cast<char>(middleByte[middleByte.size() / 2] ^ 0x80);
    const struct {
        const char* name;
        std::string blob;
        bool wineOpens;  // Wine leaves parts of its data protection's header unchecked
    } cases[] = {
        {"the last byte changed", lastByte, false},
        {"a byte in the middle changed", middleByte, true},
        {"cut short by one byte", blob.substr(0, blob.size() - 1), false},
        {"the first half", blob.substr(0, blob.size() / 2), false},
        {"empty", "", false},
        {"the bytes themselves", token, false},
        {"random text", std::string(200, 'r'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wineOpens && test::underWine()) continue;
        std::string out;
        EXPECT_FALSE(unprotect(c.blob, out, keys.path()));
        EXPECT_NE(out, token);
    }
}

TEST(PlatformSecret, OpeningMakesNoKey) {
    TempDir keys;
    TempDir other;
    const std::string blob = protect("token", other.path());
    ASSERT_FALSE(blob.empty());
    std::string out;
    // Whether these open depends on the backend; neither may leave a key behind.
    unprotect(blob, out, keys.path());
    unprotect("not a blob", out, keys.path());
    EXPECT_TRUE(isEmptyFolder(keys.path()));
}

TEST(PlatformSecret, WipedMemoryIsZero) {
    std::string secret = "a password that must not stay in memory";
    platform::wipeMemory(secret.data(), secret.size());
    EXPECT_EQ(secret, std::string(secret.size(), '\0'));
    platform::wipeMemory(nullptr, 0);  // nothing to wipe is no error
}

}  // namespace
}  // namespace zor
