// A plain file handle with explicit results and the operating system's error code,
// for the places that stream large files (hashing, downloads, extraction).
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
        Read,        // existing file, reading
        ReadSequential, // existing file, read once from start to end
        Create,      // create or truncate, writing
        Append,      // create if missing, writing at the end
        Update,      // existing file, reading and writing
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
    bool seek(std::uint64_t offset);
    bool truncate(std::uint64_t size);
    // Size of the open file, or -1.
    std::int64_t size() const;
    // Flushes the file's data to the disk.
    bool sync();
    // Closes the handle; false if the close reported a failure (data may not be written).
    bool close();

    // Error code of the last failed call (errno on Linux, GetLastError on Windows).
    int lastError() const { return error_; }

private:
    long long handle_ = -1;
    int error_ = 0;
};

// Moves `from` over `to`, replacing it, and makes the move durable.
// Returns 0 on success, else the operating system's error code.
int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` over `to`, replacing it even when `to` is read-only, without waiting for
// the disk (for many files in a row, where a flush per file would cost more than the work).
// Returns 0 on success, else the operating system's error code.
int moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file; a missing file counts as deleted.
bool removeFile(const std::filesystem::path& path);

// Error code of the calling thread's last failed system call.
int lastErrorCode();

}  // namespace zor::platform
