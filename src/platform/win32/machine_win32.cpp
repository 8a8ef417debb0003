// Windows machine identity: the installation's machine GUID and the serial number of the
// volume holding Windows. Both are read the way earlier launchers read them, so the
// identifier a server already knows stays the same.
#include "platform/machine.h"
#include "platform/win32/common_win32.h"

#include <windows.h>

namespace zor::platform {

std::string machineIdText() {
    HKEY key = nullptr;
    // The 64-bit view: a 32-bit program would otherwise see a redirected key.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return {};
    wchar_t value[128] = {};
    DWORD type = 0;
    DWORD size = sizeof value;
    const LSTATUS status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type,
                                            reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    // The text up to its first zero; the buffer's last unit may hold none.
    std::wstring_view text(value, sizeof value / sizeof value[0]);
    return narrow(text.substr(0, text.find(L'\0')));
}

std::uint32_t systemVolumeNumber() {
    const std::wstring windows = windowsFolder().native();
    if (windows.size() < 3) return 0;
    const std::wstring root = windows.substr(0, 3);  // "C:\"
    DWORD serial = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return 0;
    return serial;
}

}  // namespace zor::platform
