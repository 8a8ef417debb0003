// Protection of small secrets (the session token) for the current user account only.
// Windows binds them to the user with the system's data protection; Linux encrypts them
// with AES-256-GCM under a random key kept in a file only the user can read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zor::platform {

// `keyFolder` is a folder private to the user where a backend may keep its key; the key is
// made there on first use. Returns the protected blob, empty on failure.
std::string protectForUser(std::string_view bytes, const std::filesystem::path& keyFolder);

// True when `blob` was protected for this user (and is intact); `out` then holds the bytes.
// Never creates a key.
bool unprotectForUser(std::string_view blob, std::string& out,
                      const std::filesystem::path& keyFolder);

// Creates `path` empty (or truncates it) so that only its owner may read or write it; a file
// written over it afterwards keeps that.
bool createOwnerOnlyFile(const std::filesystem::path& path);

// Overwrites memory with zeros in a way the compiler may not leave out.
void wipeMemory(void* data, std::size_t size);

}  // namespace zor::platform
