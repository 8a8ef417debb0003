// A part extracted into a game folder of a temporary folder, with what the extraction reported.
#pragma once

#include "pack/extract.h"

#include "pack/part_builder.h"
#include "storage/digest.h"
#include "storage/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

namespace zor::test {

namespace fs = std::filesystem;

// 1 << 20 bytes, the unit the chunk and buffer sizes below are counted in.
constexpr std::size_t kMiB = 1 << 20;

// The installer's rule: safe paths go below the game folder, both separators mapped.
inline TargetForPath targetsBelow(const fs::path& root) {
    // An unsafe path maps to an empty fs::path, which extractPart is expected to treat as a
    // refusal.
    return [root](const std::string& path) -> fs::path {
        if (!isSafePartPath(path)) return {};
        std::string native = path;
        // Backslashes become '/', so an entry named "Data\\x.pak" lands in a Data folder on POSIX
        // as well.
        for (char& c : native)
            if (c == '\\') c = '/';
        return root / utf8ToPath(native);
    };
}

// A fixed seed gives the same bytes on every run. Output from mt19937 is close to incompressible.
inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

// Every file below `root`, as relative generic paths.
inline std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> out;
    // A missing folder counts as empty rather than making the directory iterator throw.
    if (!fs::exists(root)) return out;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (!item.is_directory()) {
            // generic_u8string keeps non-ASCII names as UTF-8 bytes, whatever the platform's
            // narrow encoding is.
            const std::u8string relative = fs::relative(item.path(), root).generic_u8string();
            out.emplace_back(relative.begin(), relative.end());
        }
    // Sorting makes comparisons independent of the order directories are walked in.
    std::sort(out.begin(), out.end());
    return out;
}

struct Outcome {
    std::string error;
    std::vector<std::string> placed;  // entry paths in the order OnFilePlaced saw them
    std::uint64_t written = 0;
};

class Extract : public ::testing::Test {
protected:
    TempDir dir;
    fs::path game = dir / "game";
    fs::path part = dir / "part-1.part";
    std::atomic<bool> cancel{false};

    void SetUp() override { fs::create_directories(game); }

    // The callback re-reads each placed file and checks its SHA-256 and size against the entry, so
    // a file reported as placed must already be complete on disk. extractPart advances the written
    // counter, and its final value is copied out.
    Outcome extract(const TargetForPath& targets) {
        Outcome run;
        std::atomic<std::uint64_t> written{0};
        run.error = extractPart(
            part, targets,
            [&](const PackedFile& f, const fs::path& target) {
                EXPECT_EQ(f.sha256,
                          hexLower(sha256Of(readFile(target).data(), readFile(target).size())));
                EXPECT_EQ(f.size, fs::file_size(target));
                run.placed.push_back(f.path);
            },
            cancel, written);
        run.written = written.load();
        return run;
    }
    Outcome extract() { return extract(targetsBelow(game)); }
    // Wraps the raw part stream in a single zstd frame and writes it as the part file.
    Outcome extractRaw(const std::string& raw) {
        writeFile(part, zstdFrame(raw));
        return extract();
    }
};

}  // namespace zor::test
