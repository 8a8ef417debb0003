// Signing for the tests, with two fixed P-256 keys: the product only verifies, so the tests
// sign with the system's own crypto library (OpenSSL here, BCrypt on Windows). Signatures
// come out in the published form, DER as `openssl dgst -sha256 -sign` writes it.
#pragma once

#include "platform/signature.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"
#else
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#endif

namespace zor::test {

struct TestKey {
    const char* privateHex;  // d
    const char* publicHex;   // 04 X Y
};
inline constexpr TestKey kTrustedKey{
    "675d6ea03f51145024de7f64c608f62d0e64b1776d43ac287c73cc891380a3fd",
    "047a83d22ee74bbd8e91e9e09be8e0163b7fc6de06e7cb51313a321e902f0cdbb1fca2502ff4d0f190875dbde86f946fd5532080d7920a29a8b90a4081977f0ce2"};
inline constexpr TestKey kOtherKey{
    "eb2c76694668741ea7febd79477b404f0845786df9346492b1562559f529309d",
    "04e0a8cb432aae265a88b23fea6c66efae32d8fc36f41fa83ff2bf8fd8148a57e605b84a181d0bbc7452996cfee33fd5dc4f4bcc139b95c9ac05f1eabc25586182"};

inline std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The public key as launcher.json's "release_key" holds it.
inline std::string releaseKeyOf(const TestKey& key) {
    platform::EcPublicKey point;
    const std::string raw = fromHex(key.publicHex);
    std::copy(raw.begin(), raw.end(), point.begin());
    return platform::encodeBase64(platform::publicKeyDer(point));
}

// r || s into the DER ECDSA-Sig-Value.
inline std::string derOf(const std::uint8_t* rs) {
    auto integer = [](const std::uint8_t* v) {
        std::size_t skip = 0;
        while (skip < 31 && v[skip] == 0) ++skip;
        std::string out(reinterpret_cast<const char*>(v + skip), 32 - skip);
        if (static_cast<std::uint8_t>(out[0]) & 0x80) out.insert(out.begin(), '\0');
        return std::string{'\x02', static_cast<char>(out.size())} + out;
    };
    std::string body = integer(rs) + integer(rs + 32);
    return std::string{'\x30', static_cast<char>(body.size())} + body;
}

#ifdef _WIN32
inline std::string signWith(const TestKey& key, std::string_view data) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0)
        throw std::runtime_error("no ECDSA provider");
    const std::string pub = fromHex(key.publicHex), d = fromHex(key.privateHex);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
    blob += pub.substr(1) + d;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle,
                            reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()),
                            0) < 0)
        throw std::runtime_error("key not imported");
    platform::Sha256 hash;
    hash.update(data.data(), data.size());
    platform::Digest digest = hash.finish();
    std::uint8_t rs[64];
    ULONG size = 0;
    NTSTATUS status = BCryptSignHash(handle, nullptr, digest.data(), 32, rs, sizeof rs, &size, 0);
    BCryptDestroyKey(handle);
    BCryptCloseAlgorithmProvider(alg, 0);
    if (status < 0 || size != 64) throw std::runtime_error("not signed");
    return derOf(rs);
}
#else
inline std::string signWith(const TestKey& key, std::string_view data) {
    const std::string pub = fromHex(key.publicHex), d = fromHex(key.privateHex);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    BIGNUM* priv = BN_bin2bn(reinterpret_cast<const unsigned char*>(d.data()), 32, nullptr);
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* pkey = nullptr;
    const bool made = ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
                      EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_free(priv);
    OSSL_PARAM_BLD_free(build);
    if (!made) throw std::runtime_error("key not made");
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::string signature(80, '\0');
    std::size_t size = signature.size();
    const bool ok =
        EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    if (!ok) throw std::runtime_error("not signed");
    signature.resize(size);
    return signature;
}
#endif

}  // namespace zor::test
