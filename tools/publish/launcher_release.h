// Publishing a launcher build for self-update: the executable is copied into the content
// tree under launcher/, then the description naming it is written next to it.
#pragma once

#include "publish/signed_file.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace zor::publish {

struct LauncherOptions {
    std::filesystem::path executable;  // the new launcher build
    std::filesystem::path outFolder;   // root of the content tree
    std::string version;               // dotted numbers, e.g. 1.1.7
    bool windows = false;              // launcher/latest.json even for a file without "MZ"
    std::string fileName;              // name under launcher/; empty: ZorLauncher-<version>[.exe]
    Signer sign;                       // when set, the description's signature is written beside it
};

struct LauncherDescription {
    std::filesystem::path descriptionFile;
    std::string file;
    std::string sha256;
    std::uint64_t size = 0;
};

// Returns an empty text on success and fills `written`; else the error.
std::string publishLauncher(const LauncherOptions& options, LauncherDescription& written);

}  // namespace zor::publish
