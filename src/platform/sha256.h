// Incremental SHA-256. The backend uses the platform's crypto library
// (OpenSSL here, which uses the CPU's SHA instructions where present).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zor::platform {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    // Returns the digest and starts over for the next input.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zor::platform
