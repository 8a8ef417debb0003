// Loopback ports no server answers on: one taken but silent, one closed.
#pragma once

#include <cstdint>

namespace zor::test {

// A port on 127.0.0.1 that listens but never accepts: the system takes a connection into
// its queue and then nothing answers, so only a client's own timeout ends the wait.
class MuteListener {
public:
    MuteListener();
    ~MuteListener();
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;

    // 0 when no port could be taken.
    std::uint16_t port() const { return port_; }

private:
    std::intptr_t socket_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago: a connection to it is refused.
std::uint16_t closedLoopbackPort();

}  // namespace zor::test
