#include "patcher/index_writer.h"

#include "storage/files.h"

namespace zor {

IndexWriter::IndexWriter(const std::filesystem::path& file, const InstallIndex& start,
                         std::chrono::milliseconds spacing)
    : file_(file), copy_(start), spacing_(spacing), thread_([this] { loop(); }) {}

IndexWriter::~IndexWriter() {
    {
        std::lock_guard guard(lock_);
        finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void IndexWriter::placed(const std::string& path, const IndexEntry& entry, bool snapshot) {
    {
        std::lock_guard guard(lock_);
        pending_.emplace_back(path, entry);
        due_ = due_ || snapshot;
    }
    if (snapshot) wake_.notify_one();
}

void IndexWriter::loop() {
    std::unique_lock guard(lock_);
    auto next = std::chrono::steady_clock::now() + spacing_;
    for (;;) {
        wake_.wait(guard, [&] { return due_ || finished_; });
        wake_.wait_until(guard, next, [&] { return finished_; });
        if (finished_) return;
        std::vector<std::pair<std::string, IndexEntry>> changes;
        changes.swap(pending_);
        due_ = false;
        guard.unlock();
        for (auto& [path, entry] : changes) copy_[path] = std::move(entry);
        writeFileAtomic(file_, indexText(copy_));
        next = std::chrono::steady_clock::now() + spacing_;
        guard.lock();
    }
}

}  // namespace zor
