/*
 * Starts the built zor-devserver with posix_spawn, with its stdout piped back to the test and its
 * stderr sent to /dev/null. The constructor reads lines through nextLine until "ready", collecting
 * pin, port and origin on the way. nextLine keeps any unread bytes in buffer_ across calls. stop
 * and the destructor signal the child and reap it. runDevServer runs the program to its end
 * without a pipe.
 */
#include "devserver_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace zor::test {

namespace {

const std::string kProgram = std::string(ZOR_BUILD_DIR) + "/tools/devserver/zor-devserver";

// Builds a null-terminated argv with the program path first. A negative stdoutFd leaves stdout
// inherited. Returns -1 when the spawn fails.
pid_t spawnServer(const std::vector<std::string>& args, int stdoutFd) {
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reaps the child; gives -1 when waiting fails or the child ended by a signal.
int waitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

DevServer::DevServer(const std::vector<std::string>& args) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except where dup2 puts the write end on fd
    // 1.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    pid_ = spawnServer(args, fds[1]);
    // The parent closes its own write end, so a read sees end of file once the server exits
    // instead of waiting on the parent's copy.
    close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << kProgram;
        return;
    }
    std::string readPin;
    for (std::string line = nextLine(20000); !line.empty(); line = nextLine(20000)) {
        if (line.rfind("pin ", 0) == 0) readPin = line.substr(4);
        if (line.rfind("port ", 0) == 0)
            port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        if (line.rfind("origin ", 0) == 0) origin = line.substr(7);
        if (line == "ready") {
            // pin is set only here, so it stays empty unless "ready" arrived.
            pin = readPin;
            return;
        }
    }
    ADD_FAILURE() << "zor-devserver did not get ready";
}

DevServer::~DevServer() {
    if (pid_ > 0) stop(SIGKILL);
    if (out_ >= 0) close(out_);
}

std::string DevServer::nextLine(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A complete line already in the buffer is returned without touching the pipe.
        if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // The remaining time is recomputed on each pass, so several partial reads share one
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{out_, POLLIN, 0};
        if (out_ < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char chunk[4096];
        ssize_t got = read(out_, chunk, sizeof chunk);
        if (got <= 0) return {};
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

int DevServer::stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int code = waitExit(pid_);
    // Cleared after reaping, so the destructor does not signal the process again.
    pid_ = -1;
    return code;
}

int runDevServer(const std::vector<std::string>& args) {
    pid_t pid = spawnServer(args, -1);
    return pid < 0 ? -1 : waitExit(pid);
}

}  // namespace zor::test
