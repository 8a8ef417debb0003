// Runs the real zor-devserver for a test and reads what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zor::test {

class DevServer {
public:
    // Starts the server with these arguments and waits for its "ready" line; fails the
    // test (and leaves `pin` empty) when it does not come.
    explicit DevServer(const std::vector<std::string>& args);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // The next line it prints, waiting up to `timeoutMs`; empty when none came.
    std::string nextLine(int timeoutMs = 5000);
    // Sends `signal` and returns the exit code (-1 unless it exited normally).
    int stop(int signal);

    std::string pin;
    std::string origin;
    std::uint16_t port = 0;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Runs zor-devserver to its end with these arguments; its exit code.
int runDevServer(const std::vector<std::string>& args);

}  // namespace zor::test
