// The published form against OpenSSL's command line, both ways: what `openssl dgst -sha256
// -sign` writes the launcher verifies, and what `zor-publish` writes `openssl dgst -verify`
// accepts. Keys are made afresh for every run.
#include "platform/signature.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

int openssl(const std::vector<std::string>& args, const fs::path& output = {}) {
    test::ProcessHandle p = test::spawnProgram("/usr/bin/openssl", args, {}, output);
    return p == test::kNoProcess ? -1 : test::waitExit(p);
}

bool verifiedByOpenssl(const fs::path& publicPem, const fs::path& document,
                       const fs::path& signature) {
    return openssl({"dgst", "-sha256", "-verify", publicPem.string(), "-signature",
                    signature.string(), document.string()}) == 0;
}

TEST(OpensslCommandLine, ItsSignaturesVerifyAndChangedDocumentsDoNot) {
    test::TempDir dir;
    const fs::path key = dir / "key.pem", pub = dir / "public.pem", der = dir / "public.der";
    ASSERT_EQ(
        openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key.string()}), 0);
    ASSERT_EQ(openssl({"pkey", "-in", key.string(), "-pubout", "-out", pub.string()}), 0);
    ASSERT_EQ(
        openssl({"pkey", "-in", key.string(), "-pubout", "-outform", "der", "-out", der.string()}),
        0);
    const auto fromPem = platform::parsePublicKeyText(test::readFile(pub));
    const auto fromDer = platform::parsePublicKeyDer(test::readFile(der));
    ASSERT_TRUE(fromPem);
    ASSERT_TRUE(fromDer);
    EXPECT_EQ(*fromPem, *fromDer);
    EXPECT_EQ(platform::parsePublicKeyText(platform::encodeBase64(test::readFile(der))), fromDer);

    // Sizes around the hash's 64-byte block, and signatures of every DER length.
    for (std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1000u, 300000u}) {
        for (int round = 0; round < 4; ++round) {
            std::string text(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                text[i] = static_cast<char>((i * 131 + round) & 0xff);
            const fs::path doc = dir / "doc", sig = dir / "doc.sig";
            test::writeFile(doc, text);
            ASSERT_EQ(openssl({"dgst", "-sha256", "-sign", key.string(), "-out", sig.string(),
                               doc.string()}),
                      0);
            const auto signature = platform::parseDerSignature(test::readFile(sig));
            ASSERT_TRUE(signature) << size;
            EXPECT_TRUE(platform::verifyEcdsaP256(*fromPem, text, *signature)) << size;
            if (size > 0) {
                text[size / 2] ^= 0x40;
                EXPECT_FALSE(platform::verifyEcdsaP256(*fromPem, text, *signature)) << size;
            }
        }
    }
}

TEST(OpensslCommandLine, WhatThePublisherSignsItVerifies) {
    test::TempDir dir;
    const fs::path publish = test::builtProgram("tools/publish/zor-publish");
    const fs::path key = dir / "release.key", pub = dir / "release.pub";
    const fs::path printed = dir / "printed.txt";
    test::ProcessHandle keygen =
        test::spawnProgram(publish, {"keygen", key.string(), pub.string()}, {}, printed);
    ASSERT_EQ(test::waitExit(keygen), 0);
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The printed line is launcher.json's form of the same key; keygen never overwrites.
    std::string line = test::readFile(printed);
    ASSERT_FALSE(line.empty());
    line.pop_back();
    EXPECT_EQ(platform::parsePublicKeyText(line),
              platform::parsePublicKeyText(test::readFile(pub)));
    const std::string privateBefore = test::readFile(key);
    EXPECT_NE(test::runProgram(publish, {"keygen", key.string(), (dir / "other.pub").string()}), 0);
    EXPECT_EQ(test::readFile(key), privateBefore);
    // One file named for both keys, and a public key that cannot be written: no key is left.
    const fs::path both = dir / "both.key";
    EXPECT_NE(test::runProgram(publish, {"keygen", both.string(), both.string()}), 0);
    EXPECT_FALSE(fs::exists(both));
    const fs::path lone = dir / "lone.key";
    EXPECT_NE(
        test::runProgram(publish, {"keygen", lone.string(), (dir / "no/such/folder.pub").string()}),
        0);
    EXPECT_FALSE(fs::exists(lone));

    test::writeFile(dir / "game" / "Hollowpeak.exe", "game");
    test::writeFile(dir / "launcher.bin", "MZ a launcher build");
    const fs::path out = dir / "content";
    ASSERT_EQ(
        test::runProgram(publish, {"release", (dir / "game").string(), out.string(), "--version",
                                   "1.0", "--parts", "0", "--sign", key.string()}),
        0);
    ASSERT_EQ(test::runProgram(publish, {"launcher", (dir / "launcher.bin").string(), out.string(),
                                         "--version", "1.2.0", "--sign", key.string()}),
              0);
    for (const char* name : {"manifest.json", "launcher/latest.json"}) {
        EXPECT_TRUE(verifiedByOpenssl(pub, out / name, out / (std::string(name) + ".sig"))) << name;
        std::string changed = test::readFile(out / name);
        changed.back() = ' ';
        test::writeFile(dir / "changed", changed);
        EXPECT_FALSE(verifiedByOpenssl(pub, dir / "changed", out / (std::string(name) + ".sig")))
            << name;
    }

    // A public key or another curve's key is refused before anything is published; an
    // unsigned publish removes the signature that no longer matches.
    openssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out",
             (dir / "p384.pem").string()});
    for (const fs::path& wrong : {pub, dir / "p384.pem", dir / "missing.pem"})
        EXPECT_NE(
            test::runProgram(publish, {"release", (dir / "game").string(), (dir / "other").string(),
                                       "--parts", "0", "--sign", wrong.string()}),
            0)
            << wrong;
    EXPECT_FALSE(fs::exists(dir / "other"));
    ASSERT_EQ(test::runProgram(publish, {"release", (dir / "game").string(), out.string(),
                                         "--version", "1.1", "--parts", "0"}),
              0);
    EXPECT_FALSE(fs::exists(out / "manifest.json.sig"));
}

}  // namespace
}  // namespace zor
