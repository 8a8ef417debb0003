// Control connections of the remote loopback server over Winsock.
#include "remote_protocol.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

namespace zor::loopback::remote {

namespace {

bool startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET raw(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

Socket::~Socket() {
    if (handle_ != -1) ::closesocket(raw(handle_));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::closesocket(raw(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Socket Socket::connectTo(const std::string& address) {
    if (!startWinsock()) return {};
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return {};
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<u_short>(std::atoi(address.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1) return {};
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return {};
    if (::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::closesocket(s);
        return {};
    }
    BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return Socket(static_cast<std::intptr_t>(s));
}

bool Socket::send(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        int chunk = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
        int put = ::send(raw(handle_), data, chunk, 0);
        if (put <= 0) return false;
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

bool Socket::receiveAll(char* data, std::size_t size) {
    while (size > 0) {
        int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        int got = ::recv(raw(handle_), data, chunk, 0);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void Socket::shutdown() {
    if (handle_ != -1) ::shutdown(raw(handle_), SD_BOTH);
}

}  // namespace zor::loopback::remote
