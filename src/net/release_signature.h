// Signed documents on the content server: beside each one the publisher puts its ECDSA
// P-256 signature (`name` + ".sig", DER as `openssl dgst -sha256 -sign` writes it). A launcher
// that trusts a key checks the document's exact bytes before it reads them.
#pragma once

#include "net/http.h"

#include <string>
#include <string_view>

namespace zor {

inline constexpr const char* kSignatureMismatchText = "подпись обновления не совпадает";
inline constexpr const char* kSignatureMissingText = "подпись обновления не найдена";
inline constexpr const char* kBadReleaseKeyText = "ключ проверки подписи обновлений повреждён";

// GET of `documentPath` + ".sig". A body longer than any signature is not read to its end:
// the reply then has status 200 and a body one byte too long, which no check accepts.
HttpReply fetchSignature(Http& http, std::string_view documentPath);

// Whether a fetch of the signature is worth repeating: anything but 200 and 404.
bool signatureFetchMayRetry(const HttpReply& reply);

// Empty when `reply` (of fetchSignature) holds a signature of `document` by `releaseKey`
// (base64 or PEM of the public key); else the Russian text of what is wrong.
std::string checkSignature(std::string_view releaseKey, std::string_view document,
                           const HttpReply& reply);

}  // namespace zor
