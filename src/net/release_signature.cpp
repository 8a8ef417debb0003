#include "net/release_signature.h"

#include "platform/signature.h"

namespace zor {

namespace {

// GET of `documentPath` + ".sig". A body longer than any signature is not read to its end:
// the reply then has status 200 and a body one byte too long, which no check accepts.
HttpReply fetchSignature(Http& http, std::string_view documentPath,
                         const std::atomic<bool>* cancel) {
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
    reader.cancel = cancel;
    std::string path(documentPath);
    path += platform::kSignatureSuffix;
    HttpReply reply = http.request("GET", path, {}, {}, &reader);
    if (cut || (status != 0 && status != 200)) return HttpReply{status, std::move(body), {}};
    reply.body = std::move(body);
    return reply;
}

// Whether a fetch of the signature is worth repeating: anything but 200 and 404.
bool signatureFetchMayRetry(const HttpReply& reply) {
    return reply.status != 200 && reply.status != 404;
}

}  // namespace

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

SignedDocument fetchSigned(Http& http, std::string_view path, std::string_view releaseKey,
                           const RetryRule& rule, bool notFoundEnds) {
    SignedDocument out;
    retry(rule, [&](int) {
        out.reply = http.get(path, rule.cancel);
        const bool answered = out.reply.status == 200 || (notFoundEnds && out.reply.status == 404);
        return answered ? Try::Done : Try::AfterPause;
    });
    if (out.reply.status != 200 || releaseKey.empty()) return out;
    // Nothing of the document is used before its signature is checked.
    HttpReply signature;
    retry(rule, [&](int) {
        signature = fetchSignature(http, path, rule.cancel);
        return signatureFetchMayRetry(signature) ? Try::AfterPause : Try::Done;
    });
    out.refusal = checkSignature(releaseKey, out.reply.body, signature);
    return out;
}

}  // namespace zor
