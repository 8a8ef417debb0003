/*
 * Computes SHA-256 through platform::Sha256, either over a buffer in one update or over a file
 * read sequentially in 1 MiB chunks, and renders digests as lowercase hex.
 */
#include "storage/digest.h"

#include "platform/file.h"
#include "platform/sha256.h"

#include <memory>

namespace zor {

namespace fs = std::filesystem;

std::string sha256Of(const void* data, std::size_t size) {
    platform::Sha256 hash;
    hash.update(data, size);
    platform::Digest d = hash.finish();
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string hexLower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Two output characters per byte, high nibble first, e.g. byte 0x3A gives "3a".
    std::string out(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0x0F];
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    return hexLower(sha256Of(bytes.data(), bytes.size()));
}

bool sha256OfFile(const fs::path& path, std::string& hexOut, ByteProgress progress) {
    platform::File file;
    if (!file.open(path, platform::File::Mode::ReadSequential)) return false;
    constexpr std::size_t kBuffer = 1 << 20;
    auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    platform::Sha256 hash;
    for (;;) {
        std::int64_t got = file.read(buffer.get(), kBuffer);
        // A read error abandons the hash and leaves hexOut untouched; a read of zero bytes means
        // end of file.
        if (got < 0) return false;
        if (got == 0) break;
        hash.update(buffer.get(), static_cast<std::size_t>(got));
        // Progress receives each chunk's byte count, not a running total.
        progress(static_cast<std::uint64_t>(got));
    }
    platform::Digest d = hash.finish();
    hexOut = hexLower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    return true;
}

}  // namespace zor
