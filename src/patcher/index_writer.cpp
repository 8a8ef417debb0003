#include "patcher/index_writer.h"

#include "storage/whole_file.h"

#include <algorithm>

namespace zor {

namespace {

constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

IndexWriter::IndexWriter(const std::filesystem::path& file, std::function<std::string()> snapshot,
                         std::chrono::milliseconds spacing)
    : file_(file), snapshot_(std::move(snapshot)), spacing_(spacing), thread_([this] { loop(); }) {}

IndexWriter::~IndexWriter() {
    {
        std::lock_guard guard(lock_);
        finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void IndexWriter::due() {
    {
        std::lock_guard guard(lock_);
        due_ = true;
    }
    wake_.notify_one();
}

void IndexWriter::loop() {
    std::unique_lock guard(lock_);
    auto next = std::chrono::steady_clock::now() + spacing_;
    for (;;) {
        wake_.wait(guard, [&] { return due_ || finished_; });
        wake_.wait_until(guard, next, [&] { return finished_; });
        if (finished_) return;
        due_ = false;
        // Not under lock_: the snapshot takes the index's own lock, which callers of due()
        // may be holding.
        guard.unlock();
        const bool written = writeFileAtomic(file_, snapshot_());
        // A snapshot that could not be written (the index held open by another program on
        // Windows, a full disk) is tried again, not left until more work makes one due.
        next = std::chrono::steady_clock::now() +
               (written ? spacing_ : std::max(spacing_, kRetryPause));
        guard.lock();
        if (!written) due_ = true;
    }
}

}  // namespace zor
