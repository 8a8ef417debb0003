// The encodings of keys and signatures, the same on every system.
#include "platform/signature.h"

#include <cstring>

namespace zor::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused bits) 0x04 ... }
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kSpkiSize = sizeof kSpkiPrefix + 65;

// One INTEGER at `pos`, written right-aligned into `out` (32 bytes). Positive, non-zero,
// minimally encoded and no wider than 256 bits.
bool readInteger(std::string_view der, std::size_t& pos, std::uint8_t* out) {
    if (der.size() - pos < 2 || static_cast<std::uint8_t>(der[pos]) != 0x02) return false;
    const std::size_t len = static_cast<std::uint8_t>(der[pos + 1]);
    pos += 2;
    if (len == 0 || len > 33 || der.size() - pos < len) return false;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(der[pos + i]); };
    if (byte(0) & 0x80) return false;  // negative
    std::size_t skip = 0;
    if (byte(0) == 0) {
        // A leading zero only where the next byte would read as a sign.
        if (len == 1 || !(byte(1) & 0x80)) return false;
        skip = 1;
    }
    if (len - skip > 32) return false;
    std::memset(out, 0, 32);
    std::memcpy(out + 32 - (len - skip), der.data() + pos + skip, len - skip);
    pos += len;
    return true;
}

// Numbers below 2^256 as eight 32-bit limbs, least significant first: enough arithmetic to
// check the curve equation of P-256, where speed does not matter (once per key).
using U256 = std::array<std::uint32_t, 8>;

constexpr U256 kP = {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000,
                     0x00000000, 0x00000000, 0x00000001, 0xffffffff};
constexpr U256 kB = {0x27d2604b, 0x3bce3c3e, 0xcc53b0f6, 0x651d06b0,
                     0x769886bc, 0xb3ebbd55, 0xaa3a93e7, 0x5ac635d8};

U256 fromBigEndian(const std::uint8_t* bytes) {
    U256 n{};
    for (std::size_t i = 0; i < 32; ++i)
        n[7 - i / 4] |= std::uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    return n;
}

bool below(const U256& a, const U256& b) {
    for (std::size_t i = 8; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// a - b into a, the borrow out.
bool subtract(U256& a, const U256& b) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t d = std::uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<std::uint32_t>(d);
        borrow = d >> 63;
    }
    return borrow != 0;
}

// (a + b) mod p for a, b < p.
U256 addMod(const U256& a, const U256& b) {
    U256 sum;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t s = std::uint64_t{a[i]} + b[i] + carry;
        sum[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
    if (carry || !below(sum, kP)) subtract(sum, kP);
    return sum;
}

// (a - b) mod p for a, b < p.
U256 subMod(const U256& a, const U256& b) {
    U256 d = a;
    if (subtract(d, b)) {
        U256 back = kP;
        subtract(back, b);
        return addMod(a, back);
    }
    return d;
}

// (a * b) mod p for a, b < p: double and add over the bits of b.
U256 mulMod(const U256& a, const U256& b) {
    U256 r{};
    for (std::size_t bit = 256; bit-- > 0;) {
        r = addMod(r, r);
        if (b[bit / 32] >> (bit % 32) & 1) r = addMod(r, a);
    }
    return r;
}

}  // namespace

bool isP256Point(const EcPublicKey& key) {
    if (key[0] != 0x04) return false;
    const U256 x = fromBigEndian(key.data() + 1);
    const U256 y = fromBigEndian(key.data() + 33);
    if (!below(x, kP) || !below(y, kP)) return false;
    // y^2 = x^3 - 3x + b (mod p). No affine point stands for infinity, so there is nothing else
    // to exclude.
    const U256 threeX = addMod(addMod(x, x), x);
    const U256 right = addMod(subMod(mulMod(mulMod(x, x), x), threeX), kB);
    return mulMod(y, y) == right;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            int v = k < 4 - pad ? base64Value(text[i + k]) : 0;
            if (v < 0) return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<char>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<char>(bits >> 8 & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
        // The bits the padding leaves over must be zero: one text per byte string.
        if ((pad == 1 && (bits & 0xff)) || (pad == 2 && (bits & 0xffff))) return std::nullopt;
    }
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = bits << 8 | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? kAlphabet[bits >> (18 - 6 * k) & 0x3f] : '=');
    }
    return out;
}

std::optional<EcPublicKey> parsePublicKeyDer(std::string_view der) {
    if (der.size() != kSpkiSize || std::memcmp(der.data(), kSpkiPrefix, sizeof kSpkiPrefix) != 0)
        return std::nullopt;
    EcPublicKey key;
    std::memcpy(key.data(), der.data() + sizeof kSpkiPrefix, key.size());
    if (!isP256Point(key)) return std::nullopt;
    return key;
}

std::string publicKeyDer(const EcPublicKey& key) {
    std::string der(reinterpret_cast<const char*>(kSpkiPrefix), sizeof kSpkiPrefix);
    der.append(reinterpret_cast<const char*>(key.data()), key.size());
    return der;
}

std::optional<EcPublicKey> parsePublicKeyText(std::string_view text) {
    // A PEM of this key is a few lines; anything much longer is not one.
    if (text.size() > 512) return std::nullopt;
    constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
    constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
    std::string base64;
    if (text.substr(0, kBegin.size()) != kBegin) {
        base64 = text;
    } else {
        std::size_t pos = kBegin.size();
        bool ended = false;
        bool first = true;
        while (pos < text.size()) {
            std::size_t eol = text.find('\n', pos);
            if (eol == std::string_view::npos) eol = text.size();
            std::string_view line = text.substr(pos, eol - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = eol + 1;
            if (first) {
                first = false;
                if (!line.empty()) return std::nullopt;  // the rest of the header line
            } else if (ended) {
                if (!line.empty()) return std::nullopt;  // only line ends after the footer
            } else if (line == kEnd) {
                ended = true;
            } else if (line.empty()) {
                return std::nullopt;
            } else {
                base64 += line;
            }
        }
        if (!ended) return std::nullopt;
    }
    std::optional<std::string> der = decodeBase64(base64);
    if (!der) return std::nullopt;
    return parsePublicKeyDer(*der);
}

std::optional<EcSignature> parseDerSignature(std::string_view der) {
    if (der.size() < 8 || der.size() > kMaxDerSignature) return std::nullopt;
    // The whole value is at most 70 bytes: its length always takes the short form.
    if (static_cast<std::uint8_t>(der[0]) != 0x30 ||
        static_cast<std::uint8_t>(der[1]) != der.size() - 2)
        return std::nullopt;
    EcSignature signature;
    std::size_t pos = 2;
    if (!readInteger(der, pos, signature.data()) || !readInteger(der, pos, signature.data() + 32) ||
        pos != der.size())
        return std::nullopt;
    return signature;
}

}  // namespace zor::platform
