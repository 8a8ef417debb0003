#include "support/loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zor::test {

namespace {

// A TCP socket bound to a free port of 127.0.0.1; -1 on failure.
int boundSocket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname is needed because bind was given port 0 and only the system knows the port it
    // chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

MuteListener::MuteListener() {
    std::uint16_t port = 0;
    const int fd = boundSocket(port);
    if (fd < 0) return;
    // A backlog of 4 lets a few connections complete into the queue, though none is ever accepted.
    if (::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    socket_ = fd;
    port_ = port;
}

MuteListener::~MuteListener() {
    if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

std::uint16_t closedLoopbackPort() {
    std::uint16_t port = 0;
    const int fd = boundSocket(port);
    // On failure port stays 0, and that 0 is what the function returns.
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace zor::test
