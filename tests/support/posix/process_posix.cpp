// posix_spawn and waitpid behind the test support's process calls.
#include "support/process.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace zor::test {

ProcessHandle spawnProgram(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           const std::filesystem::path& output) {
    // argv points into these strings, so words must not change until posix_spawn has run; argv[0]
    // is the program path itself, which posix_spawn runs without a PATH search.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The extra entries come first and the test's own follow, so a name set in both appears twice
    // in envp.
    std::vector<std::string> environment = env;  // the first of equal names wins
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* target = output.empty() ? "/dev/null" : output.c_str();
    // The file actions run in order in the child: descriptor 1 is opened on the target first and
    // only then copied onto 2, so both outputs share one appending file.
    posix_spawn_file_actions_addopen(&actions, 1, target, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // A failed spawn leaves pid at -1, the value of kNoProcess.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitExit(ProcessHandle process, int timeoutMs) {
    if (process < 0) return -1;
    const auto pid = static_cast<pid_t>(process);
    // With a limit this polls every 20 ms: timeoutMs 100 polls at 0, 20, ..., 100 and returns -2
    // after about 120 ms. With no limit, waitpid blocks instead of polling.
    for (int waited = 0; timeoutMs < 0 || waited <= timeoutMs; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -2;
}

void killProgram(ProcessHandle process) {
    // Only positive ids are signalled: kill with -1 or 0 would reach every process or the whole
    // group.
    if (process > 0) kill(static_cast<pid_t>(process), SIGKILL);
}

// The whole process ignores SIGPIPE, so such a write returns EPIPE instead.
void ignoreBrokenConnections() { signal(SIGPIPE, SIG_IGN); }

}  // namespace zor::test
