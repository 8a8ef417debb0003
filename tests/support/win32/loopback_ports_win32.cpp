#include "support/loopback_ports.h"

#include <winsock2.h>

namespace zor::test {

namespace {

// A TCP socket bound to a free port of 127.0.0.1; INVALID_SOCKET on failure.
SOCKET boundSocket(std::uint16_t& port) {
    // Counted by the system: every call may start Winsock, none needs to end it.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

}  // namespace

MuteListener::MuteListener() {
    std::uint16_t port = 0;
    const SOCKET s = boundSocket(port);
    if (s == INVALID_SOCKET) return;
    if (::listen(s, 4) != 0) {
        ::closesocket(s);
        return;
    }
    socket_ = static_cast<std::intptr_t>(s);
    port_ = port;
}

MuteListener::~MuteListener() {
    if (socket_ != -1) ::closesocket(static_cast<SOCKET>(socket_));
}

std::uint16_t closedLoopbackPort() {
    std::uint16_t port = 0;
    const SOCKET s = boundSocket(port);
    if (s != INVALID_SOCKET) ::closesocket(s);
    return port;
}

}  // namespace zor::test
