// The environment holds UTF-16 on Windows; the narrow getenv would pass it through the ANSI
// code page and lose a Cyrillic game folder.
#include "selftest/selftest.h"

#include "storage/text.h"

#include <windows.h>

#include <string>

namespace zor {

std::string readEnvVar(const char* name) {
    const std::u16string wideName = utf8ToUtf16(name);
    const auto* key = reinterpret_cast<const wchar_t*>(wideName.c_str());
    const DWORD size = GetEnvironmentVariableW(key, nullptr, 0);
    if (size == 0) return {};
    std::u16string value(size, u'\0');
    const DWORD length =
        GetEnvironmentVariableW(key, reinterpret_cast<wchar_t*>(value.data()), size);
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return utf16ToUtf8(value);
}

}  // namespace zor
