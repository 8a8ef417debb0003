// zenity, else kdialog; both print the chosen folder on standard output.
#include "app/folder_picker.h"

#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zor {
namespace {

// Runs a program and returns its standard output; empty when it fails or exits non-zero.
std::string outputOf(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Both pipe ends are close-on-exec; dup2 makes a fresh stdout without that flag, so the child
    // keeps only its standard output.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    std::string name = program.native();
    argv.push_back(name.data());
    // argv needs writable char pointers, so the arguments are copied rather than cast.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `program` must be a full path, such as the one
    // findInPath returns; the child gets this process's environment.
    const int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // An interrupted read is retried; end of file or any other error ends the loop.
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    ::close(pipeFds[0]);
    // When the spawn failed there is no child to wait for.
    if (rc != 0) return {};
    int status = 0;
    // Reaps the child even when its output was empty, retrying while a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

// Returns an empty path when neither tool is found, or when the dialog is cancelled or fails,
// since a non-zero exit yields no output.
std::filesystem::path pickFolder(const std::filesystem::path& start) {
    const std::string title = "Папка для игры";
    const std::string& startText = start.native();
    if (const auto zenity = platform::findInPath("zenity"); !zenity.empty()) {
        std::vector<std::string> args = {"--file-selection", "--directory", "--title=" + title};
        // The trailing slash makes zenity open inside the start folder.
        if (!startText.empty()) args.push_back("--filename=" + startText + "/");
        return outputOf(zenity, args);
    }
    if (const auto kdialog = platform::findInPath("kdialog"); !kdialog.empty()) {
        // kdialog takes the start folder as a plain argument; "." stands in when no start is
        // given.
        return outputOf(kdialog, {"--getexistingdirectory", startText.empty() ? "." : startText,
                                  "--title", title});
    }
    return {};
}

}  // namespace zor
