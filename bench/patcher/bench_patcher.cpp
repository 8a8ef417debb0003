// zor-bench-patcher: one patcher operation per process, timed, for bench/patcher/bench.sh.
// Each run prints one line of key=value figures: wall seconds, seconds spent reaching each
// phase (manifest, check, work), CPU seconds, bytes moved and the process's peak resident
// memory.
//
//   zor-bench-patcher install <content url> <pin> <game folder>   first install (parts if any)
//   zor-bench-patcher update  <content url> <pin> <game folder>   file by file, as for an update
//   zor-bench-patcher verify  <content url> <pin> <game folder>   hash every file, fetch the bad
//   zor-bench-patcher check   <content url> <pin> <game folder>   quick check through the index
//     each with an optional <release key> last: the manifest's signature is then fetched and
//     checked, as the launcher does (an empty pin on http:// leaves TLS out)
//   zor-bench-patcher files   <folder> <count> <min bytes> <max bytes> <seed>
//                                                                 writes a set of test files
//   zor-bench-patcher curl-config <manifest.json> <content url> <folder> parts|files
//                                 a curl config fetching the same part files (as part-N.zst)
//                                 or objects (to their game paths) into <folder>
#include "process_usage.h"

#include "patcher/manifest.h"
#include "patcher/patcher.h"
#include "storage/data_folder.h"
#include "storage/whole_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using zor::bench::cpuSeconds;
using zor::bench::peakMiB;

int runPatcher(const std::string& url, const std::string& pin, const fs::path& game, bool install,
               bool fullCheck, const std::string& releaseKey) {
    zor::Patcher patcher;
    patcher.releaseKey = releaseKey;
    const Clock::time_point start = Clock::now();
    patcher.start(game, url, pin, install, fullCheck);
    // The moment each phase was first seen, polled every 10 ms (as often as a window would).
    double checkingAt = -1;
    double workingAt = -1;
    for (zor::RunPhase now = patcher.phase;
         now != zor::RunPhase::Done && now != zor::RunPhase::Failed; now = patcher.phase) {
        if (now >= zor::RunPhase::Checking && checkingAt < 0) checkingAt = secondsSince(start);
        if (now == zor::RunPhase::Downloading && workingAt < 0) workingAt = secondsSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    patcher.wait();
    const double took = secondsSince(start);
    const zor::Patcher::Texts texts = patcher.texts();
    std::printf(
        "seconds=%.3f manifest_done=%.3f working_from=%.3f cpu=%.2f peak_mib=%.1f downloaded=%llu "
        "checked=%llu left_to_download=%d phase=%d error=%s\n",
        took, checkingAt, workingAt, cpuSeconds(), peakMiB(),
        static_cast<unsigned long long>(patcher.bytesDownloaded.load()),
        static_cast<unsigned long long>(patcher.bytesChecked.load()), patcher.itemsTotal.load(),
        static_cast<int>(patcher.phase.load()),
        texts.errorText.empty() ? "-" : texts.errorText.c_str());
    return texts.errorText.empty() && patcher.phase == zor::RunPhase::Done ? 0 : 1;
}

// `count` files of sizes in [minBytes, maxBytes], 100 to a folder; each is half random bytes
// and half a repeated line, so a part of it compresses. The same seed gives the same files.
int writeFiles(const fs::path& folder, long count, long minBytes, long maxBytes, unsigned seed) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    const std::string line = "quest=hollowpeak item=0.250 npc=true mesh=rock\n";
    std::string bytes;
    char name[64];
    for (long i = 0; i < count; ++i) {
        const std::size_t size = static_cast<std::size_t>(
            minBytes + static_cast<long>(next() % (maxBytes - minBytes + 1)));
        bytes.resize(size);
        for (std::size_t k = 0; k < size / 2; k += 8) {
            std::uint64_t r = next();
            for (std::size_t b = 0; b < 8 && k + b < size / 2; ++b)
                bytes[k + b] = static_cast<char>(r >> (8 * b));
        }
        for (std::size_t k = size / 2; k < size; ++k) bytes[k] = line[(k - size / 2) % line.size()];
        std::snprintf(name, sizeof name, "d%04ld/f%06ld.dat", i / 100, i);
        const fs::path file = folder / name;
        if (i % 100 == 0) fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
            return 1;
        }
    }
    return 0;
}

int writeCurlConfig(const fs::path& manifestFile, std::string url, const fs::path& folder,
                    const std::string& what) {
    std::string text;
    if (!zor::readWholeFile(manifestFile, text)) return 1;
    zor::ManifestResult parsed = zor::parseManifest(text);
    if (!parsed.error.empty()) return 1;
    if (url.empty() || url.back() != '/') url += '/';
    const zor::Manifest& m = parsed.manifest;
    if (what == "parts") {
        for (std::size_t n = 0; n < m.parts.size(); ++n)
            std::printf("url = \"%s%s\"\noutput = \"%s/part-%zu.zst\"\n", url.c_str(),
                        m.parts[n].file.c_str(), folder.string().c_str(), n + 1);
    } else {
        for (const zor::ManifestFile& f : m.files)
            std::printf("url = \"%s%s%s/%s\"\noutput = \"%s/%s\"\n", url.c_str(),
                        m.objectsPrefix.c_str(), f.sha256.substr(0, 2).c_str(), f.sha256.c_str(),
                        folder.string().c_str(), f.path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = args.empty() ? "" : args[0];
    if ((args.size() == 4 || args.size() == 5) &&
        (mode == "install" || mode == "update" || mode == "verify" || mode == "check")) {
        const fs::path game = args[3];
        if (mode == "update" && !fs::exists(game / ".zor" / "version")) {
            // An older release is installed there: the run goes file by file, never by parts.
            zor::ensureFolder(game / ".zor");
            zor::writeFileAtomic(game / ".zor" / "version", "older");
        }
        return runPatcher(args[1], args[2], game, mode != "check", mode == "verify",
                          args.size() == 5 ? args[4] : std::string());
    }
    if (args.size() == 6 && mode == "files") {
        const long count = std::atol(args[2].c_str());
        const long minBytes = std::atol(args[3].c_str());
        const long maxBytes = std::atol(args[4].c_str());
        if (count > 0 && minBytes >= 0 && maxBytes >= minBytes)
            return writeFiles(args[1], count, minBytes, maxBytes,
                              static_cast<unsigned>(std::atol(args[5].c_str())));
    }
    if (args.size() == 5 && mode == "curl-config" && (args[4] == "parts" || args[4] == "files"))
        return writeCurlConfig(args[1], args[2], args[3], args[4]);
    std::fprintf(
        stderr,
        "usage: zor-bench-patcher install|update|verify|check <content url> <pin> <game folder>\n"
        "                         [<release key>]\n"
        "       zor-bench-patcher files <folder> <count> <min bytes> <max bytes> <seed>\n"
        "       zor-bench-patcher curl-config <manifest.json> <content url> <folder> parts|files\n");
    return 2;
}
