// SHA-256 of bytes and of files, as raw bytes or lowercase hex, with optional progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

// Optional progress sink: a plain function and its context; a null function means none.
struct ByteProgress {
    void (*fn)(void* ctx, std::uint64_t bytes) = nullptr;
    void* ctx = nullptr;

    void operator()(std::uint64_t bytes) const {
        if (fn) fn(ctx, bytes);
    }
    explicit operator bool() const { return fn != nullptr; }
};

std::string sha256Of(const void* data, std::size_t size);  // 32 raw bytes
std::string hexLower(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);  // hexLower(sha256Of(bytes))

// Hashes a file with one 1 MiB buffer, reporting each read to `progress`.
// On success `hexOut` holds the lowercase hex digest; on failure it is unchanged.
bool sha256OfFile(const std::filesystem::path& path, std::string& hexOut,
                  ByteProgress progress = {});

}  // namespace zor
