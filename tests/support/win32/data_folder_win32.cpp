/*
 * Renames the launcher's real data folder aside, with the process id in its new name, while the
 * object lives; the destructor deletes what the test left at the real path and renames the saved
 * folder back. A failed rename throws rather than let a test use the real data.
 */
#include "support/data_folder.h"

#include "platform/system.h"

#include <windows.h>

#include <string>

namespace zor::test {

namespace fs = std::filesystem;

OwnDataFolder::OwnDataFolder() {
    launcherFolder_ = platform::userDataRoot() / L"Zorvane" / L"KL Launcher";
    std::error_code ec;
    if (!fs::exists(launcherFolder_, ec)) return;
    setAside_ = launcherFolder_;
    setAside_ += L".zortest-" + std::to_wstring(GetCurrentProcessId());
    fs::rename(launcherFolder_, setAside_, ec);
    if (ec) throw fs::filesystem_error("cannot set the launcher's data aside", launcherFolder_, ec);
}

OwnDataFolder::~OwnDataFolder() {
    std::error_code ec;
    fs::remove_all(launcherFolder_, ec);
    if (!setAside_.empty()) fs::rename(setAside_, launcherFolder_, ec);
}

}  // namespace zor::test
