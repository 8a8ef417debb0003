#include "support/wine.h"

#include <windows.h>

namespace zor::test {

// Wine's ntdll exports its version; Windows' has no such function.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace zor::test
