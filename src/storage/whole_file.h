// Whole files: read at once, written crash-safe, and the Russian text of a failure. None of
// them throws on a file-system failure; each reports it by its result.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

// Russian text for a failed file operation: context + " (" + the system's error code + ")".
std::string describeFileError(std::string_view context, int code);

// Reads the whole file into `out`; on failure `out` is left untouched.
bool readWholeFile(const std::filesystem::path& path, std::string& out);

// Writes `bytes` to path + ".tmp", flushes it to disk and moves it over `path`:
// a reader sees the whole old content or the whole new content, never a torn file.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zor
