// Control connections of the remote loopback server over POSIX sockets.
#include "remote_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zor::loopback::remote {

// Returns the descriptor, or -1 when `ip` is not an IPv4 literal or the socket or the blocking
// connect fails.
std::intptr_t Socket::connectIpv4(const std::string& ip, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &target.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends small control frames at once.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Retries only on EINTR; returns the bytes written, possibly fewer than `size`, or -1 with errno
// set.
long Socket::sendSome(std::intptr_t handle, const char* data, std::size_t size) {
    for (;;) {
        ssize_t put = ::send(static_cast<int>(handle), data, size, MSG_NOSIGNAL);
        if (put >= 0 || errno != EINTR) return put;
    }
}

// A return of 0 means the peer closed; -1 carries errno.
long Socket::receiveSome(std::intptr_t handle, char* data, std::size_t size) {
    for (;;) {
        ssize_t got = ::recv(static_cast<int>(handle), data, size, 0);
        if (got >= 0 || errno != EINTR) return got;
    }
}

void Socket::close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

// Shutting down both directions without closing makes a thread blocked in a receive on this socket
// return.
void Socket::shutdown() {
    if (handle_ != -1) ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

}  // namespace zor::loopback::remote
