// One connection to one server (scheme, host and port of a base URL) with a pinned key.
// Requests are synchronous on the calling thread; every outcome is an HttpReply whose
// error is a Russian sentence ready for the screen. One thread uses an Http at a time.
// The system's HTTP backend defines the one streaming exchange (`stream`) and words its own
// failures; everything else is written once over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/transport_texts.h"
#include "platform/sha256.h"

namespace zor {

struct HttpReply {
    int status = 0;     // 0: no usable answer
    std::string body;   // empty when a reader consumed the response
    std::string error;  // empty unless something failed
};

// Timeouts in milliseconds; tests shorten them.
struct HttpTimeouts {
    long resolveMs = 15000;
    long connectMs = 15000;
    long sendMs = 30000;
    long receiveMs = 60000;  // longest time without a received byte
};

// Streams a response body for Http::request. `begin` gets the status once it is known and
// may refuse; `write` gets the body's blocks in order. A false from either ends the request
// with status 0 (the reader keeps its own error text).
struct HttpReader {
    std::function<bool(int status)> begin;
    std::function<bool(const char* data, std::size_t size)> write;
    // When set, the request also stops within about a second of it turning true, even while
    // the server sends nothing; the reply's error is then "отменено". A cancel set before the
    // call sends nothing, unless `cancelAfterStatus`: a download's request goes out all the
    // same and the flag is watched from its status on.
    const std::atomic<bool>* cancel = nullptr;
    bool cancelAfterStatus = false;
    // The step's words before a code with no text of its own, when the connection breaks
    // during the body.
    const char* breakContext = transport::kDownloadBrokenText;
};

class Http {
public:
    // Only scheme, host and port of `baseUrl` are used; request paths are absolute. A base
    // URL that cannot be parsed makes every request fail with "некорректный адрес сервера".
    // With a pin on https the key is checked on every new connection before any byte of a
    // request is sent; with an empty pin (or on http) the usual certificate checks apply.
    Http(std::string_view baseUrl, std::string_view pin, HttpTimeouts timeouts = {});
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    // A redirect is not followed: its 3xx status is the answer.
    HttpReply request(std::string_view method, std::string_view path, std::string_view body,
                      std::string_view extraHeaders, HttpReader* reader = nullptr);
    // The body kept in memory, up to 16 MiB; a longer one fails with "слишком большой ответ".
    // `cancel` as in HttpReader.
    HttpReply get(std::string_view path, const std::atomic<bool>* cancel = nullptr);
    HttpReply postJson(std::string_view path, std::string_view json,
                       const std::atomic<bool>* cancel = nullptr);

    // Downloads the resource (or the range [start, end) when end is not 0) into `file`:
    // a 206 is appended to the file's end, a 200 rewrites it. `progress` gets deltas, a
    // negative one (as two's complement) when a resumed file has to start over.
    // Returns an empty text on success, else the Russian error.
    // `fileHash`, when given, holds the digest state of the file's first `start` bytes; every
    // byte written extends it, and it starts over when the file does, so a caller can verify
    // the whole file without reading it back.
    std::string download(std::string_view path, const std::filesystem::path& file,
                         std::uint64_t start,
                         const std::function<void(const std::uint64_t&)>& progress,
                         const std::atomic<bool>& cancel, std::uint64_t end = 0,
                         platform::Sha256* fileHash = nullptr);

private:
    // False when the base URL could not be used: every request then fails at once.
    bool usable() const;
    // The backend's exchange on a usable object: sends the request and hands the body to
    // `reader`. Never throws.
    HttpReply stream(std::string_view method, std::string_view path, std::string_view body,
                     std::string_view extraHeaders, HttpReader& reader);
    HttpReply whole(std::string_view method, std::string_view path, std::string_view body,
                    std::string_view extraHeaders, const std::atomic<bool>* cancel);

    struct State;
    std::unique_ptr<State> state_;
};

// The request header for the bytes [start, end), or for everything from `start` when end
// is 0 (nothing when both are 0).
std::string rangeHeader(std::uint64_t start, std::uint64_t end);

// Percent-encodes every byte of a request path but letters, digits and "-./_~".
std::string encodePath(std::string_view path);

// A base URL cut into its origin (scheme://host[:port]) and its base path without
// a trailing "/"; every request path is appended to the base path.
struct BaseUrl {
    std::string origin;
    std::string basePath;
};
BaseUrl splitBaseUrl(std::string_view url);

}  // namespace zor
