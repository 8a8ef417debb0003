// Streaming extraction of a packed part into the game folder: every file goes to a
// temporary name beside its target, is hashed while it is written, and is moved over the
// target only when its digest matches. Errors come back as one Russian sentence.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zor {

// One entry of a packed part as handed to callbacks.
struct PackedFile {
    std::string path;  // UTF-8, exactly as stored ("/" or "\" separators)
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
};

// Entry path -> absolute target path; an empty result rejects the entry.
using TargetForPath = std::function<std::filesystem::path(const std::string& path)>;
// Called on the extracting thread once a file has been moved into place.
using OnFilePlaced =
    std::function<void(const PackedFile& file, const std::filesystem::path& target)>;

// Temporary name of a target while its content is written: target + ".zorpart".
inline constexpr std::string_view kPartTempSuffix = ".zorpart";

// Unpacks `partFile`. `cancel` is only read: before the first entry and after each placed
// file (a file being written is always finished). `written` is only added to, once per
// chunk of at most 1 MiB written. Returns an empty text on success, else the error.
// Files placed before a failure stay; a failing entry leaves no temporary file.
// Callbacks run on the calling thread; one helper thread of the call does the writing.
std::string extractPart(const std::filesystem::path& partFile, const TargetForPath& targetForPath,
                        const OnFilePlaced& onFilePlaced, const std::atomic<bool>& cancel,
                        std::atomic<std::uint64_t>& written);

// True if the UTF-8 path may be written below the game folder: not empty, not starting with
// "/" or "\", no ":", and no empty or ".." piece between "/" and "\" separators.
bool isSafePartPath(std::string_view path);

}  // namespace zor
