// Operating-system facts the portable core asks for: well-known folders and files, free space.
// One backend file per operating system defines these (posix/system_posix.cpp today).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zor::platform {

// Root of per-user application data ($XDG_DATA_HOME or ~/.local/share on Linux,
// Roaming AppData on Windows). Empty when it cannot be found.
std::filesystem::path userDataRoot();

// The user's home folder; empty when unknown.
std::filesystem::path homeFolder();

// Full path the running executable was started from, as it was at the start: a file renamed
// since (the swap of a self-update) does not change it.
std::filesystem::path executablePath();

// Where games are installed when the user has chosen no folder: C:\Games on Windows,
// ~/Games on Linux.
std::filesystem::path gamesFolder();

// The interface's faces with Cyrillic letters: Segoe UI on Windows, DejaVu Sans on Linux.
// A file may be missing; the caller then falls back on another face.
struct FontFiles {
    std::filesystem::path regular;
    std::filesystem::path bold;
};
FontFiles fontFiles();

// The temporary folder, always ending in a separator.
std::filesystem::path tempFolder();

// Bytes available to this user on the volume holding `path`, or nothing when it cannot be read.
std::optional<std::uint64_t> freeSpace(const std::filesystem::path& path);

// Creates the folder and its missing parents; private folders are readable by the user only.
// True when the folder exists afterwards.
bool createFolders(const std::filesystem::path& path, bool privateToUser = false);

}  // namespace zor::platform
