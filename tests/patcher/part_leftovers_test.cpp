#include "patcher/part_leftovers.h"

#include "patcher/part_plan.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

TEST(PartLeftovers, FinishingOnlyWhenItsMissingBytesAreFewerThanItsFiles) {
    struct Case {
        std::uint64_t size, raw, onDisk, filesBytes;
        bool finish;
    } cases[] = {
        {1000, 2000, 1000, 5000, true},  // complete: unpacked without a request
        {1000, 0, 1000, 5000, true},     // complete, unpacked size unknown
        {1000, 2000, 1, 5000, true},     // packed smaller than its files
        {1000, 900, 200, 5000, true},    // 800 to fetch against 900
        {1000, 900, 100, 5000, false},   // 900 against 900: equal is not cheaper
        {1000, 900, 600, 300, false},    // the files still missing are fewer than its rest
        {1000, 900, 600, 401, true},     {1000, 0, 900, 5000, false},  // unpacked size unknown
        {1000, 2000, 0, 5000, false},     // nothing on disk: the parts rule decides
        {1000, 2000, 1001, 5000, false},  // more than the part: not this part's bytes
    };
    for (const Case& c : cases) {
        ManifestPart part;
        part.size = c.size;
        part.rawSize = c.raw;
        EXPECT_EQ(finishingPartIsCheaper(part, c.onDisk, c.filesBytes), c.finish)
            << c.size << " " << c.raw << " " << c.onDisk << " " << c.filesBytes;
    }
}

TEST(PartLeftovers, BytesOnDiskAreWhatAFetchWouldResumeFrom) {
    test::TempDir dir;
    const fs::path dl = dir / ".zor" / "dl";
    const fs::path partFile = partFileOf(dir / ".zor", 2);
    EXPECT_EQ(partFile, dl / "part-2.part");
    const std::string plan = formatPartPlan(makePartPlan(0, 1000));    // ranges of 250 bytes
    using Files = std::vector<std::pair<std::string, std::uint64_t>>;  // name in dl, size
    struct Case {
        const char* name;
        std::string plan;  // none when empty
        Files files;
        std::uint64_t onDisk;
    } cases[] = {
        {"nothing", "", {}, 0},
        {"a plan alone", plan, {}, 0},
        {"ranges of the plan",
         plan,
         {{"part-2.part", 100}, {"part-2.part.1", 250}, {"part-2.part.3", 7}},
         357},
        {"a range file past its range", plan, {{"part-2.part", 100}, {"part-2.part.2", 251}}, 100},
        {"a join cut short", plan, {{"part-2.part", 500}, {"part-2.part.2", 250}}, 250},
        {"a plan for another size",
         formatPartPlan(makePartPlan(0, 999)),
         {{"part-2.part", 100}},
         0},
        {"a damaged plan", "250 0", {{"part-2.part", 100}}, 0},
        {"a part file without a plan", "", {{"part-2.part", 600}}, 600},
        {"a complete part file", "", {{"part-2.part", 1000}}, 1000},
        {"a part file longer than the part", "", {{"part-2.part", 1001}}, 0},
        {"range files without a plan", "", {{"part-2.part.1", 200}}, 0},
    };
    for (const Case& c : cases) {
        fs::remove_all(dl);
        fs::create_directories(dl);
        if (!c.plan.empty()) test::writeFile(dl / "part-2.segs", c.plan);
        for (const auto& [name, size] : c.files) test::writeFile(dl / name, std::string(size, 'x'));
        EXPECT_EQ(partBytesOnDisk(partFile, 1000), c.onDisk) << c.name;
        deletePartDownload(partFile);
        EXPECT_TRUE(fs::is_empty(dl)) << c.name;
    }
}

}  // namespace
}  // namespace zor
