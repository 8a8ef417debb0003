// The loopback server's static files are what the development server and the patcher's
// tests serve content with, so their range answers are checked here through Http.
#include <gtest/gtest.h>

#include <memory>

#include "loopback_server.h"
#include "net/http.h"
#include "support/temp_dir.h"

namespace zor {
namespace {

// Files are served from dir/root under the /cdn prefix, while secret.txt lies outside that root so
// the traversal cases can show it is never reached.
TEST(LoopbackStaticFiles, AnswersRangesLikeAContentServer) {
    test::TempDir dir;
    test::writeFile(dir / "root/dir/file.bin", "0123456789");
    test::writeFile(dir / "secret.txt", "outside");
    loopback::Server server;
    server.route("/cdn", loopback::staticFiles(dir / "root"));
    Http http(server.origin(), server.pin());

    // Each case is one GET with its range sent as a Range header. An open end such as bytes=7-
    // runs to the last byte, and an end past the file is cut (8-100 gives "89"). A suffix -3 takes
    // the last three bytes, and a start equal to the size (10-) gives 416. A reversed, multiple or
    // non-bytes range falls back to the whole file with 200.
    struct Case {
        const char* path;
        const char* range;  // "" = no Range header
        int status;
        const char* body;
    } cases[] = {
        {"/cdn/dir/file.bin", "", 200, "0123456789"},
        {"/cdn/dir/file.bin", "bytes=0-0", 206, "0"},
        {"/cdn/dir/file.bin", "bytes=3-6", 206, "3456"},
        {"/cdn/dir/file.bin", "bytes=7-", 206, "789"},
        {"/cdn/dir/file.bin", "bytes=8-100", 206, "89"},
        {"/cdn/dir/file.bin", "bytes=-3", 206, "789"},
        {"/cdn/dir/file.bin", "bytes=10-", 416, ""},
        {"/cdn/dir/file.bin", "bytes=6-3", 200, "0123456789"},      // malformed: ignored
        {"/cdn/dir/file.bin", "bytes=0-1,4-5", 200, "0123456789"},  // several: ignored
        {"/cdn/dir/file.bin", "items=0-1", 200, "0123456789"},
        {"/cdn/dir/missing.bin", "", 404, ""},
        {"/cdn/dir", "", 404, ""},
        {"/cdn/../secret.txt", "", 404, ""},
        {"/cdn/dir/../../secret.txt", "", 404, ""},
        {"/cdnx/dir/file.bin", "", 404, ""},
    };
    for (const auto& c : cases) {
        // Extra headers go in as raw lines ending in CRLF, and an empty string adds none.
        std::string header = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        HttpReply reply = http.request("GET", c.path, {}, header);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.range;
        EXPECT_EQ(reply.body, c.body) << c.path << " " << c.range;
    }
    // Everything above went over kept-alive connections, in order.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

// With cert and key files set, the first server writes them and the second loads them, so both
// report the same pin.
TEST(LoopbackServer, KeyFilesKeepThePinAcrossRestarts) {
    test::TempDir dir;
    loopback::Options options;
    options.certFile = dir / "cert.pem";
    options.keyFile = dir / "key.pem";
    std::string pin;
    {
        loopback::Server first(options);
        pin = first.pin();
    }
    ASSERT_TRUE(std::filesystem::exists(options.keyFile));
    auto permissions = std::filesystem::status(options.keyFile).permissions();
    // The written private key must not be readable by other users.
    EXPECT_EQ(permissions & std::filesystem::perms::others_read, std::filesystem::perms::none);

    loopback::Server second(options);
    EXPECT_EQ(second.pin(), pin);
    second.route("/", [](const loopback::Request&) { return loopback::Response{}; });
    // A default Response is expected to answer 200, and the client pinned to the first server's
    // key accepts the reloaded one.
    EXPECT_EQ(Http(second.origin(), pin).get("/").status, 200);
}

// Construction throws where ::1 cannot be bound, and that case is a skip rather than a failure.
TEST(LoopbackServer, ServesOnIpv6Loopback) {
    loopback::Options options;
    options.host = "::1";
    std::unique_ptr<loopback::Server> server;
    try {
        server = std::make_unique<loopback::Server>(options);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    server->route("/", [](const loopback::Request&) {
        loopback::Response response;
        response.body = "six";
        return response;
    });
    // The IPv6 literal is bracketed in the origin so that the colon before the port stays
    // unambiguous.
    ASSERT_EQ(server->origin(), "https://[::1]:" + std::to_string(server->port()));
    HttpReply reply = Http(server->origin(), server->pin()).get("/x");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "six");
}

}  // namespace
}  // namespace zor
