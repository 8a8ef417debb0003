/*
 * Converts between UTF-8 and UTF-16 with the Win32 calls and finds the Windows folder. Each
 * conversion calls once with no buffer to learn the length, then again to fill a string of exactly
 * that length.
 */
#include "platform/win32/common_win32.h"

#include <windows.h>

namespace zor::platform {

std::wstring widen(std::string_view utf8) {
    // Empty input, or input longer than the int the API counts in, gives an empty result.
    if (utf8.empty() || utf8.size() > 0x7fffffff) return {};
    const int length = static_cast<int>(utf8.size());
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (count <= 0) return {};
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), count);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > 0x7fffffff) return {};
    const int length = static_cast<int>(utf16.size());
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return {};
    std::string out(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), count, nullptr, nullptr);
    return out;
}

std::filesystem::path windowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    // A length of MAX_PATH or more is the size the folder would need, so the buffer holds no
    // usable text.
    if (length == 0 || length >= MAX_PATH) return {};
    return std::filesystem::path(std::wstring(folder, length));
}

}  // namespace zor::platform
