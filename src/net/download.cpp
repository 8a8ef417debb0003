// Http::download: one resource or byte range streamed into a file in 256 KiB blocks,
// resumable, with progress deltas and a cancel flag. Works over any Http backend.
#include <cstring>
#include <limits>
#include <memory>

#include "net/http.h"
#include "platform/file.h"
#include "storage/files.h"

namespace zor {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

std::string Http::download(std::string_view path, const std::filesystem::path& file,
                           std::uint64_t start,
                           const std::function<void(const std::uint64_t&)>& progress,
                           const std::atomic<bool>& cancel, std::uint64_t end,
                           platform::Sha256* fileHash) {
    std::string header;
    if (end != 0) {
        header = "Range: bytes=" + std::to_string(start) + "-" + std::to_string(end - 1) + "\r\n";
    } else if (start != 0) {
        header = "Range: bytes=" + std::to_string(start) + "-\r\n";
    }

    std::string error;
    platform::File out;
    std::unique_ptr<char[]> block;  // left unfilled: most files are far smaller than a block
    std::size_t filled = 0;
    bool began = false;
    // Bytes the range may still take beyond what is in the block or the file.
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    if (end != 0) room = end > start ? end - start : 0;

    auto report = [&](std::uint64_t delta) {
        if (progress) progress(delta);
    };
    auto flush = [&]() {
        if (filled == 0) return true;
        if (!out.write(block.get(), filled)) {
            error = describeFileError("ошибка записи на диск", out.lastError());
            return false;
        }
        if (fileHash) fileHash->update(block.get(), filled);
        report(filled);
        filled = 0;
        return true;
    };

    HttpReader reader;
    reader.cancel = &cancel;
    reader.begin = [&](int status) {
        if (status != 200 && status != 206) {
            error = "HTTP " + std::to_string(status);
            return false;
        }
        if (end != 0 && status == 200) {
            error = "сервер не отдаёт файл по частям (HTTP 200)";
            return false;
        }
        // Only now is the file touched: an error status never truncates a partial file.
        auto mode = status == 206 ? platform::File::Mode::Append : platform::File::Mode::Create;
        if (!out.open(file, mode)) {
            error = describeFileError("не удалось записать файл", out.lastError());
            return false;
        }
        began = true;
        if (status == 200) {  // the file starts over
            if (start != 0) report(0 - start);
            if (fileHash) *fileHash = platform::Sha256();
        }
        if (!block) block = std::make_unique_for_overwrite<char[]>(kBlock);
        if (cancel.load()) {
            error = "отменено";
            return false;
        }
        return true;
    };
    reader.write = [&](const char* data, std::size_t size) {
        if (size > room) {
            flush();
            if (error.empty()) error = "лишние данные от сервера";
            return false;
        }
        room -= size;
        while (size > 0) {
            if (filled == 0 && cancel.load()) {
                error = "отменено";
                return false;
            }
            std::size_t take = std::min(size, kBlock - filled);
            std::memcpy(block.get() + filled, data, take);
            filled += take;
            data += take;
            size -= take;
            if (filled == kBlock && !flush()) return false;
        }
        return true;
    };

    HttpReply reply = request("GET", path, {}, header, &reader);
    // What arrived before a broken connection is kept, so the next call can resume.
    if (began && error.empty() && !cancel.load()) flush();
    if (out.isOpen() && !out.close() && error.empty()) {
        error = describeFileError("ошибка записи на диск", out.lastError());
    }
    if (reply.status == 0 && error.empty()) {
        error = reply.error.empty() ? "ошибка загрузки" : reply.error;
    }
    return error;
}

}  // namespace zor
