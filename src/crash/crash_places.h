// Where the game's crash handler leaves its logs on this system, and how a log names the game.
// One backend per operating system (posix/: the game runs under Wine).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zor {

// The folders to look for "CT_TEMP_*" folders in, the launcher's own temporary folder first.
// A folder that cannot be worked out is left out.
std::vector<std::filesystem::path> crashLogFolders();

// Every spelling in which a log's "Main Module Path" line may name the program `exe`, as
// UTF-8 in the letter case of `exe`.
std::vector<std::string> crashLogExeNames(const std::filesystem::path& exe);

}  // namespace zor
