// ECDSA verification through BCrypt (CNG): the point as a BCRYPT_ECCPUBLIC_BLOB, the
// SHA-256 digest of the data, and r || s as BCryptVerifySignature takes them.
#include "platform/signature.h"

#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

namespace zor::platform {

namespace {

BCRYPT_ALG_HANDLE ecdsaProvider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    return handle;
}

}  // namespace

bool verifyEcdsaP256(const EcPublicKey& key, std::string_view data, const EcSignature& signature) {
    BCRYPT_ALG_HANDLE alg = ecdsaProvider();
    // BCryptImportKeyPair may take a point off the curve.
    if (!alg || !isP256Point(key)) return false;
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.data() + 1, 64);
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0) < 0)
        return false;

    Sha256 hash;
    hash.update(data.data(), data.size());
    Digest digest = hash.finish();
    EcSignature rs = signature;
    const NTSTATUS status =
        BCryptVerifySignature(handle, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                              rs.data(), static_cast<ULONG>(rs.size()), 0);
    BCryptDestroyKey(handle);
    return status == 0;
}

}  // namespace zor::platform
