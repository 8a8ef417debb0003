/*
 * Checks the account API's JSON helpers without a network. It covers building request bodies under
 * a UTF-8 policy, turning refusals into messages, and reading user and status replies. A failed
 * user read leaves its output as it was.
 */
#include "account/api_json.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(ApiJson, BodiesAreCompactSortedAndKeepUtf8) {
    auto body = jsonBody({{"password", "пароль \"1\""}, {"login", "Игрок"}, {"hwid", "ab"}},
                         BadUtf8::Refuse);
    ASSERT_TRUE(body);
    // Keys come out sorted regardless of input order, quotes are escaped and Cyrillic stays as raw
    // UTF-8.
    EXPECT_EQ(*body, "{\"hwid\":\"ab\",\"login\":\"Игрок\",\"password\":\"пароль \\\"1\\\"\"}");
}

TEST(ApiJson, InvalidUtf8IsRefusedOrReplaced) {
    // Refuse returns no body at all for a bad byte.
    EXPECT_FALSE(jsonBody({{"login", "a\xff"}}, BadUtf8::Refuse));
    // A sequence cut short at the end, and a stray byte inside.
    auto body = jsonBody({{"report", "x\xd0\x96y\xd0"}}, BadUtf8::Replace);
    ASSERT_TRUE(body);
    // The complete two-byte letter survives; only the dangling lead byte at the end becomes the
    // three-byte replacement.
    EXPECT_EQ(*body, "{\"report\":\"x\xd0\x96y\xef\xbf\xbd\"}");
    body = jsonBody({{"report", "a\x80z"}}, BadUtf8::Replace);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "{\"report\":\"a\xef\xbf\xbdz\"}");
}

// A string message is used even when empty. A message of another type, a non-object or a non-JSON
// body gives the server-error text, and an object without a message gives the plain code text.
// JSON comments count as malformed.
TEST(ApiJson, RefusalMessages) {
    struct Case {
        int status;
        const char* body;
        const char* message;
    } cases[] = {
        {401, R"({"message":"неверный пароль"})", "неверный пароль"},
        {404, R"({"message":""})", ""},
        {502, "{}", "ошибка 502"},
        {500, "<html><body>Internal error</body></html>", "ошибка сервера (500)"},
        {400, R"({"message":42})", "ошибка сервера (400)"},
        {400, R"(["message"])", "ошибка сервера (400)"},
        {503, "", "ошибка сервера (503)"},
        {429, "{/*c*/\"message\":\"x\"}", "ошибка сервера (429)"},  // no comments allowed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusalMessage(c.status, c.body), c.message);
    }
}

TEST(ApiJson, UserReplies) {
    UserProfile p;
    ASSERT_TRUE(readUserReply(R"({"user":{"login":"Ann","nickname":"Ray","rank":7}})", "x", p));
    EXPECT_EQ(p.login, "Ann");
    EXPECT_EQ(p.nickname, "Ray");
    EXPECT_EQ(p.rank, 7);

    // Missing fields fall back to the typed login, an empty nickname and rank 0.
    ASSERT_TRUE(readUserReply(R"({"user":{}})", "typed", p));
    EXPECT_EQ(p.login, "typed");
    EXPECT_EQ(p.nickname, "");
    EXPECT_EQ(p.rank, 0);

    p = {"keep", "me", 3};
    // Wrong types, a fractional rank or a rank of 2^32 fail, and p keeps its earlier values.
    for (const char* bad :
         {R"({"user":"Ann"})", R"({})", R"({"user":{"rank":"7"}})", R"({"user":{"rank":1.5}})",
          R"({"user":{"rank":4294967296}})", R"({"user":{"login":5}})", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(readUserReply(bad, "x", p));
    }
    EXPECT_EQ(p.login, "keep");
    EXPECT_EQ(p.rank, 3);
}

TEST(ApiJson, StatusReplies) {
    struct Case {
        const char* body;
        bool ok;
        bool online;
        int players;
    } cases[] = {
        {R"({"server":"online","players":12})", true, true, 12},
        {R"({"server":"Online","players":12})", true, false, 12},
        {R"({"server":"offline"})", true, false, 0},
        {R"({})", true, false, 0},
        {R"({"server":true})", false, false, 0},
        {R"({"server":"online","players":"12"})", false, false, 0},
        {R"([])", false, false, 0},
    };
    // The server field must be exactly "online". A missing field means offline with 0 players,
    // while a wrong type or a non-object fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        bool online = false;
        int players = -1;
        ASSERT_EQ(readStatusReply(c.body, online, players), c.ok);
        if (c.ok) {
            EXPECT_EQ(online, c.online);
            EXPECT_EQ(players, c.players);
        }
    }
}

}  // namespace
}  // namespace zor
