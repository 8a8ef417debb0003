// Small helpers the Windows backends share. UTF-8 and UTF-16 are converted here because the
// platform layer sits below storage, which has its own; invalid input becomes the
// replacement character.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The Windows folder (GetWindowsDirectoryW), e.g. "C:\Windows"; empty when unknown.
std::filesystem::path windowsFolder();

}  // namespace zor::platform
