// The development server's account API without the transport.
#include "account_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zor::devserver {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

// Fixture owning the service, a temporary crash folder, the notices the service reports and a
// hand-driven clock. The service reads now through the lambda, so tests move time by changing the
// field.
struct Service {
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1000000);
    std::vector<std::string> notices;
    test::TempDir crashes;
    // Thirty days here matches the session test below, where 29 idle days pass and 31 fail.
    AccountService api{ServiceOptions{crashes.path(), std::chrono::hours(24 * 30), -1, true,
                                      [this](const std::string& n) { notices.push_back(n); },
                                      [this] { return now; }}};

    // Fails the test on an unexpected status but still parses and returns the body, which throws
    // if the body is not JSON.
    json post(std::string_view path, const json& body, int expected) {
        ApiAnswer a = api.handle("POST", path, body.dump());
        EXPECT_EQ(a.status, expected) << path << " " << a.body;
        return json::parse(a.body);
    }
    // Returns an empty string when the reply has no session.
    std::string signIn(const std::string& login, const std::string& password) {
        json r = post("/login", {{"login", login}, {"password", password}, {"hwid", "h"}}, 200);
        return r.value("session", "");
    }
};

TEST(AccountService, RegisterSignInAndUseTheSession) {
    Service s;
    s.post("/register", {{"login", "player_1"}, {"password", "секрет1"}, {"email", "a@b.c"}}, 200);
    std::string session = s.signIn("player_1", "секрет1");
    // Forty-three characters from the URL-safe base64 alphabet, with no padding.
    EXPECT_EQ(session.size(), 43u);
    EXPECT_EQ(session.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    json me = s.post("/me", {{"session", session}}, 200);
    EXPECT_EQ(me["user"], (json{{"login", "player_1"}, {"nickname", ""}, {"rank", 0}}));

    // Read without post, as status is a GET; one player is counted after the single sign-in.
    json status = json::parse(s.api.handle("GET", "/status", "").body);
    EXPECT_EQ(status, (json{{"server", "online"}, {"players", 1}}));

    // A game token is good for one use.
    std::string token = s.post("/play", {{"session", session}, {"hwid", "h"}}, 200)["token"];
    // The service records each issued token, so the test can check that exactly one was handed
    // out.
    EXPECT_EQ(s.api.issuedTokens(), std::vector<std::string>{token});
    EXPECT_EQ(s.post("/redeem", {{"token", token}}, 200)["login"], "player_1");
    s.post("/redeem", {{"token", token}}, 403);

    s.post("/logout", {{"session", session}}, 200);
    // After logout the session gets the same 401 message as an expired one.
    EXPECT_EQ(s.post("/me", {{"session", session}}, 401)["message"],
              "сессия истекла, войдите снова");
}

TEST(AccountService, SessionsLastAMonthFromTheLastVisit) {
    Service s;
    s.api.addAccount("ann", {"password", "", "Ann", 3});
    std::string session = s.signIn("ann", "password");
    s.now += std::chrono::hours(24 * 29);
    // A visit 29 days after sign-in is inside the month and restarts it.
    s.post("/me", {{"session", session}}, 200);
    s.now += std::chrono::hours(24 * 29);
    s.post("/me", {{"session", session}}, 200);
    // The session is 89 days old in total, but only the 31 days since the last visit count, and
    // those pass the month.
    s.now += std::chrono::hours(24 * 31);
    s.post("/me", {{"session", session}}, 401);
}

TEST(AccountService, RefusalsCarryARussianMessage) {
    Service s;
    s.api.addAccount("ann", {"password", "", "Ann", 3});
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        int status;
        const char* message;
    } cases[] = {
        {"POST", "/login", R"({"login":"ann","password":"wrong","hwid":"h"})", 401,
         "неверный логин или пароль"},
        {"POST", "/login", R"({"login":"bob","password":"password","hwid":"h"})", 401,
         "неверный логин или пароль"},
        {"POST", "/register", R"({"login":"ann","password":"password","email":"a@b.c"})", 409,
         "этот логин уже занят"},
        {"POST", "/register", R"({"login":"a b","password":"password","email":"a@b.c"})", 400,
         "логин: от 3 до 20 символов, латинские буквы, цифры, _ и -"},
        {"POST", "/register", R"({"login":"bob","password":"12345","email":"a@b.c"})", 400,
         "пароль должен быть от 6 до 128 символов"},
        {"POST", "/register", R"({"login":"bob","password":"password","email":"ab.c"})", 400,
         "некорректный адрес почты"},
        {"POST", "/login", "not json", 400, "некорректный запрос"},
        {"POST", "/me", R"({"session":5})", 400, "некорректный запрос"},
        {"POST", "/play", R"({"session":"unknown","hwid":"h"})", 401,
         "сессия истекла, войдите снова"},
        {"POST", "/crash", R"({"session":"unknown","launcher":"1","report":"r"})", 401,
         "сессия истекла, войдите снова"},
        {"GET", "/login", "", 405, "метод не поддерживается"},
        {"POST", "/status", "", 405, "метод не поддерживается"},
        {"POST", "/nothing", "{}", 404, "неизвестный запрос"},
    };
    // Every refusal is a JSON object with a message. A bad password and an unknown login both give
    // 401 with one text, and a wrong method gives 405 even on a known path.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        ApiAnswer a = s.api.handle(c.method, c.path, c.body);
        EXPECT_EQ(a.status, c.status);
        // Parsing with exceptions off yields a discarded value on bad text, so a non-JSON reply
        // fails the assertion instead of throwing.
        json reply = json::parse(a.body, nullptr, false);
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ(reply.value("message", ""), c.message);
    }
}

TEST(AccountService, EachCrashReportBecomesAFile) {
    Service s;
    s.api.addAccount("ann", {"password", "", "Ann", 3});
    std::string session = s.signIn("ann", "password");
    test::writeFile(s.crashes / "crash-0001.txt", "left by an earlier run");
    s.post("/crash", {{"session", session}, {"launcher", "1.1.6"}, {"report", "первый"}}, 200);
    s.post("/crash", {{"session", session}, {"launcher", "1.1.6"}, {"report", "второй"}}, 200);
    // A file already in the folder is kept, and numbering continues after it.
    EXPECT_EQ(test::readFile(s.crashes / "crash-0001.txt"), "left by an earlier run");
    EXPECT_EQ(test::readFile(s.crashes / "crash-0002.txt"), "первый");
    EXPECT_EQ(test::readFile(s.crashes / "crash-0003.txt"), "второй");
    // One notice per stored report, naming the file path, the login and the launcher version.
    ASSERT_EQ(s.notices.size(), 2u);
    EXPECT_EQ(s.notices[1], "crash " + (s.crashes / "crash-0003.txt").string() + " ann 1.1.6");
}

}  // namespace
}  // namespace zor::devserver
