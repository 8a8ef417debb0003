/*
 * Checks how a game folder is compared with its manifest and how the queued files are then hashed.
 * compareFolder sorts manifest indices into a download list and a hash list using only presence,
 * size and the install index, without reading contents, and totals the bytes the hash list will
 * read. hashQueuedFiles then reads each queued file, announces it, reports progress, records its
 * size, write time and actual digest in the index, and appends a file whose digest differs from
 * the manifest to the end of the download list. Both lists keep manifest order.
 */
#include "patcher/folder_check.h"

#include "platform/file_meta.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zor {
namespace {

namespace fs = std::filesystem;

// Builds a manifest entry whose size and digest come from the given content, so a file written
// with the same content matches it exactly.
ManifestFile entry(const std::string& path, const std::string& content, bool presenceOnly = false) {
    return ManifestFile{path, content.size(), sha256Hex(content), presenceOnly};
}

// Takes the file's current size and write time from disk but any digest, so the index can vouch
// for content the file does not hold, as with trusted.pak; a missing file falls back to a default
// FileMeta.
IndexEntry recorded(const fs::path& file, const std::string& digest) {
    const auto meta = platform::fileMeta(file).value_or(platform::FileMeta{});
    return IndexEntry{meta.size, meta.writeTime, digest};
}

// Maps manifest indices to their paths in the same order, so results compare as readable names.
std::vector<std::string> pathsOf(const Manifest& m, const std::vector<std::size_t>& picks) {
    std::vector<std::string> out;
    for (std::size_t i : picks) out.push_back(m.files[i].path);
    return out;
}

struct CheckFixture : ::testing::Test {
    test::TempDir dir;
    fs::path game = dir / "game";
    Manifest manifest;

    // Writes through gameFilePath, so the file lands where compareFolder looks for that manifest
    // path.
    void put(const std::string& path, const std::string& content) {
        test::writeFile(gameFilePath(game, path), content);
    }
};

TEST_F(CheckFixture, ComparisonMarksWithoutReadingAndHashingFinishesTheList) {
    manifest.files = {
        entry("missing.pak", "new"),
        entry("user.cfg", "default", true),  // present with other content: left alone
        entry("gone.cfg", "default", true),  // presence-only but missing: downloaded
        entry("resized.pak", "four"),        // size differs
        entry("trusted.pak", "same"),        // index vouches for it
        entry("stale.pak", "next"),          // index says another digest
        entry("unknown.pak", "good"),        // not in the index, content right
        entry("damaged.pak", "gold"),        // not in the index, content wrong
        entry("Data\\folder", "x"),          // a folder where a file should be
    };
    put("user.cfg", "player's own settings");
    put("resized.pak", "three");
    put("trusted.pak", "SAME");  // content differs, but size and time match the index
    put("stale.pak", "prev");
    put("unknown.pak", "good");
    put("damaged.pak", "lead");
    // A folder at a file's path does not count as the file and sends it to the download list.
    fs::create_directories(game / "Data" / "folder");

    InstallIndex index;
    // Both entries are recorded after writing, so size and time match the disk and only the digest
    // decides: for trusted.pak it equals the manifest's, for stale.pak it does not.
    index["trusted.pak"] = recorded(gameFilePath(game, "trusted.pak"), sha256Hex("same"));
    index["stale.pak"] = recorded(gameFilePath(game, "stale.pak"), sha256Hex("prev"));

    FolderCheck check = compareFolder(game, manifest, index);
    EXPECT_EQ(pathsOf(manifest, check.download),
              (std::vector<std::string>{"missing.pak", "gone.cfg", "resized.pak", "stale.pak",
                                        "Data\\folder"}));
    EXPECT_EQ(pathsOf(manifest, check.hash),
              (std::vector<std::string>{"unknown.pak", "damaged.pak"}));
    // Both queued files are 4 bytes, so the total is 8.
    EXPECT_EQ(check.bytesToHash, 8u);

    std::vector<std::string> announced;
    std::uint64_t hashed = 0;
    HashHooks hooks;
    hooks.onFile = [&](const std::string& p) { announced.push_back(p); };
    // The lambda captures nothing and adds to the counter it reaches through ctx.
    hooks.progress = {[](void* ctx, std::uint64_t n) { *static_cast<std::uint64_t*>(ctx) += n; },
                      &hashed};
    ASSERT_TRUE(hashQueuedFiles(game, manifest, check, index, hooks));
    EXPECT_EQ(announced, pathsOf(manifest, check.hash));
    EXPECT_EQ(hashed, 8u);
    // The wrongly filled damaged.pak follows the five files chosen by comparison, making six;
    // unknown.pak, hashed right, stays off the list.
    EXPECT_EQ(pathsOf(manifest, check.download).back(), "damaged.pak");
    EXPECT_EQ(check.download.size(), 6u);
    EXPECT_EQ(index["unknown.pak"], recorded(gameFilePath(game, "unknown.pak"), sha256Hex("good")));
    // The index records the digest actually found, even for a file that will be downloaded again.
    EXPECT_EQ(index["damaged.pak"].sha256, sha256Hex("lead"));
}

TEST_F(CheckFixture, FullCheckRebuildsTheIndexFromPresentFiles) {
    manifest.files = {entry("a.pak", "aaa"), entry("b.pak", "bbb"), entry("c.pak", "ccc"),
                      entry("opts.cfg", "o", true), entry("short.pak", "long")};
    put("a.pak", "aaa");
    put("b.pak", "BBB");
    put("opts.cfg", "o");
    put("short.pak", "no");
    InstallIndex index;  // a full check starts empty
    // a.pak and b.pak have the right size and are queued; c.pak is missing and short.pak has 2
    // bytes against 4, so both are downloaded without ever entering the index.
    FolderCheck check = compareFolder(game, manifest, index);
    ASSERT_TRUE(hashQueuedFiles(game, manifest, check, index, {}));
    std::vector<std::string> keys;
    for (const auto& [path, e] : index) keys.push_back(path);
    // Only hashed files are recorded: the present presence-only opts.cfg is neither hashed nor
    // indexed.
    EXPECT_EQ(keys, (std::vector<std::string>{"a.pak", "b.pak"}));
    // b.pak, found wrong by hashing, follows the two files chosen by comparison.
    EXPECT_EQ(pathsOf(manifest, check.download),
              (std::vector<std::string>{"c.pak", "short.pak", "b.pak"}));
}

TEST_F(CheckFixture, LargeGameKeepsManifestOrderAcrossBothHalves) {
    // Large enough to be compared in two halves: every third file is right but unrecorded
    // (hashed), every third missing, every third resized (both downloaded).
    std::vector<std::size_t> wantDownload;
    std::vector<std::size_t> wantHash;
    for (std::size_t i = 0; i < 6000; ++i) {
        // Paths spread over 60 folders of 100 files each, from d0/f0 to d59/f5999.
        const std::string path = "d" + std::to_string(i / 100) + "/f" + std::to_string(i);
        manifest.files.push_back(entry(path, "content"));
        if (i % 3 == 0) {
            put(path, "content");
            wantHash.push_back(i);
        } else {
            // "other size" is 10 bytes against the manifest's 7; files with i % 3 == 1 are never
            // written.
            if (i % 3 == 2) put(path, "other size");
            wantDownload.push_back(i);
        }
    }
    // With an empty index every present file of the right size goes to hashing.
    FolderCheck check = compareFolder(game, manifest, {});
    EXPECT_EQ(check.download, wantDownload);
    EXPECT_EQ(check.hash, wantHash);
    // Each queued file is 7 bytes, the length of "content": 2000 files give 14000.
    EXPECT_EQ(check.bytesToHash, wantHash.size() * 7);
}

TEST_F(CheckFixture, TwoThreadsRecordWhatOneThreadRecords) {
    // Right, wrong and resized contents of different sizes, hashed by one thread and by two:
    // the same index, the same download list in queue order, every file announced once.
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "d/f" + std::to_string(i);
        // Sizes cycle through 1000, 41000, 81000, 121000 and 161000 bytes.
        const std::string content =
            std::string(1000 + 40000 * (i % 5), static_cast<char>('a' + i % 26));
        manifest.files.push_back(entry(path, content));
        // Every third file gets '#' bytes of the right size, so only hashing finds it wrong: i =
        // 0, 3, ..., 39 gives the 14 downloads expected below.
        put(path, i % 3 == 0 ? std::string(content.size(), '#') : content);
        paths.push_back(path);
    }
    // Each run starts from an empty index and a fresh comparison, so both thread counts get the
    // same work.
    auto hashWith = [&](int threads, std::vector<std::string>& announced, std::uint64_t& bytes) {
        InstallIndex index;
        FolderCheck check = compareFolder(game, manifest, index);
        HashHooks hooks;
        hooks.threads = threads;
        hooks.onFile = [&](const std::string& p) { announced.push_back(p); };
        hooks.progress = {
            [](void* ctx, std::uint64_t n) { *static_cast<std::uint64_t*>(ctx) += n; }, &bytes};
        EXPECT_TRUE(hashQueuedFiles(game, manifest, check, index, hooks));
        return std::make_pair(index, pathsOf(manifest, check.download));
    };
    std::vector<std::string> one;
    std::vector<std::string> two;
    std::uint64_t bytesOne = 0;
    std::uint64_t bytesTwo = 0;
    const auto sequential = hashWith(1, one, bytesOne);
    const auto paired = hashWith(2, two, bytesTwo);
    EXPECT_EQ(paired.first, sequential.first);
    EXPECT_EQ(paired.second, sequential.second);
    EXPECT_EQ(sequential.second.size(), 14u);
    // One thread announces files in queue order; two may interleave, so that list is compared
    // sorted.
    EXPECT_EQ(one, paths);
    std::sort(two.begin(), two.end());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(two, paths);
    EXPECT_EQ(bytesTwo, bytesOne);
}

TEST_F(CheckFixture, CancelStopsBothThreadsBeforeTheirNextFile) {
    for (int i = 0; i < 10; ++i) {
        manifest.files.push_back(entry("f" + std::to_string(i), "x"));
        put("f" + std::to_string(i), "x");
    }
    InstallIndex index;
    FolderCheck check = compareFolder(game, manifest, index);
    std::atomic<bool> cancel{false};
    HashHooks hooks;
    hooks.threads = 2;
    hooks.cancel = &cancel;
    // Cancel is set at the first announcement, so each of the two threads can have begun at most
    // one file, and a begun file is still recorded: one or two entries.
    hooks.onFile = [&](const std::string&) { cancel = true; };
    // A cancelled run returns false.
    EXPECT_FALSE(hashQueuedFiles(game, manifest, check, index, hooks));
    EXPECT_GE(index.size(), 1u);
    EXPECT_LE(index.size(), 2u);
}

TEST_F(CheckFixture, CancelStopsBeforeTheNextFile) {
    manifest.files = {entry("a.pak", "aaa"), entry("b.pak", "bbb")};
    put("a.pak", "aaa");
    put("b.pak", "bbb");
    InstallIndex index;
    FolderCheck check = compareFolder(game, manifest, index);
    std::atomic<bool> cancel{false};
    HashHooks hooks;
    hooks.cancel = &cancel;
    hooks.onFile = [&](const std::string&) { cancel = true; };
    EXPECT_FALSE(hashQueuedFiles(game, manifest, check, index, hooks));
    // With one thread only the first file is finished and recorded before the cancel is seen.
    EXPECT_EQ(index.size(), 1u);
}

}  // namespace
}  // namespace zor
