// The launcher's own folders: the per-user data folder and the executable's folder.
#pragma once

#include <filesystem>

namespace zor {

// Per-user data folder ("Zorvane/KL Launcher" under the user's application data), created
// private to the user if missing. Empty if the user's data root cannot be found.
std::filesystem::path dataFolder();

// Folder of the running executable, without a trailing separator.
std::filesystem::path moduleFolder();

// True if the folder exists afterwards; an empty path gives false.
bool ensureFolder(const std::filesystem::path& path);

}  // namespace zor
