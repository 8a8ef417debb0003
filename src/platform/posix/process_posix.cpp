// Process start through posix_spawn. Nothing waits for the child: it outlives the launcher,
// and its exit entry is collected when the launcher itself exits.
#include "platform/process.h"
#include "platform/file_meta.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

// The launcher's own environment, handed unchanged to every child.
extern char** environ;

namespace zor::platform {

namespace {

// Windows programs start with "MZ"; Linux players run those through wine.
bool isWindowsProgram(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[2] = {};
    // A file that cannot be opened or holds fewer than two bytes is taken as not a Windows
    // program.
    const bool windows = ::read(fd, head, 2) == 2 && head[0] == 'M' && head[1] == 'Z';
    ::close(fd);
    return windows;
}

}  // namespace

int startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workDir) {
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program.native());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv needs writable char pointers, so the words are copies that outlive the spawn call;
    // argv[0] is the program path and a null pointer ends the list.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes to workDir before the program runs; the launcher's own folder stays as it
    // is.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `program` must be a path; it returns an error number
    // rather than setting errno.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int startGameProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir) {
    if (isWindowsProgram(program)) {
        const std::filesystem::path wine = findInPath("wine");
        // No wine in PATH is reported as the program not being found.
        if (wine.empty()) return ENOENT;
        std::vector<std::string> wineArgs;
        wineArgs.reserve(args.size() + 1);
        // wine gets the Windows program as its first argument, then the game's arguments.
        wineArgs.push_back(program.native());
        wineArgs.insert(wineArgs.end(), args.begin(), args.end());
        return startProcess(wine, wineArgs, workDir);
    }
    // Native programs first get the owner execute bit; on failure errno is the one left by stat or
    // chmod.
    if (!makeRunnable(program, RunnableBy::Owner)) return errno;
    return startProcess(program, args, workDir);
}

int errorNotFound() { return ENOENT; }

int errorNotAllowed() { return EACCES; }

std::filesystem::path findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string list = path;
    std::size_t pos = 0;
    // The <= lets a trailing colon give one last empty entry, and an empty entry means the current
    // folder: "/usr/bin:" tries /usr/bin/name, then ./name.
    while (pos <= list.size()) {
        std::size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        std::filesystem::path candidate =
            std::filesystem::path(end > pos ? list.substr(pos, end - pos) : ".") / name;
        // The first entry where the name is executable for this user wins.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = end + 1;
    }
    return {};
}

}  // namespace zor::platform
