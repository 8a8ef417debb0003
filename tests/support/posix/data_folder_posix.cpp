/*
 * Points XDG_DATA_HOME at a fresh temporary folder and reports the launcher folder beneath it.
 */
#include "support/data_folder.h"

namespace zor::test {

OwnDataFolder::OwnDataFolder() {
    root_.emplace();
    variable_.emplace("XDG_DATA_HOME", root_->path().string());
    launcherFolder_ = root_->path() / "Zorvane" / "KL Launcher";
}

OwnDataFolder::~OwnDataFolder() = default;

}  // namespace zor::test
