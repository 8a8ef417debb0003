// A plain file handle with explicit results and the operating system's error code,
// for the places that stream large files (hashing, downloads, extraction). Operations on
// whole files by their path (moves, deletion, size and time) are in platform/file_meta.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zor::platform {

class File {
public:
    enum class Mode {
        Read,            // existing file, reading
        ReadSequential,  // existing file, read once from start to end
        Create,          // create or truncate, writing
        Append,          // create if missing, writing at the end
        Update,          // create if missing, reading and writing anywhere, never truncated
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(const std::filesystem::path& path, Mode mode);
    bool isOpen() const { return handle_ >= 0; }

    // Reads up to `size` bytes; returns the count (0 at the end) or -1 on failure.
    std::int64_t read(void* data, std::size_t size);
    // Writes all bytes; false if any could not be written.
    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // At a position (threads may share the handle): readAt gives the count read (less only
    // at the end) or -1; writeAt writes all or fails. The position read() and write() use is
    // not kept (Windows moves it), so a handle takes one kind of call or the other.
    std::int64_t readAt(std::uint64_t offset, void* data, std::size_t size);
    bool writeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Size of the open file, or -1.
    std::int64_t size() const;
    // Flushes the file's data to the disk.
    bool sync();
    // Closes the handle; false if the close reported a failure (data may not be written).
    bool close();

    // The system's own error code of the last failed call.
    int lastError() const { return error_; }

private:
    long long handle_ = -1;
    int error_ = 0;
};

// Error code of the calling thread's last failed system call.
int lastErrorCode();

}  // namespace zor::platform
