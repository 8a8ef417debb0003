// SHA-256 through OpenSSL's EVP interface.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zor::platform {

// Owns the digest context; freeing a null context, as after a failed construction, does nothing.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    // Failure throws, so construction never yields an object without a ready context.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
// A moved-from object holds no state; only destruction or assignment may follow.
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // Zero-size updates are skipped, so `data` may be null then.
    if (size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

Digest Sha256::finish() {
    Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    return out;
}

}  // namespace zor::platform
