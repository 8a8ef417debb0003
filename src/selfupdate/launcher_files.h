// What a self-update does differently on each operating system: the description it reads
// (a Linux launcher must never install the Windows build), the names of the files beside
// the launcher and where the installed version is recorded. One backend file per system.
#pragma once

#include <string>

namespace zor {

struct LauncherFiles {
    const char* description;  // request path under the content base path
    const char* newExe;       // download target beside the launcher
    const char* oldExe;       // the previous executable after a swap
};

const LauncherFiles& launcherFiles();

// Records the installed version where the system's installer keeps it; failures are silent.
void recordLauncherVersion(const std::string& version);

}  // namespace zor
