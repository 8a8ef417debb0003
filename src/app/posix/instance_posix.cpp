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

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder)
    : lockPath_(folder / "Zorvane-KL-Launcher.lock"),
      socketPath_(folder / "Zorvane-KL-Launcher.sock") {}

SingleInstance::~SingleInstance() { release(); }

std::filesystem::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    return platform::tempFolder();
}

bool SingleInstance::tryLock() {
    if (lockFd_ < 0) {
        // Close-on-exec: the game must not inherit the lock and keep the next launcher out.
        lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) return false;
    }
    return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

void SingleInstance::listen() {
    sockaddr_un address;
    if (!socketAddress(socketPath_, address)) return;
    // Holding the lock, any socket file left behind is a dead launcher's.
    ::unlink(socketPath_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

bool SingleInstance::askOwnerToShow() const {
    sockaddr_un address;
    if (!socketAddress(socketPath_, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool sent =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
    ::close(fd);
    return sent;
}

InstanceClaim SingleInstance::claim(bool updated, const InstanceTiming& timing) {
    if (tryLock()) {
        listen();
        return InstanceClaim::Owner;
    }
    if (lockFd_ < 0) {
        // The lock file cannot be opened at all (for example another user's file in a
        // shared temp folder): run rather than refuse to start.
        return InstanceClaim::Owner;
    }
    if (!updated) {
        for (int i = 0; i < timing.handOverTries; ++i) {
            if (askOwnerToShow()) break;
            std::this_thread::sleep_for(timing.handOverPause);
        }
        return InstanceClaim::HandedOver;
    }
    const auto deadline = std::chrono::steady_clock::now() + timing.updatedWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(timing.updatedPoll);
        if (tryLock()) {
            listen();
            return InstanceClaim::Owner;
        }
    }
    return InstanceClaim::GaveUp;
}

bool SingleInstance::takeShowRequest() {
    if (listenFd_ < 0) return false;
    bool any = false;
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        any = true;
        ::close(fd);
    }
    return any;
}

void SingleInstance::release() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);  // drops the lock
        lockFd_ = -1;
    }
}

}  // namespace zor
