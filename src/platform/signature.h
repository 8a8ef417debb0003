// ECDSA P-256 signatures over SHA-256, as `openssl dgst -sha256 -sign` makes them: the
// publisher signs what it puts on the content server, the launcher only verifies. Keys and
// signatures arrive from files and the network, so their decoders accept exactly one form
// and nothing longer than that form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor::platform {

// The public point, uncompressed: 0x04, X, Y (32 bytes each, big-endian).
using EcPublicKey = std::array<std::uint8_t, 65>;
// r and s, 32 bytes each, big-endian.
using EcSignature = std::array<std::uint8_t, 64>;

// A signed document's signature is beside it, under its name with this added.
inline constexpr char kSignatureSuffix[] = ".sig";

// Longest DER signature of P-256: SEQUENCE of two INTEGERs of up to 33 bytes.
inline constexpr std::size_t kMaxDerSignature = 72;

// Standard base64 with padding, no blanks or line breaks, unused bits zero.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

// True when `key` is an uncompressed point of P-256 with both coordinates below p. Some
// systems' key imports do not check this, so the decoders and every verifier do.
bool isP256Point(const EcPublicKey& key);

// The DER SubjectPublicKeyInfo of a P-256 key with an uncompressed point on the curve (91
// bytes, what `openssl pkey -pubout -outform der` writes).
std::optional<EcPublicKey> parsePublicKeyDer(std::string_view der);
std::string publicKeyDer(const EcPublicKey& key);
// The same, base64 (one line) or PEM ("-----BEGIN PUBLIC KEY-----", base64 lines of any
// length, "-----END PUBLIC KEY-----", line ends LF or CR LF).
std::optional<EcPublicKey> parsePublicKeyText(std::string_view text);

// A DER ECDSA-Sig-Value in its one canonical encoding: minimal lengths and integers,
// 0 < r, s < 2^256, nothing after it.
std::optional<EcSignature> parseDerSignature(std::string_view der);

// True only when `signature` is a valid signature of `data` by `key` (a point off the curve
// never verifies; the backend checks r, s below the group order).
bool verifyEcdsaP256(const EcPublicKey& key, std::string_view data, const EcSignature& signature);

}  // namespace zor::platform
