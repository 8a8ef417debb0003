// What only a POSIX system offers the transport tests: its errno codes in the file texts, a
// device that is always full, the command-line tools that compute a pin independently, the
// key check inside the handshake, and the standard proxy variables (Windows takes the user's
// proxy settings instead).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "loopback_server.h"
#include "net/http.h"
#include "net/scripted.h"
#include "support/temp_dir.h"

namespace zor {
namespace {

using loopback::Server;
using test::answer;
using test::withBody;

constexpr char kMismatch[] = "сертификат сервера не совпадает (возможна подмена соединения)";

TEST(DownloadPosix, FileFailuresGiveTheTextAndErrno) {
    test::TempDir dir;
    Server server;
    server.route("/cdn", answer(withBody(200, "data")));
    Http http(server.origin(), server.pin());
    std::atomic<bool> cancel{false};
    std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {dir / "no such folder" / "part.bin", "не удалось записать файл (2)"},
    };
    if (std::filesystem::exists("/dev/full"))
        cases.emplace_back("/dev/full", "ошибка записи на диск (28)");
    const auto ignore = [](const std::uint64_t&) {};
    for (const auto& [file, error] : cases)
        EXPECT_EQ(http.download("/cdn/part.bin", file, 0, ignore, cancel), error) << file;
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

// libcurl compares the key inside the handshake, so the server with the wrong key never
// completes one.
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

}  // namespace
}  // namespace zor
