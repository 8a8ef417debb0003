// Every crypto backend gives the same digests, however the input is cut into pieces.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zor {
namespace {

std::string hexOf(const platform::Digest& digest) {
    std::string hex;
    for (std::uint8_t b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

TEST(PlatformSha256, KnownDigestsInOneAndInManyPieces) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    platform::Sha256 sha;  // one object for all: finish() starts over
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        sha.update(c.input.data(), c.input.size());
        EXPECT_EQ(hexOf(sha.finish()), c.digest);
        // Pieces of 1, 2, 3 ... bytes, and empty updates in between.
        for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, ++step) {
            sha.update(c.input.data() + at, std::min(step, c.input.size() - at));
            sha.update(c.input.data(), 0);
        }
        EXPECT_EQ(hexOf(sha.finish()), c.digest);
    }
    platform::Sha256 moved(std::move(sha));
    moved.update("abc", 3);
    EXPECT_EQ(hexOf(moved.finish()), cases[1].digest);
}

}  // namespace
}  // namespace zor
