// Texts between UTF-8, UTF-16 and paths, and the byte-wise rules on them (ASCII case, folder
// of a path text). Invalid input never throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

// Everything before the last "/" or "\" of `path`; the whole text if there is none.
std::string folderOfPath(std::string_view path);

// Invalid input becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

// The one crossing between paths and UTF-8 texts (settings, manifests, logs, the window):
// bytes as they are on Linux, UTF-16 on Windows. Never the narrow path constructor or
// string(): on Windows those go through the ANSI code page.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path utf8ToPath(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool isValidUtf8(std::string_view text);

// Changes only the letters A to Z; every other byte (UTF-8 included) stays.
std::string asciiLower(std::string_view text);

}  // namespace zor
