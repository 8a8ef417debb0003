// The standard zstd tool reads a compressed object as one stream, table and all: a server or
// a person with nothing but zstd gets the file back.
#include "chunk/object_writer.h"

#include "chunk/chunk_checks.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

TEST(ZstdTool, UnpacksObjectsToTheirFiles) {
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::path source;
    };
    test::writeFile(dir / "big.pak", test::mixedInput(3 << 20, 8));
    test::writeFile(dir / "small.txt", test::mixedInput(50000, 9));
    const Case cases[] = {
        {"chunked", dir / "big.pak"},
        {"one frame", dir / "small.txt"},
        {"golden fixture", fs::path(ZOR_TEST_DATA_DIR) / "chunk/fixture.bin"},
    };
    for (const Case& c : cases) {
        chunk::ObjectOptions options;
        if (c.source.filename() == "fixture.bin") {
            options.params = {256, 1024, 4096};
            options.chunkedFileSize = 1;
        }
        const fs::path object = dir / "object.zst";
        const fs::path unpacked = dir / "unpacked";
        ASSERT_EQ(chunk::writeObject(c.source, object, options), "") << c.name;
        ASSERT_EQ(test::runProgram("/bin/sh", {"-c", "zstd -q -d -f -o \"$0\" \"$1\"",
                                               unpacked.string(), object.string()}),
                  0)
            << c.name;
        EXPECT_TRUE(test::readFile(unpacked) == test::readFile(c.source)) << c.name;
    }
}

}  // namespace
}  // namespace zor
