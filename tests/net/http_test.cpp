#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "loopback_server.h"
#include "net/http.h"
#include "scripted.h"
#include "support/loopback_ports.h"
#include "support/temp_dir.h"
#include "support/wine.h"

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
    // Wine's WinHTTP refuses the decompression option, so it asks for no coding at all.
    const std::string coding = requests[0].header("Accept-Encoding");
    if (!test::underWine() || !coding.empty()) {
        EXPECT_NE(coding.find("gzip"), std::string::npos);
        EXPECT_NE(coding.find("deflate"), std::string::npos);
    }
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
    server.route("/api/v1",
                 [](const Request& request) { return withBody(200, "echo:" + request.body); });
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
    // Wine's WinHTTP cannot decode: the body comes as it was sent, and the Http still works.
    EXPECT_THAT(reply.body, test::orUnderWine("hello hello hello hello", response.body));
}

TEST(Http, UnparsableBaseUrlGivesAnUnusableObject) {
    for (const char* url :
         {"", "127.0.0.1:8443", "ftp://127.0.0.1/", "https://", "://x", "https://exa mple.test/"}) {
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
    // Only the pinned request arrived. Wine's WinHTTP sends the head of a request even when
    // the key check closes it, so there each of the five refused GETs arrives as well.
    EXPECT_EQ(server.requests().size(), test::underWine() ? 6u : 1u);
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
    test::MuteListener mute;
    ASSERT_NE(mute.port(), 0);
    std::string muteOrigin = "https://127.0.0.1:" + std::to_string(mute.port());

    struct Case {
        std::string origin;
        std::string path;
        std::string error;
        std::string wine;  // what Wine's WinHTTP says instead, where it differs
    } cases[] = {
        // Wine passes the socket's timeout code through, while waiting for the head and the body.
        {server.origin(), "/stall", "сервер не отвечает (таймаут)", "сервер не ответил (10060)"},
        {server.origin(), "/stall-body", "сервер не отвечает (таймаут)", "обрыв связи (10060)"},
        {server.origin(), "/drop", "соединение оборвалось", ""},
        // Wine calls a connection closed before the answer an invalid answer.
        {server.origin(), "/hangup", "соединение оборвалось", "сервер не ответил (12152)"},
        {"https://127.0.0.1:" + std::to_string(closedPort), "/x",
         "не удаётся подключиться к серверу", ""},
        // Wine ends a handshake that times out as a failed one.
        {muteOrigin, "/x", "сервер не отвечает (таймаут)", "ошибка защищённого соединения"},
    };
    for (const auto& c : cases) {
        Http http(c.origin, server.pin(), shortTimeouts());
        HttpReply reply = http.get(c.path);
        EXPECT_EQ(reply.status, 0) << c.path;
        EXPECT_THAT(reply.error, test::orUnderWine(c.error, c.wine.empty() ? c.error : c.wine))
            << c.path;
        EXPECT_EQ(reply.body, "") << c.path;
    }

    // Not HTTP at all: the step's words and the backend's own code.
    Http http(server.origin(), server.pin(), shortTimeouts());
    HttpReply reply = http.get("/garbage");
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.error.starts_with("сервер не ответил (")) << reply.error;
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
            // Wine passes the socket's reset code through.
            EXPECT_THAT(reply.error,
                        test::orUnderWine("соединение оборвалось", "ошибка отправки (10054)"));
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

// The cancel of a request whose body is kept in memory ends it wherever it waits, well before
// the minute the receive timeout would take.
TEST(HttpCancel, ACancelEndsTheRequestWhereverItWaits) {
    Server server;
    Response head = withBody(200, "never");
    head.stallAfter = 0;  // the request is read, no answer comes
    server.route("/head", answer(head));
    Response body = withBody(200, std::string(1000, 'x'));
    body.stallAfter = 200;  // the head and part of the body, then silence
    server.route("/body", answer(body));
    HttpTimeouts patient;
    patient.receiveMs = 60000;
    // Wine's WinHTTP does not end a waiting call when another thread closes its request: there
    // only the receive timeout ends the wait, and the cancel still gives the outcome.
    if (test::underWine()) patient.receiveMs = 3000;

    for (const char* path : {"/head", "/body"}) {
        SCOPED_TRACE(path);
        server.clearRecords();
        Http http(server.origin(), server.pin(), patient);
        std::atomic<bool> cancel{false};
        auto reply = std::async(std::launch::async, [&] { return http.get(path, &cancel); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(server.requests().size(), 1u);
        cancel = true;
        ASSERT_EQ(reply.wait_until(deadline), std::future_status::ready);
        const HttpReply got = reply.get();
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.error, "отменено");
        EXPECT_EQ(got.body, "");
    }

    // Set before the call: nothing is sent. The same Http then works as before.
    server.clearRecords();
    server.route("/fine", answer(withBody(200, "fine")));
    Http http(server.origin(), server.pin(), patient);
    std::atomic<bool> cancel{true};
    const HttpReply refused = http.get("/fine", &cancel);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.error, "отменено");
    EXPECT_TRUE(server.requests().empty());
    cancel = false;
    EXPECT_EQ(http.get("/fine", &cancel).body, "fine");
}

}  // namespace
}  // namespace zor
