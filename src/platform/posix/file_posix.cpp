// POSIX file handles.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zor::platform {

namespace {

// Handles are kept as long long; here they carry a descriptor, -1 when closed.
int fdOf(long long handle) { return static_cast<int>(handle); }

}  // namespace

bool File::open(const std::filesystem::path& path, Mode mode) {
    // Reopening first releases any descriptor this object already holds.
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
    case Mode::ReadSequential: flags |= O_RDONLY; break;
    case Mode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    // Update keeps the existing content and creates the file when it is missing.
    case Mode::Update: flags |= O_RDWR | O_CREAT; break;
    }
    // 0644 matters only when the call creates the file, and the process umask still narrows it.
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    // Only a read-ahead hint; open succeeds whatever it returns.
    if (mode == Mode::ReadSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    handle_ = fd;
    error_ = 0;
    return true;
}

std::int64_t File::read(void* data, std::size_t size) {
    for (;;) {
        // One call: it may return fewer bytes than asked, and 0 at end of file; only an
        // interrupted call is retried.
        ssize_t got = ::read(fdOf(handle_), data, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error_ = errno;
        return -1;
    }
}

namespace {

// Writes every byte through `put(bytes, count, done)`, one system call a turn; false with
// `error` set when one fails or writes nothing.
template <typename Put>
bool writeAll(const void* data, std::size_t size, int& error, Put put) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t wrote = put(p + done, size - done, done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        // A write of zero bytes would loop forever, so it is reported as a full disk.
        if (wrote == 0) {
            error = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

bool File::write(const void* data, std::size_t size) {
    return writeAll(data, size, error_, [&](const char* p, std::size_t n, std::size_t) {
        // Plain write ignores `done`: the descriptor's own position, or O_APPEND, moves on by each
        // chunk.
        return ::write(fdOf(handle_), p, n);
    });
}

std::int64_t File::readAt(std::uint64_t offset, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    // Loops so the count is short only at end of file; e.g. 10 bytes asked at offset 95 of a
    // 100-byte file give 5.
    while (done < size) {
        ssize_t got =
            ::pread(fdOf(handle_), p + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool File::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    return writeAll(data, size, error_, [&](const char* p, std::size_t n, std::size_t done) {
        return ::pwrite(fdOf(handle_), p, n, static_cast<off_t>(offset + done));
    });
}

std::int64_t File::size() const {
    struct stat st {};
    // A failing fstat returns -1 without setting error_.
    if (::fstat(fdOf(handle_), &st) != 0) return -1;
    return st.st_size;
}

bool File::sync() {
    if (::fsync(fdOf(handle_)) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool File::close() {
    if (handle_ < 0) return true;
    int rc = ::close(fdOf(handle_));
    handle_ = -1;
    // The handle is dropped before the check, so a close is never retried; an interrupted close
    // counts as success.
    if (rc != 0 && errno != EINTR) {
        error_ = errno;
        return false;
    }
    return true;
}

// Reports errno, so it must be read right after the failing call, on the same thread.
int lastErrorCode() { return errno; }

}  // namespace zor::platform
