// What an interrupted part download leaves in the state folder's "dl", and whether finishing
// it costs fewer bytes than fetching the part's files one by one. Once the folder is up to
// date nothing in dl is of use any more.
#pragma once

#include "patcher/manifest.h"

#include <cstdint>
#include <filesystem>

namespace zor {

// The part file of part n (1-based): state folder + "/dl/part-" + n + ".part".
std::filesystem::path partFileOf(const std::filesystem::path& stateFolder, int n);

// Bytes of a part of `size` bytes already on disk that fetchPart would resume from: the
// range files a plan for this size names, or the part file alone when there is no plan.
// Nothing when the plan is for another size (a download of another release).
std::uint64_t partBytesOnDisk(const std::filesystem::path& partFile, std::uint64_t size);

// Deletes the part file, its range files and its plan.
void deletePartDownload(const std::filesystem::path& partFile);

// True when fetching the rest of `part` (`onDisk` bytes of it are there) costs fewer bytes
// than fetching its files: those are `rawSize` bytes at most, and no more than all files
// still to download (`filesBytes`). A complete part costs nothing; a part with nothing on
// disk is left to the rule that chooses between parts and files.
bool finishingPartIsCheaper(const ManifestPart& part, std::uint64_t onDisk,
                            std::uint64_t filesBytes);

// Deletes everything in the state folder's "dl".
void emptyDownloadFolder(const std::filesystem::path& stateFolder);

}  // namespace zor
