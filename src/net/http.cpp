// What every Http backend shares: requests whose body is kept in memory, written once over the
// backend's one streaming exchange.
#include "net/http.h"

namespace zor {

using namespace transport;

HttpReply Http::request(std::string_view method, std::string_view path, std::string_view body,
                        std::string_view extraHeaders, HttpReader* reader) {
    if (!reader) return whole(method, path, body, extraHeaders, nullptr);
    if (!usable()) return HttpReply{0, {}, kBadAddressText};
    if (reader->cancel && !reader->cancelAfterStatus && reader->cancel->load())
        return HttpReply{0, {}, kCancelledText};
    return stream(method, path, body, extraHeaders, *reader);
}

HttpReply Http::get(std::string_view path, const std::atomic<bool>* cancel) {
    return whole("GET", path, {}, {}, cancel);
}

HttpReply Http::postJson(std::string_view path, std::string_view json,
                         const std::atomic<bool>* cancel) {
    return whole("POST", path, json, "Content-Type: application/json\r\n", cancel);
}

// The body kept whole in memory, by a reader that refuses what goes beyond the limit.
HttpReply Http::whole(std::string_view method, std::string_view path, std::string_view body,
                      std::string_view extraHeaders, const std::atomic<bool>* cancel) {
    std::string kept;
    bool tooLarge = false;
    HttpReader reader;
    reader.write = [&](const char* data, std::size_t size) {
        if (kept.size() + size > kMaxBody) {
            tooLarge = true;
            return false;
        }
        kept.append(data, size);
        return true;
    };
    reader.cancel = cancel;
    reader.breakContext = kReplyBrokenText;
    HttpReply reply = request(method, path, body, extraHeaders, &reader);
    if (reply.status != 0) {
        reply.body = std::move(kept);
    } else if (tooLarge && reply.error.empty()) {
        reply.error = kTooLargeText;
    }
    return reply;
}

}  // namespace zor
