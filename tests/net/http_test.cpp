#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "loopback_server.h"
#include "net/http.h"
#include "scripted.h"
#include "support/temp_dir.h"

namespace zor {
namespace {

using loopback::Request;
using loopback::Response;
using loopback::Server;
using test::answer;
using test::withBody;

constexpr char kMismatch[] = "сертификат сервера не совпадает (возможна подмена соединения)";

HttpTimeouts shortTimeouts() {
    HttpTimeouts t;
    t.resolveMs = 1000;
    t.connectMs = 1000;
    t.sendMs = 1000;
    t.receiveMs = 400;
    return t;
}

TEST(Http, GetReturnsStatusAndBodyAndSendsOurHeaders) {
    Server server;
    server.route("/cdn", answer(withBody(200, "payload")));
    Http http(server.origin(), server.pin());

    HttpReply reply = http.get("/cdn/a b/ф.txt");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "payload");
    EXPECT_EQ(reply.error, "");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/cdn/a%20b/%D1%84.txt");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].header("User-Agent"), "Zorvane-KL-Launcher/1.0");
    EXPECT_NE(requests[0].header("Accept-Encoding").find("gzip"), std::string::npos);
    EXPECT_NE(requests[0].header("Accept-Encoding").find("deflate"), std::string::npos);
    EXPECT_FALSE(requests[0].hasHeader("Range"));
}

TEST(Http, ErrorStatusIsASuccessfulTransport) {
    Server server;
    server.route("/", answer(withBody(404, "{\"error\":\"нет такого\"}")));
    Http http(server.origin(), server.pin());
    HttpReply reply = http.get("/missing");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"error\":\"нет такого\"}");
    EXPECT_EQ(reply.error, "");
}

TEST(Http, PostJsonSendsBodyAndContentTypeAndReusesTheConnection) {
    Server server;
    server.route("/api/v1", [](const Request& request) {
        return withBody(200, "echo:" + request.body);
    });
    Http http(server.origin() + "/ignored/base", server.pin());
    HttpReply first = http.postJson("/api/v1/login", "{\"login\":\"a\"}");
    HttpReply second = http.postJson("/api/v1/me", "");
    HttpReply third = http.get("/api/v1/status");
    EXPECT_EQ(first.body, "echo:{\"login\":\"a\"}");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(third.status, 200);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/login");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Length"), "13");
    EXPECT_FALSE(requests[0].hasHeader("Expect"));
    EXPECT_EQ(requests[1].header("Content-Length"), "0");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].body, "");
    // One object, one kept-alive connection.
    EXPECT_EQ(server.connections().size(), 1u);
    EXPECT_EQ(requests[2].connection, requests[0].connection);
}

TEST(Http, PostWithoutContentTypeGetsNoneInvented) {
    Server server;
    server.route("/", answer(withBody(200, "")));
    Http http(server.origin(), server.pin());
    EXPECT_EQ(http.request("POST", "/crash", "raw", "X-Extra: 1\r\n").status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_EQ(requests[0].header("X-Extra"), "1");
    EXPECT_EQ(requests[0].body, "raw");
}

TEST(Http, GzipBodyIsDecoded) {
    static const char kGzip[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\xc8\x40\x27\x01\xe3"
        "\x51\x3d\x8d\x17\x00\x00\x00";
    Server server;
    Response response = withBody(200, std::string(kGzip, sizeof kGzip - 1));
    response.headers.emplace_back("Content-Encoding", "gzip");
    server.route("/", answer(response));
    Http http(server.origin(), server.pin());
    HttpReply reply = http.get("/manifest.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello hello hello hello");
}

TEST(Http, UnparsableBaseUrlGivesAnUnusableObject) {
    for (const char* url : {"", "127.0.0.1:8443", "ftp://127.0.0.1/", "https://", "://x",
                            "https://exa mple.test/"}) {
        Http http(url, "");
        HttpReply reply = http.postJson("/login", "{}");
        EXPECT_EQ(reply.status, 0) << url;
        EXPECT_EQ(reply.error, "некорректный адрес сервера") << url;
        std::atomic<bool> cancel{false};
        EXPECT_EQ(http.download("/f", "/nonexistent/never", 0, {}, cancel),
                  "некорректный адрес сервера");
    }
}

TEST(HttpPin, OnlyTheExactLowercasePinIsAccepted) {
    Server server;
    server.route("/", answer(withBody(200, "ok")));
    std::string pin = server.pin();
    ASSERT_EQ(pin.size(), 64u);
    std::string upper = pin;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, pin);

    struct Case {
        std::string pin;
        int status;
        std::string error;
    } cases[] = {
        {pin, 200, ""},
        {upper, 0, kMismatch},
        {" " + pin, 0, kMismatch},
        {pin + " ", 0, kMismatch},
        {server.otherPin(), 0, kMismatch},
        {std::string(64, '0'), 0, kMismatch},
        // No pin: normal chain validation, which a self-signed certificate fails.
        {"", 0, "ошибка защищённого соединения"},
    };
    for (const auto& c : cases) {
        Http http(server.origin(), c.pin);
        HttpReply reply = http.get("/x");
        EXPECT_EQ(reply.status, c.status) << c.pin;
        EXPECT_EQ(reply.error, c.error) << c.pin;
        EXPECT_EQ(reply.body, c.status ? "ok" : "") << c.pin;
    }
    EXPECT_EQ(server.requests().size(), 1u);  // only the pinned request arrived
}

TEST(HttpPin, WrongKeyServerReceivesNoByteOfAPost) {
    Server server;
    server.route("/", answer(withBody(200, "ok")));
    std::string expected = server.otherPin();  // the server serves its first key
    ASSERT_NE(expected, server.pin());

    Http http(server.origin(), expected);
    HttpReply reply = http.postJson("/api/v1/login", "{\"password\":\"secret\"}");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, kMismatch);

    EXPECT_TRUE(server.requests().empty());
    auto connections = server.connections();
    ASSERT_FALSE(connections.empty());  // the client did connect...
    for (const auto& connection : connections) {
        EXPECT_FALSE(connection.handshakeDone);  // ...but ended the handshake
        EXPECT_EQ(connection.bytesReceived, 0u);
    }
}

TEST(HttpPin, KeyIsCheckedOnEveryNewConnection) {
    Server server;
    Response close = withBody(200, "ok");
    close.close = true;  // every request needs a new connection
    server.route("/", answer(close));
    Http http(server.origin(), server.pin());
    EXPECT_EQ(http.get("/a").status, 200);
    server.serveOtherKey(true);
    HttpReply reply = http.get("/b");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, kMismatch);
    server.serveOtherKey(false);
    EXPECT_EQ(http.get("/c").status, 200);
}

TEST(HttpPin, PlainHttpNeverChecksTheKey) {
    loopback::Options options;
    options.tls = false;
    Server server(options);
    server.route("/", answer(withBody(200, "plain")));
    Http http(server.origin(), std::string(64, 'a'));
    HttpReply reply = http.get("/x");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "plain");
}

TEST(HttpPin, MatchesTheCommandLineDigestOfTheCertificate) {
    if (std::system("command -v openssl >/dev/null 2>&1 && command -v sha256sum >/dev/null 2>&1") !=
        0) {
        GTEST_SKIP() << "openssl or sha256sum not on PATH";
    }
    test::TempDir dir;
    Server server;
    test::writeFile(dir / "cert.pem", server.certificatePem());
    std::string command = "openssl x509 -pubkey -noout -in '" + (dir / "cert.pem").string() +
                          "' | openssl pkey -pubin -outform der | sha256sum";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_EQ(std::string(line).substr(0, 64), server.pin());
    EXPECT_EQ(loopback::pinOfCertificate(server.certificatePem()), server.pin());
}

TEST(HttpFailures, TimeoutsRefusalsAndDropsGiveTheirTexts) {
    Server server;
    Response stall = withBody(200, "never");
    stall.stallAfter = 0;  // read the request, answer nothing
    server.route("/stall", answer(stall));
    Response stallBody = withBody(200, std::string(1000, 'x'));
    stallBody.stallAfter = 200;  // the head and part of the body, then silence
    server.route("/stall-body", answer(stallBody));
    Response drop = withBody(200, std::string(1000, 'x'));
    drop.dropAfter = 300;
    server.route("/drop", answer(drop));
    Response hangUp = withBody(200, "x");
    hangUp.dropAfter = 0;
    server.route("/hangup", answer(hangUp));

    Response garbage;
    garbage.raw = "garbage\r\n\r\n";
    server.route("/garbage", answer(garbage));

    std::uint16_t closedPort = 0;
    {
        Server gone;
        closedPort = gone.port();
    }
    // Listening, but never accepting: the kernel takes the connection, nobody answers the
    // TLS hello, so only the connect timeout ends the wait.
    int mute = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(mute, 4), 0);
    ::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &length);
    std::string muteOrigin = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    struct Case {
        std::string origin;
        std::string path;
        std::string error;
    } cases[] = {
        {server.origin(), "/stall", "сервер не отвечает (таймаут)"},
        {server.origin(), "/stall-body", "сервер не отвечает (таймаут)"},
        {server.origin(), "/drop", "соединение оборвалось"},
        {server.origin(), "/hangup", "соединение оборвалось"},
        {"https://127.0.0.1:" + std::to_string(closedPort), "/x",
         "не удаётся подключиться к серверу"},
        {muteOrigin, "/x", "сервер не отвечает (таймаут)"},
    };
    for (const auto& c : cases) {
        Http http(c.origin, server.pin(), shortTimeouts());
        HttpReply reply = http.get(c.path);
        EXPECT_EQ(reply.status, 0) << c.path;
        EXPECT_EQ(reply.error, c.error) << c.path;
        EXPECT_EQ(reply.body, "") << c.path;
    }
    ::close(mute);

    // Not HTTP at all: the step's words and the backend's own code.
    Http http(server.origin(), server.pin(), shortTimeouts());
    HttpReply reply = http.get("/garbage");
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.error.starts_with("сервер не ответил (")) << reply.error;
}

TEST(Http, ProxyFromTheStandardVariableIsUsed) {
    loopback::Options options;
    options.tls = false;
    Server proxy(options);
    proxy.route("http://", answer(withBody(200, "via proxy")));
    test::ScopedEnv variable("http_proxy", proxy.origin());
    test::ScopedEnv bypass("no_proxy", "");

    Http http("http://content.invalid:8080", "");
    HttpReply reply = http.get("/cdn/manifest.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "via proxy");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://content.invalid:8080/cdn/manifest.json");
}

TEST(HttpFailures, ServerHangingUpDuringALargePostDoesNotKillTheProcess) {
    // A write to a closed TLS connection must fail, not raise SIGPIPE (whose default
    // action would end the launcher).
    loopback::Options options;
    options.maxBody = 1024;
    Server server(options);
    server.route("/", answer(withBody(200, "")));
    Http http(server.origin(), server.pin(), shortTimeouts());
    const std::string report(8 * 1024 * 1024, 'r');
    for (int attempt = 0; attempt < 3; ++attempt) {
        HttpReply reply = http.postJson("/crash", report);
        if (reply.status != 413) {
            EXPECT_EQ(reply.status, 0);
            EXPECT_EQ(reply.error, "соединение оборвалось");
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFailures, BodyLimitIsExactlySixteenMebibytes) {
    constexpr std::size_t kLimit = 16 * 1024 * 1024;
    Server server;
    server.route("/fits", answer(withBody(200, std::string(kLimit, 'a'))));
    server.route("/over", answer(withBody(200, std::string(kLimit + 1, 'a'))));
    Http http(server.origin(), server.pin());

    HttpReply fits = http.get("/fits");
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body.size(), kLimit);
    EXPECT_EQ(fits.error, "");

    HttpReply over = http.get("/over");
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.error, "слишком большой ответ");
    EXPECT_EQ(over.body, "");

    EXPECT_EQ(http.get("/fits").status, 200);  // the object stays usable
}

TEST(HttpReader, GetsStatusThenBlocksAndCanRefuse) {
    Server server;
    server.route("/", answer(withBody(200, "abcdef")));
    Http http(server.origin(), server.pin());

    std::string seen;
    HttpReader reader;
    reader.begin = [&](int status) {
        seen += "[" + std::to_string(status) + "]";
        return true;
    };
    reader.write = [&](const char* data, std::size_t size) {
        seen.append(data, size);
        return true;
    };
    HttpReply reply = http.request("GET", "/x", {}, {}, &reader);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(seen, "[200]abcdef");

    reader.write = [](const char*, std::size_t) { return false; };
    reply = http.request("GET", "/x", {}, {}, &reader);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, "");  // the reader keeps its own text

    reader.begin = [](int) { return false; };
    reply = http.request("GET", "/x", {}, {}, &reader);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, "");

    // A throwing reader must not unwind through the HTTP backend.
    reader.begin = [](int) -> bool { throw std::runtime_error("reader bug"); };
    reply = http.request("GET", "/x", {}, {}, &reader);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, "внутренняя ошибка");
    EXPECT_EQ(http.get("/x").status, 200);
}

}  // namespace
}  // namespace zor
