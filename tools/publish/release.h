// Publishing a game release as static files for the content server:
//   manifest.json                  the release description (written last)
//   objects/ab/abcd...             every file under its SHA-256 (the single-file store)
//   objects/ab/abcd....zst         its compressed form, chunked when big (chunk/chunk_table.h)
//   packs/<base>/part-<n>.zst      packed parts for first installations
// The output is the same bytes for the same input and options.
#pragma once

#include "publish/signed_file.h"
#include "storage/config.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zor::publish {

// Default zstd level: strong enough for a release, fast enough for a few GB.
inline constexpr int kDefaultLevel = 12;

struct ReleaseOptions {
    std::filesystem::path gameFolder;
    std::filesystem::path outFolder;
    std::string version;
    std::string launchExe = kDefaultGameExe;
    std::string launchArgs = "/token {token}";
    // Manifest paths of files (or folders, for everything below them) that only have to exist.
    std::vector<std::string> presenceOnly;
    int parts = 1;  // 0: no packed parts, the launcher installs file by file
    int level = kDefaultLevel;
    int threads = 2;  // compressing threads; the output does not depend on it
    Signer sign;      // when set, manifest.json.sig is written beside manifest.json
};

// Progress lines for a person watching ("упаковка части 1 из 2: 40%").
using ProgressLine = std::function<void(const std::string& line)>;

// Writes the release; returns an empty text on success, else what went wrong (in Russian,
// every refused path listed). Nothing is half-written: manifest.json appears only at the end.
std::string publishRelease(const ReleaseOptions& options, const ProgressLine& progress = {});

// The paths the launcher would refuse or mangle, as published file names.
// Empty when `path` (relative, "/" separated) can be published.
std::string pathProblem(const std::string& path);

}  // namespace zor::publish
