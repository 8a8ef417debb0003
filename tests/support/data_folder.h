// The launcher's data folder (settings, session) of a test's own.
#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <optional>

namespace zor::test {

// For the lifetime of the object the launcher keeps its data in a folder no other test and no
// earlier run has written to. POSIX points XDG_DATA_HOME into a temporary folder. Windows has
// no variable for the roaming folder, so the launcher's folder there is moved aside and put
// back afterwards.
class OwnDataFolder {
public:
    OwnDataFolder();
    ~OwnDataFolder();
    OwnDataFolder(const OwnDataFolder&) = delete;
    OwnDataFolder& operator=(const OwnDataFolder&) = delete;

    // Where the launcher's folder is while the object lives, by this system's rule.
    const std::filesystem::path& launcherFolder() const { return launcherFolder_; }

private:
    std::filesystem::path launcherFolder_;
    std::optional<TempDir> root_;
    std::optional<ScopedEnv> variable_;
    std::filesystem::path setAside_;
};

}  // namespace zor::test
