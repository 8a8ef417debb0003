// Control connections of the remote loopback server over POSIX sockets.
#include "remote_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zor::loopback::remote {

Socket::~Socket() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Socket Socket::connectTo(const std::string& address) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return {};
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1) return {};
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return {};
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return Socket(fd);
}

bool Socket::send(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t put = ::send(static_cast<int>(handle_), data, left, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

bool Socket::receiveAll(char* data, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::recv(static_cast<int>(handle_), data, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void Socket::shutdown() {
    if (handle_ != -1) ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

}  // namespace zor::loopback::remote
