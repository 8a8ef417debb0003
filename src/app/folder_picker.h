// The folder picker of the desktop ("Папка для игры"). Modal: the caller's thread waits.
#pragma once

#include <filesystem>

namespace zor {

// The chosen folder, or empty when cancelled or when no picker is available.
std::filesystem::path pickFolder(const std::filesystem::path& start);

}  // namespace zor
