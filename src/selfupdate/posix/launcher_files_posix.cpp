#include "selfupdate/launcher_files.h"

namespace zor {

const LauncherFiles& launcherFiles() {
    static const LauncherFiles files{"/launcher/latest-linux-x86_64.json", "ZorLauncher.new",
                                     "ZorLauncher.old"};
    return files;
}

// No installer keeps a version on Linux.
void recordLauncherVersion(const std::string&) {}

}  // namespace zor
