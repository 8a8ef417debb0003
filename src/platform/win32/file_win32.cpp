// Win32 file handles. Handles share reading and deletion with others, so a file being read
// or written can still be read, renamed or replaced by another handle, as on Linux.
#include "platform/file.h"

#include <windows.h>

namespace zor::platform {

namespace {

HANDLE handleOf(long long handle) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle)); }

// ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kChunk = 1u << 30;

}  // namespace

bool File::open(const std::filesystem::path& path, Mode mode) {
    // Closing first keeps a reopened File from leaking its earlier handle.
    close();
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
    case Mode::Read: break;
    case Mode::ReadSequential: flags |= FILE_FLAG_SEQUENTIAL_SCAN; break;
    // CREATE_ALWAYS truncates an existing file. The share mode leaves out FILE_SHARE_WRITE, so no
    // other handle may write while this one is open.
    case Mode::Create:
        access = GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        disposition = CREATE_ALWAYS;
        break;
    case Mode::Append:
        // Write rights without FILE_WRITE_DATA: every write goes to the end of the file.
        access = (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES;
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        disposition = OPEN_ALWAYS;
        break;
    // OPEN_ALWAYS creates a missing file and keeps the contents of an existing one.
    case Mode::Update:
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        disposition = OPEN_ALWAYS;
        break;
    }
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = static_cast<int>(GetLastError());
        return false;
    }
    // The handle is stored as a long long and turned back by handleOf; -1 marks a closed File.
    handle_ = static_cast<long long>(reinterpret_cast<INT_PTR>(h));
    error_ = 0;
    return true;
}

std::int64_t File::read(void* data, std::size_t size) {
    if (!isOpen()) {
        error_ = ERROR_INVALID_HANDLE;
        return -1;
    }
    DWORD got = 0;
    // A call reads at most kChunk bytes, so a caller may get fewer than it asked for; 0 means the
    // end of the file.
    if (!ReadFile(handleOf(handle_), data, static_cast<DWORD>(size < kChunk ? size : kChunk), &got,
                  nullptr)) {
        error_ = static_cast<int>(GetLastError());
        return -1;
    }
    return got;
}

namespace {

// Splits a 64-bit offset into two 32-bit halves: offset 0x100000010 gives Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// Writes every byte, at the file's position or, given one, at `offset`; false with `error`
// set when a call fails or writes nothing.
bool writeAll(HANDLE h, const void* data, std::size_t size, const std::uint64_t* offset,
              int& error) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // Without an offset, the OVERLAPPED is built but not passed, so each write follows the
        // handle's own position.
        OVERLAPPED o = at(offset ? *offset + done : 0);
        DWORD put = 0;
        if (!WriteFile(h, p + done, static_cast<DWORD>(size - done < kChunk ? size - done : kChunk),
                       &put, offset ? &o : nullptr)) {
            error = static_cast<int>(GetLastError());
            return false;
        }
        // A write that puts nothing would loop forever, so it counts as a full disk.
        if (put == 0) {
            error = ERROR_DISK_FULL;
            return false;
        }
        done += put;
    }
    return true;
}

}  // namespace

bool File::write(const void* data, std::size_t size) {
    if (!isOpen()) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    return writeAll(handleOf(handle_), data, size, nullptr, error_);
}

// Loops until `size` bytes are read, so a short result means only that the end of the file was
// reached.
std::int64_t File::readAt(std::uint64_t offset, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED o = at(offset + done);
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(size - done < kChunk ? size - done : kChunk);
        if (!ReadFile(handleOf(handle_), p + done, ask, &got, &o)) {
            // Reading at or past the end reports ERROR_HANDLE_EOF; the bytes already read are
            // returned.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            error_ = static_cast<int>(GetLastError());
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool File::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    if (!isOpen()) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    return writeAll(handleOf(handle_), data, size, &offset, error_);
}

// Returns -1 when the File is closed or the size query fails, and leaves error_ unchanged.
std::int64_t File::size() const {
    LARGE_INTEGER size{};
    if (!isOpen() || !GetFileSizeEx(handleOf(handle_), &size)) return -1;
    return size.QuadPart;
}

bool File::sync() {
    if (!isOpen()) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!FlushFileBuffers(handleOf(handle_))) {
        error_ = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

bool File::close() {
    // Closing a closed File succeeds and does nothing.
    if (handle_ < 0) return true;
    const BOOL closed = CloseHandle(handleOf(handle_));
    // The handle is dropped even when CloseHandle fails, so it is never closed twice.
    handle_ = -1;
    if (!closed) {
        error_ = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

// The calling thread's last Win32 error, read with GetLastError.
int lastErrorCode() { return static_cast<int>(GetLastError()); }

}  // namespace zor::platform
