// Times extractPart on one part file into a fresh folder and prints
// "<seconds> <bytes written> <peak RSS KiB>" on stdout (for bench/run_extract.sh).
#include "pack/extract.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <part file> <target folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[2];
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> written{0};
    auto start = std::chrono::steady_clock::now();
    std::string error = zor::extractPart(
        argv[1],
        [&](const std::string& path) {
            return zor::isSafePartPath(path) ? root / path : fs::path();
        },
        nullptr, cancel, written);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) {
        std::fprintf(stderr, "extractPart: %s\n", error.c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %llu %ld\n", seconds, static_cast<unsigned long long>(written.load()),
                usage.ru_maxrss);
    return 0;
}
