// The key check of WinHTTP: the handshake shows the server's key, and the request is closed
// before it is sent when the key is wrong.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "net/http.h"
#include "net/scripted.h"
#include "support/wine.h"

namespace zor {
namespace {

TEST(HttpPin, WrongKeyServerReceivesNoByteOfAPost) {
    loopback::Server server;
    server.route("/", test::answer(test::withBody(200, "ok")));
    const std::string expected = server.otherPin();  // the server serves its first key
    ASSERT_NE(expected, server.pin());

    Http http(server.origin(), expected);
    HttpReply reply = http.postJson("/api/v1/login", "{\"password\":\"secret\"}");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, "сертификат сервера не совпадает (возможна подмена соединения)");

    EXPECT_TRUE(server.requests().empty());  // no body: the request never completed
    auto connections = server.connections();
    ASSERT_FALSE(connections.empty());  // the client did connect...
    // ...but sent nothing. Wine's WinHTTP sends the head even after the request is closed.
    if (!test::underWine()) {
        for (const auto& connection : connections) EXPECT_EQ(connection.bytesReceived, 0u);
    }
}

}  // namespace
}  // namespace zor
