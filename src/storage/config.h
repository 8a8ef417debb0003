// The launcher's configuration: built-in defaults, launcher.json beside the executable
// (server addresses and key pin) and settings.json in the data folder (the user's choices).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

// Reserved name: an unconfigured launcher never reaches anybody's server.
inline constexpr const char* kDefaultServerHost = "kl.zorvane.example";
inline constexpr const char* kDefaultApiBase = "https://kl.zorvane.example:8443/api/v1";
inline constexpr const char* kDefaultCdnBase = "https://kl.zorvane.example:8443/cdn";
inline constexpr const char* kDefaultPin =
    "5e0b7a3c91d24f68a0c3e1b95d7f24c8a6e13b0f9d52c47e81a6f3d09b2c5e74";
// The game's program in its folder, where the manifest names no other.
inline constexpr const char* kDefaultGameExe = "Hollowpeak.exe";

// The public key releases must be signed with, chosen when the launcher is built (base64
// of its DER form); empty when the build trusts none.
const std::string& builtInReleaseKey();

struct LauncherConfig {
    std::string api = kDefaultApiBase;
    std::string cdn = kDefaultCdnBase;
    std::string pin = kDefaultPin;
    // Empty: manifests and launcher descriptions are taken without a signature.
    std::string releaseKey = builtInReleaseKey();
    std::filesystem::path gameDir;
    std::string lastLogin;
};

// Never fails: unreadable or malformed files leave the defaults in place.
LauncherConfig loadConfig();
// The same, with the folders given (tests, and callers that know them already).
LauncherConfig loadConfig(const std::filesystem::path& moduleDir,
                          const std::filesystem::path& settingsFile);

// The game folder when the user has chosen none: the parent of a "Loader" folder holding
// the launcher, else "zorHollowpeak" in the system's folder for games.
std::filesystem::path defaultGameFolder();
std::filesystem::path defaultGameFolder(const std::filesystem::path& moduleDir);

std::filesystem::path settingsPath();

// Sets one string key of settings.json, keeping every other key.
void saveSetting(std::string_view key, std::string_view value);
void saveSetting(const std::filesystem::path& settingsFile, std::string_view key,
                 std::string_view value);
void saveGameFolder(const std::filesystem::path& folder);
void saveLastLogin(std::string_view name);

}  // namespace zor
