// File-system helpers every subsystem uses: the data folder, whole-file reading,
// crash-safe writing, text conversion and SHA-256. None of them throws on a
// file-system failure; each reports it by its result.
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

// Per-user data folder ("Zorvane/KL Launcher" under the user's application data), created
// private to the user if missing. Empty if the user's data root cannot be found.
std::filesystem::path dataFolder();

// Folder of the running executable, without a trailing separator.
std::filesystem::path moduleFolder();

// Everything before the last "/" or "\" of `path`; the whole text if there is none.
std::string folderOfPath(std::string_view path);

// True if the folder exists afterwards; an empty path gives false.
bool ensureFolder(const std::filesystem::path& path);

// Invalid input becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

// The one crossing between paths and UTF-8 texts (settings, manifests, logs, the window):
// bytes as they are on Linux, UTF-16 on Windows. Never the narrow path constructor or
// string(): on Windows those go through the ANSI code page.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path utf8ToPath(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool isValidUtf8(std::string_view text);

// Changes only the letters A to Z; every other byte (UTF-8 included) stays.
std::string asciiLower(std::string_view text);

// Russian text for a failed file operation: context + " (" + the system's error code + ")".
std::string describeFileError(std::string_view context, int code);

// Reads the whole file into `out`; on failure `out` is left untouched.
bool readWholeFile(const std::filesystem::path& path, std::string& out);

// Writes `bytes` to path + ".tmp", flushes it to disk and moves it over `path`:
// a reader sees the whole old content or the whole new content, never a torn file.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

std::string sha256Of(const void* data, std::size_t size);  // 32 raw bytes
std::string hexLower(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);  // hexLower(sha256Of(bytes))

// Hashes a file with one 1 MiB buffer, reporting each read to `progress`.
// On success `hexOut` holds the lowercase hex digest; on failure it is unchanged.
bool sha256OfFile(const std::filesystem::path& path, std::string& hexOut,
                  ByteProgress progress = {});

}  // namespace zor
