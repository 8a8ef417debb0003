// Byte layout of a packed part (the decompressed stream): "ZORP", uint32 version 1, entries,
// and a zero uint16 as terminator. Entry: uint16 name length, name, uint64 size, 32-byte
// SHA-256, content. Little-endian throughout. The launcher only reads parts; the encoders
// here serve the release publisher and the tests, so both sides share one definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zor::part_format {

inline constexpr char kMagic[4] = {'Z', 'O', 'R', 'P'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kDigestSize = 32;
inline constexpr std::size_t kMaxNameLength = 0xFFFF;
// The launcher refuses frames whose window needs more than 2^27 bytes (128 MiB).
inline constexpr int kMaxWindowLog = 27;

inline void putLe(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint64_t getLe(const unsigned char* bytes, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// "ZORP" and the version.
inline std::string header(std::uint32_t version = kVersion) {
    std::string out(kMagic, sizeof kMagic);
    putLe(out, version, 4);
    return out;
}

// Everything of an entry before its content; `rawDigest` is the 32-byte SHA-256.
// The name must be 1..65535 bytes long (the caller checks).
inline std::string entryHeader(std::string_view name, std::uint64_t size,
                               std::string_view rawDigest) {
    std::string out;
    putLe(out, name.size(), 2);
    out += name;
    putLe(out, size, 8);
    out += rawDigest;
    return out;
}

inline std::string terminator() { return std::string(2, '\0'); }

}  // namespace zor::part_format
