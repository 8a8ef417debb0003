// Http::download: one resource or byte range streamed into a file in 256 KiB blocks,
// resumable, with progress deltas and a cancel flag. Works over any Http backend.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "net/http.h"
#include "net/transport_texts.h"
#include "platform/file.h"
#include "storage/whole_file.h"

namespace zor {

std::string rangeHeader(std::uint64_t start, std::uint64_t end) {
    if (end != 0) {
        return "Range: bytes=" + std::to_string(start) + "-" + std::to_string(end - 1) + "\r\n";
    }
    if (start != 0) return "Range: bytes=" + std::to_string(start) + "-\r\n";
    return {};
}

namespace {

using namespace transport;

constexpr std::size_t kBlock = 256 * 1024;

// The receiving end of one download: it judges the status, opens the file only once the
// status is usable, and writes the body in whole blocks. The first error text it records
// is the download's result.
class FileSink {
public:
    FileSink(const std::filesystem::path& file, std::uint64_t start, std::uint64_t end,
             const std::function<void(const std::uint64_t&)>& progress,
             const std::atomic<bool>& cancel, platform::Sha256* fileHash)
        : file_(file),
          start_(start),
          end_(end),
          progress_(progress),
          cancel_(cancel),
          fileHash_(fileHash) {
        if (end != 0) room_ = end > start ? end - start : 0;
    }

    bool begin(int status) {
        if (!acceptStatus(status) || !openFile(status)) return false;
        if (cancel_.load()) return fail(kCancelledText);
        return true;
    }

    bool write(const char* data, std::size_t size) {
        if (size > room_) {
            flush();
            if (error_.empty()) error_ = "лишние данные от сервера";
            return false;
        }
        room_ -= size;
        while (size > 0) {
            if (filled_ == 0 && cancel_.load()) return fail(kCancelledText);
            std::size_t take = std::min(size, kBlock - filled_);
            std::memcpy(block_.get() + filled_, data, take);
            filled_ += take;
            data += take;
            size -= take;
            if (filled_ == kBlock && !flush()) return false;
        }
        return true;
    }

    // After the request: keeps what arrived, closes the file and gives the result.
    std::string finish(const HttpReply& reply) {
        // What arrived before a broken connection is kept, so the next call can resume.
        if (began_ && error_.empty() && !cancel_.load()) flush();
        if (out_.isOpen() && !out_.close() && error_.empty()) {
            error_ = describeFileError("ошибка записи на диск", out_.lastError());
        }
        if (reply.status == 0 && error_.empty()) {
            error_ = reply.error.empty() ? kDownloadFailedText : reply.error;
        }
        return error_;
    }

private:
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    bool acceptStatus(int status) {
        if (status != 200 && status != 206) return fail("HTTP " + std::to_string(status));
        if (end_ != 0 && status == 200) return fail("сервер не отдаёт файл по частям (HTTP 200)");
        return true;
    }

    // Only now is the file touched: an error status never truncates a partial file.
    // A 206 continues the file; a 200 starts it over.
    bool openFile(int status) {
        auto mode = status == 206 ? platform::File::Mode::Append : platform::File::Mode::Create;
        if (!out_.open(file_, mode)) {
            return fail(describeFileError("не удалось записать файл", out_.lastError()));
        }
        began_ = true;
        if (status == 200) {
            if (start_ != 0) report(0 - start_);
            if (fileHash_) *fileHash_ = platform::Sha256();
        }
        // Left unfilled: most files are far smaller than a block.
        if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlock);
        return true;
    }

    bool flush() {
        if (filled_ == 0) return true;
        if (!out_.write(block_.get(), filled_)) {
            return fail(describeFileError("ошибка записи на диск", out_.lastError()));
        }
        if (fileHash_) fileHash_->update(block_.get(), filled_);
        report(filled_);
        filled_ = 0;
        return true;
    }

    void report(std::uint64_t delta) {
        if (progress_) progress_(delta);
    }

    const std::filesystem::path& file_;
    const std::uint64_t start_;
    const std::uint64_t end_;
    const std::function<void(const std::uint64_t&)>& progress_;
    const std::atomic<bool>& cancel_;
    platform::Sha256* fileHash_;

    platform::File out_;
    std::unique_ptr<char[]> block_;
    std::size_t filled_ = 0;
    bool began_ = false;
    // Bytes the range may still take beyond what is in the block or the file.
    std::uint64_t room_ = std::numeric_limits<std::uint64_t>::max();
    std::string error_;
};

}  // namespace

std::string Http::download(std::string_view path, const std::filesystem::path& file,
                           std::uint64_t start,
                           const std::function<void(const std::uint64_t&)>& progress,
                           const std::atomic<bool>& cancel, std::uint64_t end,
                           platform::Sha256* fileHash) {
    FileSink sink(file, start, end, progress, cancel, fileHash);
    HttpReader reader;
    reader.cancel = &cancel;
    reader.cancelAfterStatus = true;
    reader.begin = [&sink](int status) { return sink.begin(status); };
    reader.write = [&sink](const char* data, std::size_t size) { return sink.write(data, size); };
    HttpReply reply = request("GET", path, {}, rangeHeader(start, end), &reader);
    return sink.finish(reply);
}

}  // namespace zor
