// extractPart on arbitrary bytes. The first byte picks how the rest is used: as the part
// file itself (exercises the zstd side), or as the decompressed container, compressed
// here first (exercises the entry parser). Files may only land below the fuzz folder.
#include "pack/extract.h"

#include <zstd.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path gRoot;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed when possible: every placed file syncs its folder.
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/zor-fuzz-extract-XXXXXX"
                                                       : "/tmp/zor-fuzz-extract-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    gRoot = pattern;
    // Small inputs can still expand to big files: cap what one file may grow to.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16 << 20, 16 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(gRoot, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        std::string frame(ZSTD_compressBound(bytes.size()), '\0');
        std::size_t n = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 1);
        if (ZSTD_isError(n)) return 0;
        frame.resize(n);
        bytes.swap(frame);
    }
    const fs::path part = gRoot / "input.part";
    const fs::path game = gRoot / "game";
    std::ofstream(part, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> written{0};
    std::string error = zor::extractPart(
        part,
        [&](const std::string& path) -> fs::path {
            if (!zor::isSafePartPath(path)) return {};
            std::string native = path;
            for (char& c : native)
                if (c == '\\') c = '/';
            fs::path target = (game / native).lexically_normal();
            // The path rule must keep every target inside the game folder.
            auto rel = target.lexically_relative(game);
            if (rel.empty() || *rel.begin() == "..") std::abort();
            return target;
        },
        [&](const zor::PackedFile& file, const fs::path&) {
            if (file.sha256.size() != 64) std::abort();
        },
        cancel, written);
    if (error.empty() && written.load() > (std::uint64_t{1} << 40)) std::abort();

    std::error_code ec;
    fs::remove_all(game, ec);
    return 0;
}
