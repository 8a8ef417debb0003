// The release description fetched from the content server (manifest.json), and the one
// rule that turns its "/"-separated paths into paths inside the game folder.
#pragma once

#include "storage/config.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zor {

struct ManifestFile {
    std::string path;  // relative to the game folder, "/" separators
    std::uint64_t size = 0;
    std::string sha256;         // 64 lowercase hex digits; also the object's name in the store
    bool presenceOnly = false;  // only has to exist; never verified or replaced
};

struct ManifestPart {
    std::string file;  // below the content base path
    std::string sha256;
    std::uint64_t size = 0;
    std::uint64_t rawSize = 0;  // bytes it unpacks to
};

struct Manifest {
    std::string version;
    std::string objectsPrefix = "objects/";
    std::string launchExe = kDefaultGameExe;
    std::string launchArgs = "/token {token}";
    std::uint64_t totalSize = 0;
    std::vector<ManifestFile> files;
    std::string packsBase;
    std::vector<ManifestPart> parts;  // empty without packs or when they were refused
};

struct ManifestResult {
    Manifest manifest;
    std::string error;  // empty on success
};

// Never throws: a body that cannot be used gives one of the two Russian texts.
ManifestResult parseManifest(std::string_view body);

// The native path of a manifest or part path below the game folder; "/" and "\" both
// separate folders.
std::filesystem::path gameFilePath(const std::filesystem::path& gameFolder, std::string_view path);

// True for 64 lowercase hexadecimal digits.
bool isDigestText(std::string_view text);

}  // namespace zor
