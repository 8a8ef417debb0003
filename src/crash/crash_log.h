// Crash-log text handling: decoding the game's logs to UTF-8 and removing personal data
// from them before they leave the machine.
#pragma once

#include <string>
#include <string_view>

namespace zor {

// The text without leading and trailing blanks, tabs and carriage returns.
std::string trimLine(std::string_view text);

// A log as UTF-8: UTF-16LE when it starts with FF FE, UTF-8 kept as it is (BOM included),
// anything else read in the system's ANSI code page.
std::string logToUtf8(std::string_view bytes);

// Drops addresses, command lines, computer and user names and the process list from a
// UTF-8 log. Every output line ends in one line feed.
std::string sanitizeCrashLog(std::string_view text);

}  // namespace zor
