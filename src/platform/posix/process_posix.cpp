// Process start through posix_spawn. Nothing waits for the child: it outlives the launcher,
// and its exit entry is collected when the launcher itself exits.
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace zor::platform {

int startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workDir) {
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program.native());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

std::filesystem::path findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string list = path;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        std::filesystem::path candidate =
            std::filesystem::path(end > pos ? list.substr(pos, end - pos) : ".") / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = end + 1;
    }
    return {};
}

}  // namespace zor::platform
