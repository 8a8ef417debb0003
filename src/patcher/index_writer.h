// Index snapshots while files arrive (downloaded or unpacked): written on a thread of their
// own from a copy kept up to date with the placed entries, so nobody placing files waits for
// the text to be built or flushed, and at most one per spacing, since each rewrites the
// whole index. The run writes the final index itself once the writer is gone.
#pragma once

#include "patcher/install_state.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zor {

class IndexWriter {
public:
    IndexWriter(const std::filesystem::path& file, const InstallIndex& start,
                std::chrono::milliseconds spacing);
    ~IndexWriter();
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;

    // An entry placed in the index; with `snapshot` a write of the index is due. A due
    // snapshot waits out the spacing and is then written even if nothing else is placed.
    void placed(const std::string& path, const IndexEntry& entry, bool snapshot);

private:
    void loop();

    const std::filesystem::path file_;
    InstallIndex copy_;  // only the writer thread touches it
    const std::chrono::milliseconds spacing_;
    std::mutex lock_;  // pending_, due_, finished_
    std::condition_variable wake_;
    std::vector<std::pair<std::string, IndexEntry>> pending_;
    bool due_ = false;
    bool finished_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zor
