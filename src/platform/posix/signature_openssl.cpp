// ECDSA verification through OpenSSL: the point goes back into its SubjectPublicKeyInfo
// (which OpenSSL checks lies on the curve) and r, s into the DER form EVP expects.
#include "platform/signature.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace zor::platform {

namespace {

// One deleter type covering each OpenSSL object used here.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

}  // namespace

bool verifyEcdsaP256(const EcPublicKey& key, std::string_view data, const EcSignature& signature) {
    const std::string spki = publicKeyDer(key);
    const auto* start = reinterpret_cast<const unsigned char*>(spki.data());
    const unsigned char* in = start;
    std::unique_ptr<EVP_PKEY, Free> pkey(d2i_PUBKEY(nullptr, &in, static_cast<long>(spki.size())));
    // The parsed key must use every byte of the rebuilt SubjectPublicKeyInfo, with nothing left
    // over.
    if (!pkey || in != start + spki.size()) return false;

    std::unique_ptr<ECDSA_SIG, Free> sig(ECDSA_SIG_new());
    // The 64-byte signature is r then s, each 32 bytes big-endian.
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    // set0 takes over r and s only on success, so they are freed here otherwise; BN_free of null
    // does nothing.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    // Owned before the size check, so the buffer i2d allocated is freed on every path.
    std::unique_ptr<unsigned char, Free> derOwner(der);
    if (derSize <= 0) return false;

    std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
    // EVP_DigestVerify hashes `data` with SHA-256 itself; it returns 1 for a valid signature, 0
    // for a mismatch and a negative value on error, and only 1 passes.
    return ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(derSize),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace zor::platform
