// Runs with a release key: a manifest signed with it installs and updates as before; a
// manifest whose signature does not match it is refused before anything else is fetched
// or anything in the game folder changes.
#include "patcher/patcher.h"

#include "net/release_signature.h"
#include "release_fixture.h"
#include "signing/test_signer.h"
#include "storage/text.h"

#include <gtest/gtest.h>

#include <map>

namespace zor {
namespace {

namespace fs = std::filesystem;

// Every file below a folder with its content and write time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& folder) {
    // Keyed by the UTF-8 path, so comparing two snapshots catches any file or folder added,
    // removed, rewritten or touched. A missing folder gives an empty map, which a first install
    // that changed nothing still matches.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    if (!fs::exists(folder)) return out;
    // Folders get the marker "(folder)" instead of content, so a new empty folder still shows as a
    // difference.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        out[pathToUtf8(entry.path())] = {entry.is_regular_file() ? test::readFile(entry.path())
                                                                 : std::string("(folder)"),
                                         entry.last_write_time()};
    return out;
}

// Each test starts with the patcher holding the public side of kTrustedKey;
// WithoutAKeyNoSignatureIsAskedFor clears it.
struct SignedManifest : test::ReleaseTest {
    SignedManifest() { patcher.releaseKey = test::releaseKeyOf(test::kTrustedKey); }

    // Publishes the test release and signs its manifest with `key`.
    std::string publishSigned(const test::TestKey& key = test::kTrustedKey) {
        // The signature goes beside the manifest as manifest.json.sig and covers exactly the
        // published text. That text is returned so a case can tamper with it.
        std::string text = test::publishRelease(cdn, spec);
        test::writeFile(cdn / "manifest.json.sig", test::signWith(key, text));
        return text;
    }
};

TEST_F(SignedManifest, ASignedReleaseInstallsFromPartsAndUpdatesFileByFile) {
    spec = test::releaseWithALargeFirstPart();
    publishSigned();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    EXPECT_TRUE(test::folderMatches(game, spec));
    // The first install takes the packed parts. In the next check a signature request also matches
    // "manifest.json", so the subtraction leaves the manifest fetches alone: one signature fetch
    // per manifest fetch.
    EXPECT_GT(server.count("parts/"), 0u);
    // Each pass checks the manifest it reads.
    EXPECT_EQ(server.count("manifest.json.sig"),
              server.count("manifest.json") - server.count("manifest.json.sig"));

    // Version 1.1 changes one file and adds one, so the update fetches exactly those two objects
    // one by one and no parts.
    spec.version = "1.1";
    spec.files[1].content = test::bytesOf(150000, 20);
    spec.files.push_back({"added.txt", "added"});
    publishSigned();
    // Cleared so the counts below cover only the update run.
    server.clear();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(server.count("parts/"), 0u);
    EXPECT_EQ(server.count("objects/"), 2u);
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.1");
}

TEST_F(SignedManifest, AnyOtherSignatureIsRefusedBeforeAnythingChanges) {
    spec.files = {{"Hollowpeak.exe", test::bytesOf(40000, 1)},
                  {"Data/a.pak", test::bytesOf(9000, 2)}};
    spec.parts = {{"Hollowpeak.exe", "Data/a.pak"}};
    publishSigned();
    // What a launcher description signed with the trusted key looks like: a genuine
    // signature, of another document.
    const std::string description = R"({"version":"9.9.9","sha256":")" + std::string(64, 'a') +
                                    R"(","file":"ZorLauncher-9.9.9.exe","size":1})";
    // Signed by the trusted key, but over the description and not the manifest, so only the
    // binding of signature to content can refuse it.
    const std::string descriptionSignature = test::signWith(test::kTrustedKey, description);

    // Each case alters what the CDN serves after a correct signing, and names the error text the
    // run must stop with.
    const struct Case {
        const char* name;
        std::function<void(const fs::path& cdn, const std::string& manifest)> tamper;
        std::string text;
    } cases[] = {
        {"a byte changed after signing",
         [](const fs::path& root, std::string manifest) {
             // The manifest is taken by value so it can be edited. Offset 12 into "version":"2.0"
             // is the dot, so the served version becomes "230" while the signature still covers
             // "2.0".
             manifest[manifest.find("\"version\":\"2.0\"") + 12] = '3';
             test::writeFile(root / "manifest.json", manifest);
         },
         kSignatureMismatchText},
        {"signed with another key",
         [](const fs::path& root, const std::string& manifest) {
             test::writeFile(root / "manifest.json.sig", test::signWith(test::kOtherKey, manifest));
         },
         kSignatureMismatchText},
        {"no signature",
         [](const fs::path& root, const std::string&) { fs::remove(root / "manifest.json.sig"); },
         kSignatureMissingText},
        {"the launcher description's signature",
         [&](const fs::path& root, const std::string&) {
             test::writeFile(root / "manifest.json.sig", descriptionSignature);
         },
         kSignatureMismatchText},
        {"a signature file far too long",
         [](const fs::path& root, const std::string& manifest) {
             // A genuine signature followed by 1 MiB of zero bytes: the trailing bytes still make
             // it a mismatch.
             test::writeFile(root / "manifest.json.sig",
                             test::signWith(test::kTrustedKey, manifest) +
                                 std::string(1 << 20, '\0'));
         },
         kSignatureMismatchText},
    };
    // Runs once with no game folder and once over an installed 1.0, so refusal is checked both for
    // a first install and for an update.
    for (const bool installed : {false, true}) {
        // Removing the game and republishing 1.0 on each pass keeps the first pass from seeing an
        // earlier install.
        fs::remove_all(game);
        spec.version = "1.0";
        publishSigned();
        if (installed) {
            runPatcher(true);
            ASSERT_EQ(error(), "");
        }
        // Version 2.0 with a changed second file, so an accepted manifest would have to fetch
        // something.
        spec.version = "2.0";
        spec.files[1].content = test::bytesOf(9000, 3);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (installed ? ", over an installed game" : ", first install"));
            // Republished and freshly signed for each case, so one case's tampering does not carry
            // into the next.
            const std::string manifest = publishSigned();
            c.tamper(cdn, manifest);
            const auto before = snapshot(game);
            server.clear();
            runPatcher(true);
            EXPECT_EQ(error(), c.text);
            EXPECT_EQ(patcher.phase, RunPhase::Failed);
            EXPECT_EQ(server.count("objects/"), 0u);
            EXPECT_EQ(server.count("parts/"), 0u);
            // Contents and write times alike must be untouched.
            EXPECT_EQ(snapshot(game), before);
            EXPECT_EQ(fs::exists(game), installed);
            // The refused manifest is not shown either.
            EXPECT_EQ(patcher.texts().manifestVersion, installed ? "1.0" : "");
        }
    }
}

TEST_F(SignedManifest, WithoutAKeyNoSignatureIsAskedFor) {
    // With no key set, an unsigned release installs and the signature file is never requested.
    patcher.releaseKey.clear();
    spec.files = {{"a.pak", "a"}};
    test::publishRelease(cdn, spec);
    runPatcher(true);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(server.count("manifest.json.sig"), 0u);
}

}  // namespace
}  // namespace zor
