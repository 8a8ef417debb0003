// Updates of big files by chunks: only the frames the old files lack travel, every table or
// frame that is wrong sends the file to its raw object, and a stopped run resumes.
#include "release_fixture.h"

#include "chunk/cut.h"

#include <algorithm>
#include <set>

namespace zor {
namespace {

namespace fs = std::filesystem;

// Archive-like content: blocks of text that packs well between blocks of random bytes.
std::string archiveLike(std::size_t size, unsigned seed) {
    static const char* words[] = {"castle ", "forest ", "dragon ", "meadow ", "sword ", "tower "};
    std::string out;
    std::uint32_t x = seed * 2654435761u + 7;
    unsigned block = 0;
    while (out.size() < size) {
        const std::size_t length = std::min<std::size_t>(size - out.size(), 48 * 1024);
        if (block++ % 2 == 0) {
            out += test::bytesOf(length, seed * 1000 + block);
        } else {
            std::string text;
            while (text.size() < length) {
                x = x * 1664525u + 1013904223u;
                text += words[(x >> 24) % 6];
            }
            out += text.substr(0, length);
        }
    }
    return out;
}

// A range of new bytes: [first, first + second) of the new content.
using Fresh = std::vector<std::pair<std::size_t, std::size_t>>;

// The frames of the chunks of `now` that hold new bytes: what any update must fetch. Every
// other chunk's bytes are in the old files, whole or in two pieces where moved blocks meet.
std::uint64_t missingFrameBytes(const std::string& now, const Fresh& fresh) {
    const test::ChunkedObject object = test::chunkObject(now);
    std::uint64_t missing = 0, at = 0;
    for (std::size_t i = 0; i < object.entries.size(); ++i) {
        const std::uint64_t end = at + object.entries[i].rawSize;
        if (std::any_of(fresh.begin(), fresh.end(),
                        [&](const auto& r) { return r.first < end && r.first + r.second > at; }))
            missing += object.frames[i].size();
        at = end;
    }
    return missing;
}

struct PatcherChunks : test::ReleaseTest {
    std::string old = archiveLike(3 << 20, 1);
    fs::path dl = game / ".zor" / "dl";
    test::ServedBytes served;

    void SetUp() override {
        spec.compressed = true;
        server.setHook([this](const loopback::Request& r, const test::Files& files) {
            loopback::Response answer = files(r);
            served.add(r, answer);
            return answer;
        });
    }

    // Installs version 1.0 with `files`, then publishes 2.0 as `next`.
    void installThenPublish(const std::vector<test::ReleaseFile>& files,
                            const std::vector<test::ReleaseFile>& next) {
        fs::remove_all(game);
        fs::remove_all(cdn);
        spec.version = "1.0";
        spec.files = files;
        publish();
        runPatcher();
        ASSERT_EQ(error(), "");
        ASSERT_TRUE(test::folderMatches(game, spec));
        spec.version = "2.0";
        spec.files = next;
        publish();
        server.clear();
        served.clear();
    }

    std::uint64_t compressedBytesOf(const std::string& content) {
        return served(sha256Hex(content) + ".zst");
    }
    std::uint64_t rawBytesOf(const std::string& content) {
        const std::string digest = sha256Hex(content);
        return served(digest) - served(digest + ".zst");
    }
};

TEST_F(PatcherChunks, UpdatesFetchOnlyTheFramesTheOldFilesLack) {
    std::string edited = old;
    Fresh edits;
    for (std::size_t at : {300000u, 1400000u, 2900000u}) {
        std::memcpy(edited.data() + at, test::bytesOf(3000, static_cast<unsigned>(at)).data(),
                    3000);
        edits.push_back({at, 3000});
    }
    std::string inserted = old;
    inserted.insert(1500000, test::bytesOf(100000, 9));
    std::string removed = old;
    removed.erase(800000, 200000);
    std::string reordered =
        old.substr(2 << 20) + old.substr(1 << 20, 1 << 20) + old.substr(0, 1 << 20);
    const std::string other = archiveLike(1 << 20, 2);
    // Half of the new file comes from a file that leaves the release.
    const std::string joined = old.substr(0, 1 << 20) + other;

    struct Case {
        const char* name;
        std::vector<test::ReleaseFile> before, after;
        std::string changed;  // the content whose frames are counted
        Fresh fresh;          // its new bytes
    } cases[] = {
        {"three edits", {{"Data/world.pak", old}}, {{"Data/world.pak", edited}}, edited, edits},
        {"an insert",
         {{"Data/world.pak", old}},
         {{"Data/world.pak", inserted}},
         inserted,
         {{1500000, 100000}}},
        {"a removal", {{"Data/world.pak", old}}, {{"Data/world.pak", removed}}, removed, {}},
        {"blocks reordered",
         {{"Data/world.pak", old}},
         {{"Data/world.pak", reordered}},
         reordered,
         {}},
        {"a rename", {{"Data/world.pak", old}}, {{"Data/renamed.pak", old}}, old, {}},
        {"a file that leaves gives its chunks",
         {{"Data/world.pak", old}, {"Data/other.pak", other}},
         {{"Data/joined.pak", joined}},
         joined,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installThenPublish(c.before, c.after);
        const std::uint64_t missing = missingFrameBytes(c.changed, c.fresh);
        const test::ChunkedObject object = test::chunkObject(c.changed);

        runPatcher();
        ASSERT_EQ(error(), "");
        EXPECT_TRUE(test::folderMatches(game, spec));
        for (const test::ReleaseFile& f : c.before)
            if (f.path != c.after[0].path) {
                EXPECT_FALSE(fs::exists(game / f.path)) << f.path;
            }
        EXPECT_TRUE(fs::is_empty(dl));
        EXPECT_EQ(rawBytesOf(c.changed), 0u);
        // The frames of the chunks no old file holds, even across a seam, the table (read
        // with at least 4 KiB of the object's end), one byte that asks whether compressed
        // objects are there, and at most a few small gaps joined to save requests.
        const std::uint64_t fetched = compressedBytesOf(c.changed);
        const std::uint64_t table = chunk::encodeTableFrame(object.footer, object.entries).size();
        EXPECT_GE(fetched, missing);
        EXPECT_LE(fetched,
                  missing + std::max<std::uint64_t>(table, 4096) + 1 + 4 * ChunkUpdate::kMergeGap);
        EXPECT_LT(fetched, object.pack().size() / 4);
        EXPECT_EQ(patcher.bytesDownloaded.load(), fetched);
    }
}

TEST_F(PatcherChunks, TheCheckTellsWhatTheUpdateThenFetches) {
    std::string edited = old;
    std::memcpy(edited.data() + 1000000, test::bytesOf(20000, 5).data(), 20000);
    const std::string small = "a small file";
    installThenPublish({{"Data/world.pak", old}}, {{"Data/world.pak", edited}});

    runPatcher(false);
    ASSERT_EQ(error(), "");
    const std::uint64_t told = patcher.bytesToDownload;
    EXPECT_FALSE(patcher.downloadIsUpperBound);
    EXPECT_LT(told, 200000u);
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(patcher.bytesDownloaded.load(), told);

    // Files fetched whole are counted at their raw size, and the figure says it is a bound.
    spec.version = "3.0";
    spec.files.push_back({"notes.txt", std::string(50000, 'n')});
    publish();
    runPatcher(false);
    EXPECT_TRUE(patcher.downloadIsUpperBound);
    EXPECT_EQ(patcher.bytesToDownload.load(), 50000u + 1);  // and the byte that asks for objects
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_LT(patcher.bytesDownloaded.load(), 1000u);
}

TEST_F(PatcherChunks, AWrongTableOrFrameEndsInTheExactFileThroughTheRawObject) {
    std::string edited = old;
    for (std::size_t at : {500000u, 2000000u})
        std::memcpy(edited.data() + at, test::bytesOf(40000, static_cast<unsigned>(at)).data(),
                    40000);
    // A chunk the update must fetch, with a neighbour.
    std::set<chunk::ChunkHash> have;
    for (const chunk::ChunkEntry& e : test::chunkObject(old).entries) have.insert(e.hash);
    const test::ChunkedObject good = test::chunkObject(edited);
    std::size_t k = 0;
    while (have.count(good.entries[k].hash)) ++k;
    ASSERT_LT(k + 1, good.entries.size());

    struct Case {
        const char* name;
        std::function<void(test::ChunkedObject&)> forge;
        std::uint64_t mostCompressed = 0;  // 0: the whole object
    } cases[] = {
        {"a frame longer than the table says",
         [&](test::ChunkedObject& o) {
             o.entries[k].packedSize -= 1;
             o.entries[k + 1].packedSize += 1;
         }},
        {"frames that overlap",
         [&](test::ChunkedObject& o) {
             o.entries[k].packedSize += 100;
             o.entries[k + 1].packedSize -= 100;
         }},
        {"a raw size above the maximum chunk",
         [&](test::ChunkedObject& o) {
             o.entries[k].rawSize = chunk::kDefaultParams.max + 1;
             o.entries[k + 1].rawSize -= chunk::kDefaultParams.max + 1 - good.entries[k].rawSize;
         }},
        {"a chunk that unpacks to more than the table says",
         [&](test::ChunkedObject& o) {
             o.entries[k].rawSize -= 1;
             o.entries[k + 1].rawSize += 1;
         }},
        {"offsets outside the object",
         [&](test::ChunkedObject& o) { o.footer.framesSize += 5000; }},
        {"a chunk whose digest differs",
         [&](test::ChunkedObject& o) { o.entries[k].hash[3] ^= 1; }},
        {"a damaged footer", [&](test::ChunkedObject& o) { o.footer.count += 1; }},
        // Refused on its footer alone: the table it claims is not even read.
        {"a table that claims tiny chunks",
         [&](test::ChunkedObject& o) {
             o.footer.params = {256, 1024, 4096};
             o.footer.count = static_cast<std::uint32_t>(edited.size() / 1024);
         },
         4096 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installThenPublish({{"Data/world.pak", old}}, {{"Data/world.pak", edited}});
        test::ChunkedObject forged = good;
        c.forge(forged);
        const std::string object = forged.pack();
        test::writeFile(cdn / (test::objectPath(sha256Hex(edited)) + ".zst"), object);

        runPatcher();
        ASSERT_EQ(error(), "");
        EXPECT_TRUE(test::folderMatches(game, spec));
        EXPECT_TRUE(fs::is_empty(dl));
        // One whole raw object after at most one file's compressed object.
        EXPECT_EQ(rawBytesOf(edited), edited.size());
        EXPECT_LE(compressedBytesOf(edited), c.mostCompressed ? c.mostCompressed : object.size());
    }
}

// A table read that breaks is asked again: the file still comes by its missing frames, not
// whole.
TEST_F(PatcherChunks, ATableReadThatBreaksIsAskedAgain) {
    std::string edited = old;
    std::memcpy(edited.data() + 2000000, test::bytesOf(10000, 4).data(), 10000);
    installThenPublish({{"Data/world.pak", old}}, {{"Data/world.pak", edited}});
    std::atomic<int> tableReads{0};
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        if (r.header("Range").rfind("bytes=-", 0) == 0 && tableReads++ == 0) answer.dropAfter = 100;
        served.add(r, answer);
        return answer;
    });
    runPatcher();
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(tableReads, 2);
    EXPECT_EQ(rawBytesOf(edited), 0u);
    EXPECT_LT(compressedBytesOf(edited), edited.size() / 10);
}

TEST_F(PatcherChunks, SmallFilesComeCompressedAndAMissingObjectFallsBackToTheRawOne) {
    const std::string text(200000, 't');
    const std::string noise = test::bytesOf(100000, 3);
    installThenPublish({{"a.txt", "old a"}, {"b.bin", "old b"}},
                       {{"a.txt", text}, {"b.bin", noise}});
    fs::remove(cdn / (test::objectPath(sha256Hex(noise)) + ".zst"));

    runPatcher();
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(rawBytesOf(text), 0u);
    EXPECT_LT(compressedBytesOf(text), 1000u);
    EXPECT_EQ(rawBytesOf(noise), noise.size());
    EXPECT_TRUE(fs::is_empty(dl));
}

// Files that leave stay until the update is in place, for their chunks; one that stands
// where the new release needs a folder goes first.
TEST_F(PatcherChunks, AFileThatBecomesAFolderMakesWay) {
    installThenPublish({{"Data/maps", old}, {"Data/keep.txt", "k"}},
                       {{"Data/maps/one.pak", old}, {"Data/keep.txt", "k"}});
    runPatcher();
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(patcher.removedFiles(), std::vector<std::string>{"Data/maps"});
    EXPECT_TRUE(fs::is_empty(dl));
}

// The run in a child process killed while ranges of frames hang, then a full run: nothing
// that arrived is fetched again.
TEST_F(PatcherChunks, AKilledUpdateResumesFromTheChunksWritten) {
    std::string edited = old;
    Fresh fresh;
    for (std::size_t at = 100000; at + 5000 < edited.size(); at += 250000) {
        std::memcpy(edited.data() + at, test::bytesOf(5000, static_cast<unsigned>(at)).data(),
                    5000);
        fresh.push_back({at, 5000});
    }
    installThenPublish({{"Data/world.pak", old}}, {{"Data/world.pak", edited}});
    const std::uint64_t missing = missingFrameBytes(edited, fresh);
    const test::ChunkedObject object = test::chunkObject(edited);
    const std::uint64_t table = std::max<std::uint64_t>(
        chunk::encodeTableFrame(object.footer, object.entries).size(), 4096);

    // In the child, every range of frames after the first two stalls after 3000 bytes.
    std::atomic<bool> child{true};
    std::atomic<int> ranges{0};
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        const std::string range = r.header("Range");
        const bool frames =
            r.target.ends_with(".zst") && range.rfind("bytes=-", 0) != 0 && range != "bytes=0-0";
        if (child && frames && ranges++ >= 2) answer.stallAfter = 3000;
        served.add(r, answer);
        return answer;
    });
    const test::ProcessHandle run =
        test::spawnProgram(test::patcherChild(), {game.string(), server.url(), server.pin()});
    ASSERT_NE(run, test::kNoProcess);
    const bool hanging = test::eventually([&] {
        return ranges >= 6 && fs::exists(dl / (sha256Hex(edited) + ".zordone")) &&
               fs::file_size(dl / (sha256Hex(edited) + ".zordone")) >= 4;
    });
    test::killProgram(run);
    test::waitExit(run);
    ASSERT_TRUE(hanging);
    const std::uint64_t childBytes = compressedBytesOf(edited);
    const std::uint64_t inFlight = 3000 * static_cast<std::uint64_t>(ranges - 2);

    child = false;
    served.clear();
    runPatcher();
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_TRUE(fs::is_empty(dl));
    EXPECT_EQ(rawBytesOf(edited), 0u);
    // Each run also asks for one byte to see that compressed objects are there.
    EXPECT_LE(childBytes + compressedBytesOf(edited),
              missing + table + inFlight + 2 + 4 * ChunkUpdate::kMergeGap);
}

}  // namespace
}  // namespace zor
