// SHA-256 through BCrypt (CNG). One algorithm provider for the process, opened on first use;
// each Sha256 owns a reusable hash object.
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace zor::platform {

namespace {

BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                        BCRYPT_HASH_REUSABLE_FLAG) < 0)
            return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    return handle;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE alg = provider();
    // Hash objects allocated by BCrypt itself (no object buffer): Windows 7 and later.
    if (!alg ||
        BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG) < 0)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    while (size > 0) {
        const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        BCryptHashData(state_->hash, bytes, chunk, 0);
        bytes += chunk;
        size -= chunk;
    }
}

Digest Sha256::finish() {
    Digest out{};
    // A reusable hash starts over by itself once finished.
    BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

}  // namespace zor::platform
