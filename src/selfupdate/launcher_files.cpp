// The launcher's own files: its path, the files beside it, the start-up clean-up and the
// restart after an update.
#include "selfupdate/launcher_files.h"
#include "selfupdate/selfupdate.h"

#include "platform/clock.h"
#include "platform/file_meta.h"
#include "platform/process.h"
#include "platform/system.h"
#include "storage/data_folder.h"

#include <system_error>

namespace zor {

namespace fs = std::filesystem;

fs::path modulePath() { return platform::executablePath(); }

void removeUpdateLeftovers(const fs::path& folder) {
    // The previous launcher may still be ending and hold its file for a moment.
    const fs::path oldExe = folder / launcherFiles().oldExe;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code ec;
        if (fs::symlink_status(oldExe, ec).type() == fs::file_type::not_found) break;
        if (platform::deleteFile(oldExe) == 0) break;
        platform::sleepMs(250);
    }
    platform::deleteFile(folder / launcherFiles().newExe);
}

void removeUpdateLeftovers() { removeUpdateLeftovers(moduleFolder()); }

bool relaunchUpdated(const fs::path& exe) {
    return platform::startProcess(exe, {"--updated"}, exe.parent_path()) == 0;
}

bool relaunchUpdated() { return relaunchUpdated(modulePath()); }

}  // namespace zor
