// The stored session: the token protected for the current user in "session.bin" of the
// data folder, so the next start is signed in without a password.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

// Length of every session token the server issues.
inline constexpr std::size_t kSessionTokenSize = 43;

std::filesystem::path sessionFilePath();

// Protection for the current user (the key lives in the data folder on Linux).
// Empty on failure.
std::string protectBytes(std::string_view bytes);
// True when `blob` opens for this user; `out` then holds the plaintext.
bool unprotectBytes(std::string_view blob, std::string& out);

}  // namespace zor
