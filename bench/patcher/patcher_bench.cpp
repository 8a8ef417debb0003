// Times the patcher's operations for bench/patcher/run.sh: one operation per call, with
// its wall time and the process's peak resident memory on one line.
//
//   patcher_bench install <content url> <pin> <game folder>   install run (parts or files)
//   patcher_bench verify  <content url> <pin> <game folder>   full verification, no download
//   patcher_bench quick   <folder> <file count>               quick check of an indexed folder
#include "patcher/folder_check.h"
#include "patcher/install_state.h"
#include "patcher/patcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int runPatcher(const char* url, const char* pin, const char* folder, bool install, bool fullCheck) {
    zor::Patcher patcher;
    double start = now();
    patcher.start(folder, url, pin, install, fullCheck);
    patcher.wait();
    double took = now() - start;
    std::string error = patcher.texts().errorText;
    std::printf("seconds=%.3f peak_kib=%ld bytes=%llu checked=%llu error=%s\n", took, peakKiB(),
                static_cast<unsigned long long>(patcher.bytesDownloaded.load()),
                static_cast<unsigned long long>(patcher.bytesChecked.load()), error.c_str());
    return error.empty() ? 0 : 1;
}

// Makes `count` small files with an index that vouches for all of them, then times what a
// quick check does once the manifest is in hand: reading the index and comparing.
int quickCheck(const fs::path& folder, int count) {
    zor::Manifest manifest;
    zor::InstallIndex index;
    const std::string digest(64, 'a');
    for (int i = 0; i < count; ++i) {
        std::string path = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
        fs::path file = zor::gameFilePath(folder, path);
        if (!fs::exists(file)) {
            fs::create_directories(file.parent_path());
            std::FILE* f = std::fopen(file.c_str(), "wb");
            if (!f) return 2;
            std::fputs("x", f);
            std::fclose(f);
        }
        manifest.files.push_back({path, 1, digest, false});
        zor::IndexEntry entry;
        zor::fileStat(file, entry.size, entry.writeTime);
        entry.sha256 = digest;
        index[path] = entry;
    }
    const fs::path indexFile = folder / "index.json";
    zor::writeIndex(indexFile, index);
    double start = now();
    zor::InstallIndex read = zor::readIndex(indexFile);
    double readDone = now();
    zor::FolderCheck check = zor::compareFolder(folder, manifest, read);
    double done = now();
    std::printf("seconds=%.3f read_index=%.3f compare=%.3f to_hash=%zu to_download=%zu peak_kib=%ld\n",
                done - start, readDone - start, done - readDone, check.hash.size(),
                check.download.size(), peakKiB());
    return check.hash.empty() && check.download.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "install" && argc == 5) return runPatcher(argv[2], argv[3], argv[4], true, false);
    if (mode == "verify" && argc == 5) return runPatcher(argv[2], argv[3], argv[4], false, true);
    if (mode == "quick" && argc == 4) return quickCheck(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: patcher_bench install|verify <url> <pin> <folder> | quick <folder> <count>\n");
    return 2;
}
