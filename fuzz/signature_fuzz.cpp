// The decoders of release keys and signatures on arbitrary bytes. Each accepts exactly one
// form, so whatever it takes must encode back to the very same bytes; OpenSSL is the second
// opinion on the DER signatures and on which points lie on the curve.
#include "platform/signature.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace zor::platform;

void require(bool condition) {
    if (!condition) std::abort();
}

void base64(std::string_view input) {
    if (const std::optional<std::string> bytes = decodeBase64(input))
        require(encodeBase64(*bytes) == input);
    const std::optional<std::string> back = decodeBase64(encodeBase64(input));
    require(back && *back == input);
}

// What OpenSSL makes of a DER SubjectPublicKeyInfo; it checks the point lies on the curve.
bool opensslTakesKey(std::string_view der) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* in = start;
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(der.size()));
    const bool taken = key && in == start + der.size();
    EVP_PKEY_free(key);
    return taken;
}

void publicKey(std::string_view input) {
    if (const std::optional<EcPublicKey> key = parsePublicKeyText(input)) {
        require(isP256Point(*key));
        require(parsePublicKeyDer(publicKeyDer(*key)) == key);
    }
    const std::optional<EcPublicKey> key = parsePublicKeyDer(input);
    if (key) require(publicKeyDer(*key) == input && opensslTakesKey(input));
    // Where the bytes have the one accepted form, only the point decides, as for OpenSSL.
    EcPublicKey point{};
    if (input.size() == 91 && input[26] == 0x04) {
        std::memcpy(point.data(), input.data() + 26, point.size());
        if (publicKeyDer(point) == input) require(key.has_value() == opensslTakesKey(input));
    }
}

bool opensslOnCurve(const EC_GROUP* group, const EcPublicKey& key) {
    EC_POINT* point = EC_POINT_new(group);
    const bool on = EC_POINT_oct2point(group, point, key.data(), key.size(), nullptr) == 1;
    EC_POINT_free(point);
    return on;
}

// A point on the curve made by OpenSSL from 32 bytes of x, then one bit of its y changed; or,
// where no point has that x, the next bytes taken as y.
void curvePoint(std::string_view input) {
    if (input.size() < 33) return;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* x = BN_bin2bn(reinterpret_cast<const unsigned char*>(input.data()), 32, nullptr);
    const auto choice = static_cast<std::uint8_t>(input[32]);
    EcPublicKey key{};
    if (EC_POINT_set_compressed_coordinates(group, point, x, choice & 1, nullptr) == 1) {
        require(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, key.data(),
                                   key.size(), nullptr) == key.size());
        require(isP256Point(key));
        key[33 + choice % 32] ^= static_cast<std::uint8_t>(1u << (choice >> 5));
    } else {
        key[0] = 0x04;
        std::memcpy(key.data() + 1, input.data(), 32);
        const std::size_t rest = std::min<std::size_t>(32, input.size() - 33);
        std::memcpy(key.data() + 33, input.data() + 33, rest);
    }
    require(isP256Point(key) == opensslOnCurve(group, key));
    BN_free(x);
    EC_POINT_free(point);
    EC_GROUP_free(group);
}

void derSignature(std::string_view input) {
    const std::optional<EcSignature> ours = parseDerSignature(input);
    const auto* start = reinterpret_cast<const unsigned char*>(input.data());
    const unsigned char* in = start;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(input.size()));
    bool canonical = false;
    if (sig && in == start + input.size()) {
        unsigned char* der = nullptr;
        const int size = i2d_ECDSA_SIG(sig, &der);
        const BIGNUM* r = ECDSA_SIG_get0_r(sig);
        const BIGNUM* s = ECDSA_SIG_get0_s(sig);
        canonical = size == static_cast<int>(input.size()) &&
                    std::memcmp(der, input.data(), input.size()) == 0 && !BN_is_zero(r) &&
                    !BN_is_zero(s) && !BN_is_negative(r) && !BN_is_negative(s) &&
                    BN_num_bits(r) <= 256 && BN_num_bits(s) <= 256;
        if (canonical && ours) {
            unsigned char rs[64];
            require(BN_bn2binpad(r, rs, 32) == 32 && BN_bn2binpad(s, rs + 32, 32) == 32);
            require(std::memcmp(rs, ours->data(), 64) == 0);
        }
        OPENSSL_free(der);
    }
    ECDSA_SIG_free(sig);
    require(ours.has_value() == canonical);
}

// The input cut into two INTEGER bodies inside a SEQUENCE with lengths that fit, so that the
// integer rules (sign, leading zeros, size) are reached without guessing three lengths.
std::string framedSignature(std::string_view input) {
    if (input.empty()) return {};
    const std::size_t first =
        std::min<std::size_t>(input.size() - 1, static_cast<std::uint8_t>(input[0]) % 36);
    const std::string_view r = input.substr(1, first);
    const std::string_view s = input.substr(1 + first, 36);
    auto integer = [](std::string_view bytes) {
        return std::string{'\x02', static_cast<char>(bytes.size())} + std::string(bytes);
    };
    const std::string body = integer(r) + integer(s);
    return std::string{'\x30', static_cast<char>(body.size())} + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    base64(input);
    publicKey(input);
    curvePoint(input);
    derSignature(input);
    derSignature(framedSignature(input));
    return 0;
}
