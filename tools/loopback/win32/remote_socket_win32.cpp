// Control connections of the remote loopback server over Winsock.
#include "remote_protocol.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace zor::loopback::remote {

namespace {

// WSAStartup runs once, on the first call, through a function-local static whose initialization
// C++ makes thread-safe. A failure is remembered, and every later connect then fails.
bool startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET raw(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Winsock counts in int.
int chunkOf(std::size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<int>(size); }

}  // namespace

// inet_pton accepts only dotted IPv4 text. A failed connect closes the new socket before returning
// -1. TCP_NODELAY sends small frames without waiting to coalesce them.
std::intptr_t Socket::connectIpv4(const std::string& ip, std::uint16_t port) {
    if (!startWinsock()) return -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &target.sin_addr) != 1) return -1;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::closesocket(s);
        return -1;
    }
    BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<std::intptr_t>(s);
}

// At most 1 GiB moves per call. Socket::send and receiveAll loop over whatever remains.
long Socket::sendSome(std::intptr_t handle, const char* data, std::size_t size) {
    return ::send(raw(handle), data, chunkOf(size), 0);
}

long Socket::receiveSome(std::intptr_t handle, char* data, std::size_t size) {
    return ::recv(raw(handle), data, chunkOf(size), 0);
}

void Socket::close(std::intptr_t handle) { ::closesocket(raw(handle)); }

void Socket::shutdown() {
    if (handle_ != -1) ::shutdown(raw(handle_), SD_BOTH);
}

}  // namespace zor::loopback::remote
