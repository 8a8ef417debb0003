// The system's ANSI code page, whichever it is, through MultiByteToWideChar.
#include "crash/ansi_codepage.h"

#include "storage/text.h"

#include <windows.h>

#include <string>

namespace zor {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// A single-byte code page hands a byte it leaves undefined (0x98 in Windows-1251) through as
// the C1 control of the same number; such a character is never text.
bool undefinedByte(unsigned char byte, char16_t wide) {
    return byte >= 0x80 && wide >= 0x80 && wide <= 0x9F;
}

}  // namespace

std::string ansiToUtf8(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int total = static_cast<int>(bytes.size());
    int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), total, nullptr, 0);
    if (size <= 0) return {};
    std::u16string wide(static_cast<std::size_t>(size), u'\0');
    size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), total,
                               reinterpret_cast<wchar_t*>(wide.data()), size);
    wide.resize(static_cast<std::size_t>(size > 0 ? size : 0));

    CPINFO info{};
    if (GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1 && wide.size() == bytes.size()) {
        for (std::size_t i = 0; i < wide.size(); ++i)
            if (undefinedByte(static_cast<unsigned char>(bytes[i]), wide[i]))
                wide[i] = kReplacement;
    }
    return utf16ToUtf8(wide);
}

}  // namespace zor
