// The system's ANSI code page, whichever it is, through MultiByteToWideChar.
#include "crash/ansi_codepage.h"

#include <windows.h>

#include <string>

namespace zor {

namespace {

void appendUtf8(std::string& out, const wchar_t* text, int count) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, count, out.data() + at, size, nullptr, nullptr);
}

}  // namespace

std::string ansiToUtf8(std::string_view bytes) {
    std::string out;
    if (bytes.empty()) return out;
    // Whole text first; a byte the code page leaves undefined fails the strict call, and
    // only then is the text taken byte by byte so that byte alone becomes U+FFFD.
    const int total = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), total, nullptr, 0);
    if (size > 0) {
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), total, wide.data(), size);
        appendUtf8(out, wide.data(), size);
        return out;
    }
    for (char c : bytes) {
        wchar_t wide = 0;
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &c, 1, &wide, 1) == 1)
            appendUtf8(out, &wide, 1);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

}  // namespace zor
