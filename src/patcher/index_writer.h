// Index snapshots while files arrive (downloaded or unpacked): built and written on a thread
// of their own, so nobody placing files waits for the flush, and at most one per spacing,
// since each rewrites the whole index. The run writes the final index itself once the
// writer is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zor {

class IndexWriter {
public:
    // `snapshot` gives the index text; it is called on the writer's thread, so it takes
    // whatever lock guards the index.
    IndexWriter(const std::filesystem::path& file, std::function<std::string()> snapshot,
                std::chrono::milliseconds spacing);
    ~IndexWriter();
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;

    // A snapshot is due: it waits out the spacing and is then written, with whatever the
    // index holds by then, even if nothing else is placed.
    void due();

private:
    void loop();

    const std::filesystem::path file_;
    const std::function<std::string()> snapshot_;
    const std::chrono::milliseconds spacing_;
    std::mutex lock_;  // due_, finished_
    std::condition_variable wake_;
    bool due_ = false;
    bool finished_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zor
