#include "../wine.h"

#include <windows.h>

namespace zor::test {

// Wine's ntdll names its version; Windows' has no such export.
bool runsUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace zor::test
