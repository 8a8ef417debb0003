// The single instance on Linux: an exclusive flock on a lock file, held until shutdown, and
// a UNIX socket beside it that carries the show requests. Both live in $XDG_RUNTIME_DIR
// (else the temp folder) unless a folder is given.
#include "app/instance.h"

#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zor {
namespace {

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

std::filesystem::path sessionFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    return platform::tempFolder();
}

}  // namespace

struct SingleInstance::State {
    std::filesystem::path lockPath;
    std::filesystem::path socketPath;
    int lockFd = -1;
    int listenFd = -1;

    bool tryLock() {
        if (lockFd < 0) {
            // Close-on-exec: the game must not inherit the lock and keep the next launcher out.
            lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lockFd < 0) return false;
        }
        return ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
    }

    void listen() {
        sockaddr_un address;
        if (!socketAddress(socketPath, address)) return;
        // Holding the lock, any socket file left behind is a dead launcher's.
        ::unlink(socketPath.c_str());
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd < 0) return;
        if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd, 4) != 0) {
            ::close(listenFd);
            listenFd = -1;
        }
    }

    bool askOwnerToShow() const {
        sockaddr_un address;
        if (!socketAddress(socketPath, address)) return false;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool sent =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
        ::close(fd);
        return sent;
    }
};

SingleInstance::SingleInstance(const std::filesystem::path& folder)
    : state_(std::make_unique<State>()) {
    const std::filesystem::path place = folder.empty() ? sessionFolder() : folder;
    state_->lockPath = place / "Zorvane-KL-Launcher.lock";
    state_->socketPath = place / "Zorvane-KL-Launcher.sock";
}

SingleInstance::~SingleInstance() { release(); }

InstanceClaim SingleInstance::claim(bool updated, const InstanceTiming& timing) {
    State& s = *state_;
    if (s.tryLock()) {
        s.listen();
        return InstanceClaim::Owner;
    }
    if (s.lockFd < 0) {
        // The lock file cannot be opened at all (for example another user's file in a
        // shared temp folder): run rather than refuse to start.
        return InstanceClaim::Owner;
    }
    if (!updated) {
        for (int i = 0; i < timing.handOverTries; ++i) {
            if (s.askOwnerToShow()) break;
            std::this_thread::sleep_for(timing.handOverPause);
        }
        return InstanceClaim::HandedOver;
    }
    const auto deadline = std::chrono::steady_clock::now() + timing.updatedWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(timing.updatedPoll);
        if (s.tryLock()) {
            s.listen();
            return InstanceClaim::Owner;
        }
    }
    return InstanceClaim::GaveUp;
}

bool SingleInstance::takeShowRequest() {
    if (state_->listenFd < 0) return false;
    bool any = false;
    for (;;) {
        const int fd = ::accept4(state_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        any = true;
        ::close(fd);
    }
    return any;
}

void SingleInstance::release() {
    State& s = *state_;
    if (s.listenFd >= 0) {
        ::close(s.listenFd);
        s.listenFd = -1;
        ::unlink(s.socketPath.c_str());
    }
    if (s.lockFd >= 0) {
        ::close(s.lockFd);  // drops the lock
        s.lockFd = -1;
    }
}

}  // namespace zor
