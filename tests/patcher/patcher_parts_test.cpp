// First installations from packed parts, and fetching one part over four ranges.
#include "patcher/patcher.h"

#include "patcher/install_state.h"
#include "patcher/part_plan.h"
#include "release_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace zor {
namespace {

namespace fs = std::filesystem;

struct PatcherParts : test::ReleaseTest {
    PatcherParts() {
        spec.files = {{"Hollowpeak.exe", test::bytesOf(200000, 1)},
                      {"Data/a.pak", test::bytesOf(150000, 2)},
                      {"Data/b.pak", test::bytesOf(90000, 3)},
                      {"Data/empty.cfg", ""},
                      {"Data/c.pak", test::bytesOf(120000, 4)},
                      {"late.txt", "added after the parts were made"}};
        spec.parts = {
            {"Hollowpeak.exe", "Data/empty.cfg"}, {"Data/a.pak"}, {"Data/b.pak", "Data/c.pak"}};
    }
};

TEST_F(PatcherParts, FreshFolderInstallsFromPartsThenFetchesOnlyTheRest) {
    publish();
    runPatcher(false);  // a check only offers the parts
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    EXPECT_EQ(patcher.packsMode, 1);
    EXPECT_EQ(patcher.itemsTotal, 3);
    EXPECT_EQ(server.count("parts/"), 0u);

    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");
    EXPECT_EQ(readPacksState(game / ".zor", "base-1"), (std::set<int>{1, 2, 3}));
    // Four ranges per part; the only object fetched is the file outside every part.
    EXPECT_EQ(server.count("parts/"), 12u);
    auto objects = server.requestsFor("objects/");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_NE(objects[0].target.find(sha256Hex(spec.files[5].content)), std::string::npos);
    // Unpacked files went into the index, so the second pass hashed none of them.
    EXPECT_EQ(patcher.bytesToCheck, 0u);
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").size(), 6u);
    EXPECT_TRUE(fs::is_empty(game / ".zor" / "dl"));
}

TEST_F(PatcherParts, IndexIsWrittenEveryThreeHundredUnpackedFiles) {
    spec.files.clear();
    spec.parts = {{}, {"last.pak"}};
    for (int i = 0; i < 310; ++i) {
        spec.files.push_back({"f" + std::to_string(i), test::bytesOf(20, i)});
        spec.parts[0].push_back(spec.files.back().path);
    }
    spec.files.push_back({"last.pak", test::bytesOf(5000, 7)});
    publish();
    // Part 2 is held back while part 1 unpacks; part 1's snapshot is due after 300 files and
    // waits out the spacing, with no file unpacked after it.
    // Shared with the server's thread, which may still hold a request if the test stops early.
    auto release = std::make_shared<std::atomic<bool>>(false);
    server.setHook([release](const loopback::Request& r, const test::Files& files) {
        if (r.target.find("parts/part2") != std::string::npos)
            test::eventually([&] { return release->load(); });
        return files(r);
    });
    patcher.options.indexSpacingMs = 300;
    // The held request must outlast a slow unpack (a Windows program under Wine), not time out.
    patcher.options.http.receiveMs = 60000;
    const auto started = std::chrono::steady_clock::now();
    patcher.start(game, server.url(), server.pin(), true, false);
    EXPECT_TRUE(
        test::eventually([&] { return readIndex(game / ".zor" / "index.json").size() >= 300; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(game / "last.pak"));
    *release = true;
    patcher.wait();
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(readIndex(game / ".zor" / "index.json").size(), 311u);
}

TEST_F(PatcherParts, FolderWithAVersionNeverUsesParts) {
    publish();
    test::writeFile(game / ".zor" / "version", "0.9");
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(server.count("parts/"), 0u);
    EXPECT_EQ(server.count("objects/"), 5u);  // every file but the empty one
}

TEST_F(PatcherParts, SmallDownloadsDoNotUseParts) {
    spec.totalSize = 2000000;  // what is missing is not more than half of the release
    publish();
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_EQ(server.count("parts/"), 0u);
    EXPECT_TRUE(test::folderMatches(game, spec));
}

TEST_F(PatcherParts, ResumesAfterTheUnpackedParts) {
    publish();
    fs::create_directories(game / ".zor");
    ASSERT_TRUE(writePacksState(game / ".zor", "base-1", {1, 2}));
    std::atomic<int> fetchedAtStart{-1};
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        if (r.target.find("parts/") != std::string::npos && fetchedAtStart < 0)
            fetchedAtStart = patcher.partsFetched.load();
        return files(r);
    });
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_EQ(fetchedAtStart, 2);
    EXPECT_EQ(server.count("parts/part1"), 0u);
    EXPECT_EQ(server.count("parts/part2"), 0u);
    EXPECT_EQ(server.count("parts/part3"), 4u);
    // What parts 1 and 2 held (but is not on disk) comes file by file.
    EXPECT_TRUE(test::folderMatches(game, spec));

    // Progress for another base counts for nothing.
    fs::remove_all(game);
    fs::create_directories(game / ".zor");
    ASSERT_TRUE(writePacksState(game / ".zor", "base-0", {1, 2}));
    server.clear();
    runPatcher(true);
    EXPECT_EQ(server.count("parts/"), 12u);
}

TEST_F(PatcherParts, PartServedWrongTwiceFails) {
    publish();
    std::string wrong = test::readFile(cdn / "parts" / "part2.zst");
    wrong[wrong.size() / 2] ^= 1;
    test::writeFile(cdn / "parts" / "part2.zst", wrong);
    runPatcher(true);
    EXPECT_EQ(error(), "часть 2 повреждена при загрузке");
    EXPECT_EQ(patcher.phase, RunPhase::Failed);
    EXPECT_EQ(server.count("parts/part2"), 8u);
    EXPECT_EQ(readPacksState(game / ".zor", "base-1"), (std::set<int>{1}));
    EXPECT_FALSE(fs::exists(game / ".zor" / "version"));
}

TEST_F(PatcherParts, DroppedRangeResumesAndIgnoredRangesFail) {
    publish();
    std::atomic<int> drops{0};
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        if (r.target.find("parts/part1") != std::string::npos && drops++ < 2)
            answer.dropAfter = 20000;
        return answer;
    });
    runPatcher(true);
    ASSERT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(server.count("parts/part1"), 6u);

    // An emptied folder counts as not installed: parts again.
    fs::remove_all(game);
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Request whole = r;
        std::erase_if(whole.headers,
                      [](auto& h) { return h.first == "Range" || h.first == "range"; });
        return files(whole);
    });
    runPatcher(true);
    EXPECT_EQ(error(), "сервер не отдаёт файл по частям (HTTP 200)");
    EXPECT_EQ(patcher.phase, RunPhase::Failed);
}

TEST_F(PatcherParts, NotEnoughSpaceForThePartsRefusesBeforeAnyRequest) {
    // Unpacked sizes of 9 GB in all, the largest part 1 GB: two part files may be on disk at
    // once, so 11 GB are needed and 10 GB are not enough. Nothing of it has to exist.
    const std::string digest(64, 'c');
    nlohmann::json manifest = {
        {"format", 1},
        {"totalSize", 9000000000ull},
        {"launch", nlohmann::json::object()},
        {"files", {{{"p", "Data/huge.pak"}, {"s", 9000000000ull}, {"h", digest}}}},
        {"packs",
         {{"base", "b"},
          {"parts",
           {{{"file", "p1"}, {"sha256", digest}, {"size", 1000000000ull}, {"raw", 5000000000ull}},
            {{"file", "p2"},
             {"sha256", digest},
             {"size", 600000000ull},
             {"raw", 4000000000ull}}}}}}};
    test::writeFile(cdn / "manifest.json", manifest.dump());
    patcher.options.freeSpace = [](const fs::path&) {
        return std::optional<std::uint64_t>(10000000000ull);
    };
    runPatcher(true);
    EXPECT_EQ(error(), "мало места на диске: нужно 10.24 ГБ, свободно 9.31 ГБ");
    EXPECT_EQ(patcher.phase, RunPhase::Failed);
    EXPECT_EQ(server.count("p"), 0u);
}

TEST_F(PatcherParts, UnpackFailureKeepsThePartUnmarked) {
    publish();
    // Part 1 claims a digest its own content does not have.
    std::string raw = "ZORP";
    test::appendLe(raw, 1, 4);
    const std::string path = "Hollowpeak.exe";
    test::appendLe(raw, path.size(), 2);
    raw += path;
    test::appendLe(raw, 3, 8);
    raw += std::string(32, '\0');
    raw += "abc";
    test::appendLe(raw, 0, 2);
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
    test::writeFile(cdn / "parts" / "part1.zst", packed);
    std::string manifest = test::readFile(cdn / "manifest.json");
    auto json = nlohmann::json::parse(manifest);
    json["packs"]["parts"][0]["sha256"] = sha256Hex(packed);
    json["packs"]["parts"][0]["size"] = packed.size();
    test::writeFile(cdn / "manifest.json", json.dump());

    runPatcher(true);
    EXPECT_EQ(error(), "файл в части клиента повреждён: Hollowpeak.exe");
    EXPECT_TRUE(readPacksState(game / ".zor", "base-1").empty());
    EXPECT_TRUE(fs::exists(game / ".zor" / "dl" / "part-1.part"));
    // Part 2 was downloading while part 1 unpacked; it finished but was not unpacked.
    EXPECT_FALSE(fs::exists(game / "Data" / "a.pak"));
}

// A first installation cut short during part 2, part 1 unpacked. Part 1 holds most of the
// release, so the next run works file by file whatever part 2 left in dl.
struct PatcherLeftoverParts : test::ReleaseTest {
    using Leftover = std::vector<std::pair<std::string, std::string>>;  // name in dl, content

    std::string part2;
    PartPlan plan{};
    fs::path dl = game / ".zor" / "dl";
    test::ServedBytes served;
    std::atomic<bool> partGone{false};  // part 2 answered 404

    PatcherLeftoverParts() {
        spec = test::releaseWithALargeFirstPart();
        publish();
        part2 = test::readFile(cdn / "parts" / "part2.zst");
        plan = makePartPlan(0, part2.size());
        server.setHook([this](const loopback::Request& r, const test::Files& files) {
            loopback::Response answer = files(r);
            if (partGone && r.target.find("parts/part2") != std::string::npos) {
                answer = loopback::Response();
                answer.status = 404;
            }
            served.add(r, answer);
            return answer;
        });
    }
    // The plan of part 2 and, in each range's file, the first `quarters` / 4 of the range.
    Leftover ranges(int quarters) const {
        Leftover out{{"part-2.segs", formatPartPlan(plan)}};
        for (int k = 0; k < 4; ++k)
            out.push_back({k == 0 ? "part-2.part" : "part-2.part." + std::to_string(k),
                           part2.substr(plan[k], (plan[k + 1] - plan[k]) * quarters / 4)});
        return out;
    }
    // Part 1 unpacked, plus `present` files of the release, plus the leftovers in dl.
    void leave(const Leftover& leftover, const std::vector<std::string>& present) {
        fs::remove_all(game);
        fs::create_directories(dl);
        ASSERT_TRUE(writePacksState(game / ".zor", "base-1", {1}));
        for (const test::ReleaseFile& f : spec.files)
            if (f.path == "Data/big.pak" || std::count(present.begin(), present.end(), f.path))
                test::writeFile(game / f.path, f.content);
        for (const auto& [name, content] : leftover) test::writeFile(dl / name, content);
        server.clear();
        served.clear();
    }
    bool part2ObjectsFetched() {
        return served(sha256Hex(spec.files[1].content)) > 0 ||
               served(sha256Hex(spec.files[2].content)) > 0;
    }
};

TEST_F(PatcherLeftoverParts, FinishedWhenCheaperElseDeletedAndDlEndsEmpty) {
    std::string otherPart2 = part2;
    otherPart2[100] ^= 1;
    struct Case {
        const char* name;
        Leftover leftover;
        std::vector<std::string> present;  // release files already there besides part 1's
        bool versioned;                    // the folder has a version file
        bool partGone;                     // the server answers 404 for part 2
        std::uint64_t freeSpace;           // bytes free on the disk; 0: what the system says
        bool finished;                     // part 2 is finished and unpacked
    } cases[] = {
        {"three quarters of part 2 in its ranges", ranges(3), {}, false, false, 0, true},
        {"part 2 complete, its unpack cut short",
         {{"part-2.part", part2}},
         {"Data/mid1.pak"},
         false,
         false,
         0,
         true},
        {"a part 2 of another release", {{"part-2.part", otherPart2}}, {}, false, false, 0, false},
        {"a plan for another size",
         {{"part-2.segs", "0 10 20 30 40 "}, {"part-2.part.1", part2.substr(plan[1], 10)}},
         {},
         false,
         false,
         0,
         false},
        {"a plan and nothing fetched yet", ranges(0), {}, false, false, 0, false},
        {"a folder with a version", ranges(3), {}, true, false, 0, false},
        {"part 2's files already there",
         ranges(1),
         {"Data/mid1.pak", "Data/mid2.pak"},
         false,
         false,
         0,
         false},
        {"the server no longer has part 2", ranges(3), {}, false, true, 0, false},
        // Room for the 370,010 bytes of files and their margin, not for part 2's rest too.
        {"too little room to finish part 2", ranges(3), {}, false, false, 400000, false},
    };
    // Downloads nothing will ask for again, whatever the case.
    const Leftover stale = {{std::string(64, '0') + ".part", "an object no longer released"},
                            {"part-9.segs", "0 1 2 3 4 "}};
    // Nothing stalls here; a receive that timed out on a loaded machine would be asked again
    // and its bytes counted twice.
    patcher.options.http.receiveMs = 60000;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.leftover.insert(c.leftover.end(), stale.begin(), stale.end());
        leave(c.leftover, c.present);
        if (c.versioned) test::writeFile(game / ".zor" / "version", "0.9");
        patcher.options.freeSpace = nullptr;
        if (c.freeSpace != 0)
            patcher.options.freeSpace = [free = c.freeSpace](const fs::path&) {
                return std::optional(free);
            };
        std::uint64_t have = 0;
        for (const auto& [name, content] : c.leftover)
            if (name.rfind("part-2.part", 0) == 0) have += content.size();
        partGone = c.partGone;
        runPatcher();
        EXPECT_EQ(error(), "");
        EXPECT_TRUE(test::folderMatches(game, spec));
        EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");
        EXPECT_TRUE(fs::is_empty(dl));
        EXPECT_EQ(server.count("parts/part1") + server.count("parts/part3"), 0u);
        EXPECT_EQ(served("parts/part2"), c.finished ? part2.size() - have : 0u);
        EXPECT_EQ(part2ObjectsFetched(), !c.finished && c.present.empty());
        const std::set<int> unpacked = c.finished ? std::set<int>{1, 2} : std::set<int>{1};
        EXPECT_EQ(readPacksState(game / ".zor", "base-1"), unpacked);
    }
}

TEST_F(PatcherLeftoverParts, ACheckOnlyRunLeavesThemAlone) {
    const Leftover leftover = ranges(3);
    leave(leftover, {});
    runPatcher(false);
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    EXPECT_EQ(server.count("parts/"), 0u);
    for (const auto& [name, content] : leftover)
        EXPECT_EQ(test::readFile(dl / name), content) << name;
}

TEST_F(PatcherLeftoverParts, CancelledWhileFinishingThePartKeepsItsDownload) {
    const Leftover leftover = ranges(2);
    leave(leftover, {});
    server.setHook([](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        if (r.target.find("parts/part2") != std::string::npos) answer.stallAfter = 2000;
        return answer;
    });
    startPatcher();
    ASSERT_TRUE(test::eventually([&] { return server.count("parts/part2") == 4; }));
    EXPECT_EQ(patcher.packsMode, 1);
    patcher.cancelRequested = true;
    patcher.wait();
    EXPECT_EQ(error(), "отменено");
    EXPECT_EQ(test::readFile(dl / "part-2.segs"), formatPartPlan(plan));
    for (const auto& [name, content] : leftover)
        EXPECT_EQ(test::readFile(dl / name).substr(0, content.size()), content) << name;
    EXPECT_EQ(server.count("objects/"), 0u);

    server.setHook({});
    server.clear();
    runPatcher();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_TRUE(fs::is_empty(dl));
    EXPECT_EQ(readPacksState(game / ".zor", "base-1"), (std::set<int>{1, 2}));
}

struct FetchPart : ::testing::Test {
    test::TempDir dir;
    test::ContentServer server{dir / "cdn"};
    Patcher patcher;
    PartConnections connections{server.origin(), server.pin(), HttpTimeouts{}};
    const std::string content = test::bytesOf(100000, 9);
    const fs::path partFile = dir / "dl" / "part-1.part";
    const fs::path planFile = dir / "dl" / "part-1.segs";

    FetchPart() {
        test::shorten(patcher);
        test::writeFile(dir / "cdn" / "p.zst", content);
        fs::create_directories(dir / "dl");
    }
    fs::path rangeFile(int k) const { return dir / "dl" / ("part-1.part." + std::to_string(k)); }
    std::string digest;  // of the joined file, from the last fetch
    std::string fetch(std::uint64_t size) {
        digest = "unset";
        return patcher.fetchPart(connections, "/cdn/p.zst", partFile, size, &digest);
    }
    std::multiset<std::string> ranges() const {
        std::multiset<std::string> out;
        for (auto& r : server.requestsFor("p.zst")) out.insert(r.header("Range"));
        return out;
    }
};

TEST_F(FetchPart, FourRangesJoinedAndNothingLeftBehind) {
    ASSERT_EQ(fetch(100000), "");
    EXPECT_EQ(test::readFile(partFile), content);
    EXPECT_EQ(digest, sha256Hex(content));
    EXPECT_EQ(ranges(), (std::multiset<std::string>{"bytes=0-24999", "bytes=25000-49999",
                                                    "bytes=50000-74999", "bytes=75000-99999"}));
    EXPECT_EQ(patcher.bytesDownloaded, 100000u);
    for (int k = 1; k <= 3; ++k) EXPECT_FALSE(fs::exists(rangeFile(k)));
    EXPECT_FALSE(fs::exists(planFile));
}

TEST_F(FetchPart, EmptyPartNeedsNoRequest) {
    ASSERT_EQ(fetch(0), "");
    EXPECT_EQ(digest, sha256Hex(""));
    EXPECT_TRUE(fs::exists(partFile));
    EXPECT_EQ(fs::file_size(partFile), 0u);
    EXPECT_EQ(server.count(""), 0u);
}

TEST_F(FetchPart, AStalePlanIsReplacedAndAFinishedRangeNotFetchedAgain) {
    // A plan from another size: replaced, and leftover range files go with it.
    test::writeFile(planFile, "0 100 200 300 400 ");
    test::writeFile(rangeFile(2), "stale");
    ASSERT_EQ(fetch(100000), "");
    EXPECT_EQ(test::readFile(partFile), content);
    EXPECT_EQ(server.count(""), 4u);

    // A valid plan with range 2 complete and range 3 half done.
    fs::remove(partFile);
    server.clear();
    test::writeFile(planFile, "0 25000 50000 75000 100000 ");
    test::writeFile(rangeFile(2), content.substr(50000, 25000));
    test::writeFile(rangeFile(3), content.substr(75000, 100));
    ASSERT_EQ(fetch(100000), "");
    EXPECT_EQ(test::readFile(partFile), content);
    EXPECT_EQ(digest, sha256Hex(content));  // bytes from before the call are in it too
    EXPECT_EQ(ranges(), (std::multiset<std::string>{"bytes=0-24999", "bytes=25000-49999",
                                                    "bytes=75100-99999"}));
}

TEST_F(FetchPart, AFailingRangeWinsAndTheNextCallResumes) {
    server.setHook([&](const loopback::Request& r, const test::Files& files) {
        loopback::Response answer = files(r);
        if (r.header("Range").find("-74999") != std::string::npos) answer.dropAfter = 5000;
        return answer;
    });
    std::string error = fetch(100000);
    EXPECT_NE(error, "");
    // The other ranges finished; range 2 was tried five times, each time resuming.
    EXPECT_EQ(server.count(""), 3u + 5u);
    EXPECT_EQ(test::readFile(planFile), "0 25000 50000 75000 100000 ");
    EXPECT_EQ(fs::file_size(rangeFile(1)), 25000u);
    const std::uint64_t have = fs::file_size(rangeFile(2));
    EXPECT_GT(have, 0u);
    EXPECT_LT(have, 25000u);
    EXPECT_EQ(patcher.bytesDownloaded, 75000u);  // a failed range takes back its bytes

    server.setHook({});
    server.clear();
    ASSERT_EQ(fetch(100000), "");
    EXPECT_EQ(test::readFile(partFile), content);
    EXPECT_EQ(digest, sha256Hex(content));
    EXPECT_EQ(ranges(),
              (std::multiset<std::string>{"bytes=" + std::to_string(50000 + have) + "-74999"}));
}

}  // namespace
}  // namespace zor
