// The system's legacy 8-bit code page, which the game's crash handler may write its log in.
// One backend per operating system (posix/: Windows-1251 through iconv).
#pragma once

#include <string>
#include <string_view>

namespace zor {

// Converts text in the ANSI code page to UTF-8; a byte the code page does not define
// becomes U+FFFD.
std::string ansiToUtf8(std::string_view bytes);

}  // namespace zor
