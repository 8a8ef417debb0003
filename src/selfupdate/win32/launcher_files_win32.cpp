#include "selfupdate/launcher_files.h"

#include "storage/text.h"

#include <windows.h>

namespace zor {

const LauncherFiles& launcherFiles() {
    static const LauncherFiles files{"/launcher/latest.json", "ZorLauncher.new.exe",
                                     "ZorLauncher.old.exe"};
    return files;
}

// The installer's uninstall entry shows this version: a machine-wide install first, then one
// for this user. Neither writable (no installer, no rights): nothing to record.
void recordLauncherVersion(const std::string& version) {
    static const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                 L"{3F9A2C71-8B4E-4D06-A5C2-7E1D9B04F6A3}_is1";
    const std::u16string text = utf8ToUtf16(version);
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(hive, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
        RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
        return;
    }
}

}  // namespace zor
