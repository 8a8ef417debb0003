// Signed documents on the content server: beside each one the publisher puts its ECDSA
// P-256 signature (`name` + ".sig", DER as `openssl dgst -sha256 -sign` writes it). A launcher
// that trusts a key checks the document's exact bytes before it reads them.
#pragma once

#include "net/http.h"
#include "net/retry.h"

#include <string>
#include <string_view>

namespace zor {

inline constexpr const char* kSignatureMismatchText = "подпись обновления не совпадает";
inline constexpr const char* kSignatureMissingText = "подпись обновления не найдена";
inline constexpr const char* kBadReleaseKeyText = "ключ проверки подписи обновлений повреждён";

// Empty when `reply` (of the signature's GET) holds a signature of `document` by `releaseKey`
// (base64 or PEM of the public key); else the Russian text of what is wrong.
std::string checkSignature(std::string_view releaseKey, std::string_view document,
                           const HttpReply& reply);

// A document fetched by fetchSigned.
struct SignedDocument {
    HttpReply reply;  // the document's last reply
    // With status 200: empty when the signature is good (or no key was asked for), else why
    // the document must not be used.
    std::string refusal;
};

// GET of the document until a 200 (or, with `notFoundEnds`, a 404), tried by `rule`; the
// requests end early on its cancel. With a 200 and a release key, then its signature, tried
// by the same rule while the answer is neither 200 nor 404, and the check.
SignedDocument fetchSigned(Http& http, std::string_view path, std::string_view releaseKey,
                           const RetryRule& rule, bool notFoundEnds = false);

}  // namespace zor
