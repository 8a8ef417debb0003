// A small HTTP/1.1 server on loopback, over TLS by default, for tests and the development
// server. It answers with handlers chosen by path prefix, can be told to misbehave per
// response, and records what arrived.
//
//   zor::loopback::Server server;                 // https://127.0.0.1:<free port>, fresh key
//   server.route("/cdn", zor::loopback::staticFiles(folder));   // GET, ranged GET, HEAD
//   server.route("/api/v1/status", [](const zor::loopback::Request& request) {
//       zor::loopback::Response answer;
//       answer.body = "{\"online\":true}";
//       return answer;
//   });
//   zor::Http http(server.origin(), server.pin());
//   ...
//   server.requests();  // every complete request, in arrival order
//   server.stop();      // or the destructor: closes every connection and joins every thread
//
// The longest matching prefix wins ("/cdn" matches "/cdn" and "/cdn/...", not "/cdnx");
// without a match the answer is 404. Handlers run on the connection's own thread, so they
// must guard what they share. Every wait inside the server ends when it stops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zor::loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;   // as sent, still percent-encoded
    std::string version;  // "HTTP/1.1"
    Headers headers;      // in the order sent
    std::string body;
    std::string rest;            // target after the matched route prefix (with its "?..." if any)
    std::size_t connection = 0;  // index into Server::connections()

    // Value of the first header of that name (any case), or empty.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

struct Response {
    int status = 200;
    Headers headers;  // sent after Content-Length; add Content-Type etc. here
    std::string body;
    // When set, the body is this many bytes of the file from `fileOffset` instead of `body`.
    std::filesystem::path file;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;

    // Misbehaviour. Byte counts are over the whole answer: head, body, then `extra`.
    std::string raw;    // when set, these bytes are the whole answer; the connection then closes
    std::string extra;  // sent after the body, not counted in Content-Length
    bool noContentLength = false;  // the body ends when the connection closes
    bool close = false;            // close the connection after this answer
    std::int64_t dropAfter = -1;   // close the connection after this many bytes
    std::int64_t stallAfter = -1;  // after this many bytes send nothing more, then close
    int stallMs = 0;               // how long a stall lasts; 0 = until the client goes or stop()
};

using Handler = std::function<Response(const Request&)>;

struct ConnectionRecord {
    std::uint64_t bytesReceived = 0;  // bytes of HTTP (after TLS) that arrived
    bool handshakeDone = false;       // TLS handshake completed (always true on plain http)
    std::size_t requests = 0;         // complete requests on this connection
};

struct Options {
    bool tls = true;
    std::string host = "127.0.0.1";  // or "::1"
    std::uint16_t port = 0;          // 0: any free port
    // PEM files of the key: loaded when both exist; otherwise a key is made and, when the
    // names are set, written there (the key file private), so a restart keeps the pin.
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    bool record = true;  // keep requests() (a long-running server may turn it off)
    // A request announcing a longer body is answered 413 and its connection closed without
    // reading the body; 0 = no limit.
    std::uint64_t maxBody = 0;
};

class Server {
public:
    // Listens at once; throws std::runtime_error when it cannot.
    explicit Server(Options options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void route(std::string prefix, Handler handler);
    void stop();

    std::uint16_t port() const;
    std::string origin() const;  // "https://127.0.0.1:port" (or http, or [::1])

    // Lowercase hex SHA-256 of the DER public-key info of the key being served; empty on http.
    std::string pin() const;
    // New connections get a second key (made on first use) while `on`; its pin.
    void serveOtherKey(bool on);
    std::string otherPin() const;
    std::string certificatePem() const;  // of the key being served

    std::vector<Request> requests() const;
    std::vector<ConnectionRecord> connections() const;
    void clearRecords();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Serves the files below `root` (GET and HEAD; "Range: bytes=a-b", "bytes=a-" and
// "bytes=-n" answered 206, an unsatisfiable range 416; a path leaving the root, a folder
// or a missing file 404). The request's `rest` is the file's path below the root.
Handler staticFiles(std::filesystem::path root);

// "https://127.0.0.1:port" (or http, or [::1]) of a server with these options.
std::string originOf(const Options& options, std::uint16_t port);

// Lowercase hex SHA-256 of the DER SubjectPublicKeyInfo in a PEM certificate; empty if the
// text is not one.
std::string pinOfCertificate(std::string_view pem);

}  // namespace zor::loopback
