/*
 * Builds a LauncherConfig in layers: the struct's defaults, then launcher.json beside the
 * executable, then settings.json, then a derived game folder if none was set. Both files are read
 * with readWholeFile and parsed with nlohmann::json, and a parse or type error only ends that
 * file's contribution. saveSetting rewrites settings.json as a whole through writeFileAtomic,
 * merging one string key into whatever object the file already holds. saveGameFolder and
 * saveLastLogin are its two callers here.
 */
#include "storage/config.h"

#include "platform/system.h"
#include "storage/data_folder.h"
#include "storage/text.h"
#include "storage/whole_file.h"

#include <nlohmann/json.hpp>

namespace zor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

#ifndef ZOR_RELEASE_KEY
#define ZOR_RELEASE_KEY ""
#endif

fs::path fallbackGameFolder() { return platform::gamesFolder() / "zorHollowpeak"; }

}  // namespace

// Built once, on the first call, from the ZOR_RELEASE_KEY macro given to the build.
const std::string& builtInReleaseKey() {
    static const std::string key = ZOR_RELEASE_KEY;
    return key;
}

fs::path defaultGameFolder(const fs::path& moduleDir) {
    const std::string module = pathToUtf8(moduleDir);
    std::size_t cut = module.find_last_of("\\/");
    // A separator in the first three characters is a drive or file-system root.
    if (cut == std::string::npos || cut <= 2) return fallbackGameFolder();
    // Only a final folder named Loader in any ASCII case counts, e.g. D:\Zor\LOADER gives D:\Zor;
    // any other last name falls back.
    if (asciiLower(std::string_view(module).substr(cut + 1)) != "loader")
        return fallbackGameFolder();
    return utf8ToPath(module.substr(0, cut));
}

fs::path defaultGameFolder() { return defaultGameFolder(moduleFolder()); }

fs::path settingsPath() { return dataFolder() / "settings.json"; }

LauncherConfig loadConfig(const fs::path& moduleDir, const fs::path& settingsFile) {
    LauncherConfig config;
    std::string text;
    if (readWholeFile(moduleDir / "launcher.json", text)) {
        // A bad value stops here; whatever was taken before it stays.
        try {
            json doc = json::parse(text);
            if (doc.is_object()) {
                config.api = doc.value("api", config.api);
                config.cdn = doc.value("cdn", config.cdn);
                config.pin = doc.value("pin", config.pin);
                // Another server's key replaces the built-in one; an empty text keeps it.
                std::string key = doc.value("release_key", std::string());
                if (!key.empty()) config.releaseKey = std::move(key);
            }
        } catch (const std::exception&) {
        }
    }
    text.clear();
    // settings.json is read whatever happened to launcher.json; a game_dir that is not a string
    // throws, which also skips last_login.
    if (readWholeFile(settingsFile, text)) {
        try {
            json doc = json::parse(text);
            if (doc.is_object()) {
                if (doc.contains("game_dir"))
                    config.gameDir = utf8ToPath(doc.at("game_dir").get<std::string>());
                config.lastLogin = doc.value("last_login", std::string());
            }
        } catch (const std::exception&) {
        }
    }
    // An absent or empty game_dir gets the derived folder, and both of its branches give a
    // non-empty path.
    if (config.gameDir.empty()) config.gameDir = defaultGameFolder(moduleDir);
    return config;
}

LauncherConfig loadConfig() { return loadConfig(moduleFolder(), settingsPath()); }

void saveSetting(const fs::path& settingsFile, std::string_view key, std::string_view value) {
    json doc = json::object();
    std::string text;
    if (readWholeFile(settingsFile, text)) {
        try {
            json parsed = json::parse(text);
            // Anything but an object is treated like a corrupt file and replaced.
            if (parsed.is_object()) doc = std::move(parsed);
        } catch (const std::exception&) {
        }
    }
    // The value is always stored as a JSON string, replacing any earlier value of that key
    // whatever its type.
    doc[std::string(key)] = std::string(value);
    // Invalid UTF-8 from a path is written as U+FFFD rather than throwing.
    writeFileAtomic(settingsFile, doc.dump(2, ' ', false, json::error_handler_t::replace));
}

void saveSetting(std::string_view key, std::string_view value) {
    saveSetting(settingsPath(), key, value);
}

void saveGameFolder(const fs::path& folder) { saveSetting("game_dir", pathToUtf8(folder)); }

void saveLastLogin(std::string_view name) {
    // An empty name leaves the stored last_login as it was.
    if (!name.empty()) saveSetting("last_login", name);
}

}  // namespace zor
