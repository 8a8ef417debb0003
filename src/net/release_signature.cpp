#include "net/release_signature.h"

#include "platform/signature.h"

namespace zor {

HttpReply fetchSignature(Http& http, std::string_view documentPath) {
    // Only a 200 body is read, and no more of it than a signature can be.
    int status = 0;
    std::string body;
    bool cut = false;
    HttpReader reader;
    reader.begin = [&](int s) {
        status = s;
        return s == 200;
    };
    reader.write = [&](const char* data, std::size_t size) {
        body.append(data, size);
        if (body.size() <= platform::kMaxDerSignature) return true;
        body.resize(platform::kMaxDerSignature + 1);
        cut = true;
        return false;
    };
    std::string path(documentPath);
    path += platform::kSignatureSuffix;
    HttpReply reply = http.request("GET", path, {}, {}, &reader);
    if (cut || (status != 0 && status != 200)) return HttpReply{status, std::move(body), {}};
    reply.body = std::move(body);
    return reply;
}

bool signatureFetchMayRetry(const HttpReply& reply) {
    return reply.status != 200 && reply.status != 404;
}

std::string checkSignature(std::string_view releaseKey, std::string_view document,
                           const HttpReply& reply) {
    const std::optional<platform::EcPublicKey> key = platform::parsePublicKeyText(releaseKey);
    if (!key) return kBadReleaseKeyText;
    if (reply.status == 404) return kSignatureMissingText;
    if (reply.status != 200) {
        if (reply.status == 0 && !reply.error.empty()) return reply.error;
        return "подпись обновления недоступна (HTTP " + std::to_string(reply.status) + ")";
    }
    const std::optional<platform::EcSignature> signature = platform::parseDerSignature(reply.body);
    if (!signature || !platform::verifyEcdsaP256(*key, document, *signature))
        return kSignatureMismatchText;
    return {};
}

}  // namespace zor
