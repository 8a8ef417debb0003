// How this system names a user's folder, how a Windows program running on it names a file, and
// which code page such programs write in, so a table of cases about such names is written once
// for both systems.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor::test {

// A user's own folder: "/home/<user>" on POSIX, "C:\Users\<user>" on Windows.
std::filesystem::path userFolderOf(std::string_view user);

// A file as a Windows program names it: its path on Windows; on Linux, where such programs
// run through Wine, Wine's name for it on drive Z: (the Unix root).
std::string windowsNameOf(const std::filesystem::path& file);

// The code page of text that is not Unicode: Windows-1251 on Linux, where the game's Russian
// Windows is assumed; the system's ANSI code page on Windows.
unsigned ansiCodePage();

}  // namespace zor::test
