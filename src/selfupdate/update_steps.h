// The steps of a self-update that need no network, apart so they can be checked alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

inline constexpr const char* kBadDescriptionText = "повреждённое описание обновления";
inline constexpr const char* kDamagedUpdateText = "файл обновления повреждён";
inline constexpr const char* kCannotReplaceText = "не удалось заменить лоадер";

struct UpdateDescription {
    std::string version;
    std::string sha256;      // expected lowercase hex digest of the executable
    std::string file;        // name under "/launcher/"
    std::uint64_t size = 0;  // for the progress bar only
};

// Reads the description JSON. False if it is not JSON, a required key is missing or a key
// has the wrong type.
bool parseUpdateDescription(std::string_view body, UpdateDescription& out);

// The checks made before anything is downloaded: a digest of 64 characters and a file
// name that cannot leave the launcher folder on the server.
bool isSafeUpdateDescription(const UpdateDescription& description);

// Makes `newExe` executable, moves `exe` to `oldExe` and `newExe` to `exe`. When the second
// move fails the old executable is moved back. Returns "" or the Russian error.
std::string swapLauncher(const std::filesystem::path& exe, const std::filesystem::path& newExe,
                         const std::filesystem::path& oldExe);

}  // namespace zor
