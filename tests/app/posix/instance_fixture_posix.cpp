// A POSIX launcher hears show requests on its socket and dies with its process.
#include "app/instance_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

namespace zor::test {

LauncherWindow::LauncherWindow() = default;
LauncherWindow::~LauncherWindow() = default;

bool LauncherWindow::exists() const { return true; }

void LauncherWindow::pump() {}

DeadLauncher::DeadLauncher(const std::filesystem::path& folder) {
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        SingleInstance mine(folder);
        ::_exit(mine.claim(false) == InstanceClaim::Owner ? 0 : 1);  // no release
    }
    int status = 0;
    wasOwner_ =
        ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zor::test
