// Pieces of the Linux machine identity, open to tests that point them at their own files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace zor::platform {

// First line (without surrounding blanks) of the first of `files` that has a non-empty one.
std::string machineIdFromFiles(std::initializer_list<std::filesystem::path> files);

// Folds statvfs's f_fsid (up to 64 bits) into 32.
std::uint32_t foldFsid(std::uint64_t fsid);

}  // namespace zor::platform
