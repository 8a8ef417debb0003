// ApiClient against a scripted loopback server.
#include "account/api_client.h"
#include "account/session_store.h"
#include "loopback_server.h"
#include "support/data_folder.h"
#include "support/loopback_ports.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace zor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Forty-three characters, the length the account service's tokens have.
const std::string kToken(43, 'S');

// Answers every request with the scripted reply.
struct Scripted {
    loopback::Server server;
    std::mutex mutex;
    // The response handed out for every request until the next reply or drop call. The handler and
    // the test both touch it, so the mutex guards it.
    loopback::Response next;

    Scripted() {
        server.route("/", [this](const loopback::Request&) {
            std::lock_guard lock(mutex);
            // Returned by value, so each request gets its own copy.
            return next;
        });
    }
    void reply(int status, std::string body) {
        std::lock_guard lock(mutex);
        // Reset first, so a drop set earlier does not linger into a normal reply.
        next = {};
        next.status = status;
        next.body = std::move(body);
    }
    void dropEveryConnection() {
        std::lock_guard lock(mutex);
        next = {};
        // With this set the client sees no answer, which shows as status 0 in the tests below.
        next.dropAfter = 0;
    }
};

// Four limits shared by every client here; the dev server tests use the same values.
HttpTimeouts shortTimeouts() { return {2000, 2000, 5000, 5000}; }

struct ApiClientTest : ::testing::Test {
    test::OwnDataFolder data;
    Scripted api;
    ApiClient client{api.server.origin() + "/api/v1", api.server.pin(), shortTimeouts(),
                     std::chrono::milliseconds(10)};

    // Signs the client in through a scripted 200, leaving the session file written.
    void signIn() {
        // A minimal well-formed sign-in reply.
        api.reply(200, json{{"session", kToken}, {"user", {{"login", "ann"}}}}.dump());
        UserProfile profile;
        ASSERT_TRUE(client.login("ann", "pw", "hw", true, profile).ok);
        ASSERT_TRUE(fs::exists(sessionFilePath()));
        // Cleared so each test sees only the requests it makes itself.
        api.server.clearRecords();
    }
    json lastBody() {
        auto requests = api.server.requests();
        // A null value when nothing was sent.
        return requests.empty() ? json() : json::parse(requests.back().body);
    }
};

// Extra trailing slashes on the base are dropped, and an empty or bare-slash base puts paths at
// the root.
TEST_F(ApiClientTest, RequestPathsFollowTheBaseUrl) {
    struct Case {
        std::string base;
        const char* target;
    } cases[] = {
        {"/api/v1", "/api/v1/login"},
        {"/api/v1//", "/api/v1/login"},
        {"", "/login"},
        {"/", "/login"},
    };
    // A 401 is enough: the request is recorded whatever the answer.
    api.reply(401, "{}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ApiClient other(api.server.origin() + c.base, api.server.pin(), shortTimeouts());
        UserProfile profile;
        // The return value is ignored; only the recorded request matters.
        other.login("Игрок", "пароль", "0123abcd", true, profile);
        auto requests = api.server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().target, c.target);
        // Keys come in sorted order, compact, with UTF-8 sent as is.
        EXPECT_EQ(requests.back().body,
                  "{\"hwid\":\"0123abcd\",\"login\":\"Игрок\",\"password\":\"пароль\"}");
    }
}

// A JSON message is passed through. A non-JSON body gives the server-error text with the code, and
// a JSON body without a message gives the plain text with the code.
TEST_F(ApiClientTest, RefusalsBecomeMessages) {
    struct Case {
        int status;
        const char* body;
        const char* message;
    } cases[] = {
        {401, R"({"message":"Неверный логин или пароль"})", "Неверный логин или пароль"},
        {500, "<html><body><h1>Internal Server Error</h1></body></html>", "ошибка сервера (500)"},
        {502, "{}", "ошибка 502"},
        {201, R"({"session":"x"})", "ошибка 201"},  // only 200 is success
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        api.reply(c.status, c.body);
        ApiReply reply = client.registerAccount("ann", "pw", "a@b.c");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.message, c.message);
    }
}

// No connection at all reports status 0 and the connect text.
TEST_F(ApiClientTest, NoAnswerGivesTheTransportText) {
    ApiClient down("https://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/api/v1",
                   api.server.pin(), shortTimeouts());
    UserProfile profile;
    ApiReply reply = down.login("ann", "pw", "hw", true, profile);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.message, "не удаётся подключиться к серверу");

    // A pin of 64 zero digits cannot match the server's certificate, so no HTTP status is ever
    // read.
    ApiClient wrongKey(api.server.origin(), std::string(64, '0'), shortTimeouts());
    reply = wrongKey.registerAccount("ann", "pw", "a@b.c");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.message, "сертификат сервера не совпадает (возможна подмена соединения)");
}

TEST_F(ApiClientTest, SignInKeepsTheSessionAndTheProfile) {
    api.reply(200, R"({"session":")" + kToken +
                       R"(","user":{"login":"Ann","nickname":"Рэй","rank":4}})");
    UserProfile profile;
    ApiReply reply = client.login("ann", "pw", "hw", true, profile);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.message, "");
    EXPECT_EQ(client.session(), kToken);
    EXPECT_EQ(profile.login, "Ann");
    EXPECT_EQ(profile.nickname, "Рэй");
    EXPECT_EQ(profile.rank, 4);
    // This client is sent nothing in the test; it gets the token from the file the first client
    // saved.
    ApiClient restarted("https://127.0.0.1:1", "");
    ASSERT_TRUE(restarted.loadSession());
    EXPECT_EQ(restarted.session(), kToken);

    // Not remembered: the file goes.
    client.login("ann", "pw", "hw", false, profile);
    EXPECT_FALSE(fs::exists(sessionFilePath()));
}

TEST_F(ApiClientTest, UnreadableSignInChangesNothing) {
    // Each body is a 200 that lacks a string session or an object user, or is not JSON.
    for (const std::string& body : std::vector<std::string>{
             R"({"user":{"login":"ann"}})", R"({"session":")" + kToken + R"(","user":"ann"})",
             R"({"session":5,"user":{}})", "<html></html>"}) {
        SCOPED_TRACE(body);
        api.reply(200, body);
        UserProfile profile{"before", "", 1};
        ApiReply reply = client.login("ann", "pw", "hw", true, profile);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.message, "непонятный ответ сервера");
        EXPECT_FALSE(client.signedIn());
        EXPECT_EQ(profile.login, "before");
        EXPECT_FALSE(fs::exists(sessionFilePath()));
    }
}

TEST_F(ApiClientTest, CheckSessionForgetsOnlyWhenRefused) {
    signIn();
    UserProfile profile;
    // A user without login leaves profile.login empty, since checkSession has no typed login to
    // fall back on.
    api.reply(200, R"({"user":{"nickname":"Рэй"}})");
    EXPECT_TRUE(client.checkSession(profile).ok);
    EXPECT_EQ(lastBody(), (json{{"session", kToken}}));
    EXPECT_EQ(profile.login, "");
    EXPECT_EQ(profile.nickname, "Рэй");

    // A 200 without a user object is unreadable.
    api.reply(200, R"({"session":"x"})");
    EXPECT_EQ(client.checkSession(profile).message, "непонятный ответ сервера");

    // An outage keeps the sign-in for the next start.
    api.reply(500, "");
    EXPECT_EQ(client.checkSession(profile).status, 500);
    api.dropEveryConnection();
    EXPECT_EQ(client.checkSession(profile).status, 0);
    EXPECT_EQ(client.session(), kToken);
    EXPECT_TRUE(fs::exists(sessionFilePath()));

    // Only a 401 or 403 refusal forgets the session, and the server's message is passed on.
    api.reply(403, R"({"message":"сессия истекла"})");
    ApiReply reply = client.checkSession(profile);
    EXPECT_EQ(reply.message, "сессия истекла");
    EXPECT_FALSE(client.signedIn());
    EXPECT_FALSE(fs::exists(sessionFilePath()));
}

TEST_F(ApiClientTest, CheckSessionForgetsOn401) {
    signIn();
    UserProfile profile;
    api.reply(401, "{}");
    client.checkSession(profile);
    EXPECT_FALSE(client.signedIn());
    EXPECT_FALSE(fs::exists(sessionFilePath()));
}

TEST_F(ApiClientTest, PlayGivesTheToken) {
    signIn();
    // Set beforehand to show that the token is written only on success.
    std::string token = "unchanged";
    api.reply(200, R"({"token":"game-token"})");
    EXPECT_TRUE(client.play("hw", token).ok);
    EXPECT_EQ(token, "game-token");
    // The body carries both the session and the hardware id.
    EXPECT_EQ(lastBody(), (json{{"hwid", "hw"}, {"session", kToken}}));

    // Missing, non-string or non-object token replies count as unreadable.
    for (const char* body : {R"({})", R"({"token":7})", R"(["token"])"}) {
        api.reply(200, body);
        token = "unchanged";
        ApiReply reply = client.play("hw", token);
        EXPECT_EQ(reply.message, "непонятный ответ сервера") << body;
        EXPECT_EQ(token, "unchanged");
    }
}

// The reading of the status reply itself is tabled in api_json_test.cpp.
TEST_F(ApiClientTest, ServerStatus) {
    bool online = false;
    int players = 0;
    api.reply(200, R"({"server":"online","players":57})");
    EXPECT_TRUE(client.serverStatus(online, players).ok);
    EXPECT_TRUE(online);
    EXPECT_EQ(players, 57);
    // Status is a GET to the base plus /status.
    EXPECT_EQ(api.server.requests().back().method, "GET");
    EXPECT_EQ(api.server.requests().back().target, "/api/v1/status");

    // Unlike the other calls, an unreadable status reply yields no message, just a failure with
    // status 200. The capital letter alone would only mean offline; the string player count is
    // what fails it.
    api.reply(200, R"({"server":"Online","players":"many"})");
    ApiReply reply = client.serverStatus(online, players);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.message, "");
}

TEST_F(ApiClientTest, ServerStatusRetriesOnlyWithoutAnAnswer) {
    bool online = true;
    int players = 9;
    api.reply(503, R"({"message":"техработы"})");
    api.server.clearRecords();
    ApiReply reply = client.serverStatus(online, players);
    // A 503 is an answer: one request, and its message is reported.
    EXPECT_EQ(reply.message, "техработы");
    EXPECT_EQ(api.server.requests().size(), 1u);

    api.dropEveryConnection();
    api.server.clearRecords();
    reply = client.serverStatus(online, players);
    EXPECT_EQ(reply.status, 0);
    // No answer leads to three requests in all before giving up.
    EXPECT_EQ(api.server.requests().size(), 3u);

    ApiClient down("https://127.0.0.1:" + std::to_string(test::closedLoopbackPort()), "",
                   shortTimeouts(), std::chrono::milliseconds(10));
    // The outputs were also left alone by the 503 and dropped calls above.
    reply = down.serverStatus(online, players);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.message, "не удаётся подключиться к серверу");
    EXPECT_TRUE(online);  // untouched without an answer
    EXPECT_EQ(players, 9);
}

TEST_F(ApiClientTest, SendCrashCutsTheReport) {
    // Signed out, sendCrash answers 401 itself without sending anything.
    EXPECT_EQ(client.sendCrash("report", "1.1.6"), 401);
    EXPECT_TRUE(api.server.requests().empty());

    signIn();
    // Two-byte letters after one ASCII byte: the cut at 262,144 bytes splits a letter.
    std::string report = "x";
    while (report.size() < 300000) report += "ж";
    api.reply(200, "{}");
    EXPECT_EQ(client.sendCrash(report, "1.1.6"), 200);
    json body = lastBody();
    EXPECT_EQ(body["launcher"], "1.1.6");
    EXPECT_EQ(body["session"], kToken);
    EXPECT_EQ(body["report"], report.substr(0, 262143) + "\xEF\xBF\xBD");

    api.reply(429, "{}");
    // Any status is returned as is, and short reports are sent whole.
    EXPECT_EQ(client.sendCrash("short", "1.1.6"), 429);
    EXPECT_EQ(lastBody()["report"], "short");
}

TEST_F(ApiClientTest, LogoutWipesEvenWhenTheServerIsAway) {
    signIn();
    api.reply(200, "{}");
    client.logout();
    // Logout sends only the session.
    EXPECT_EQ(lastBody(), (json{{"session", kToken}}));
    EXPECT_FALSE(client.signedIn());
    EXPECT_FALSE(fs::exists(sessionFilePath()));
    // After logout no crash is sent and 401 comes back.
    EXPECT_EQ(client.sendCrash("r", "1.1.6"), 401);

    signIn();
    api.dropEveryConnection();
    client.logout();
    EXPECT_FALSE(client.signedIn());
    EXPECT_FALSE(fs::exists(sessionFilePath()));

    // Signed out: nothing is sent.
    api.server.clearRecords();
    client.logout();
    EXPECT_TRUE(api.server.requests().empty());
}

// Sign-out in two halves: the session is gone locally before anything is sent, and the
// server later hears of exactly the token that was dropped.
TEST_F(ApiClientTest, DroppedSessionEndsLocallyAtOnceAndOnTheServerLater) {
    signIn();
    // dropSession hands back the token it cleared, with no request made.
    const std::string token = client.dropSession();
    EXPECT_EQ(token, kToken);
    EXPECT_FALSE(client.signedIn());
    EXPECT_FALSE(fs::exists(sessionFilePath()));
    EXPECT_TRUE(api.server.requests().empty());
    EXPECT_EQ(client.sendCrash("r", "1.1.6"), 401);

    api.reply(200, "{}");
    // The dropped token alone is enough to post the logout.
    client.endSessionOnServer(token);
    ASSERT_EQ(api.server.requests().size(), 1u);
    EXPECT_EQ(api.server.requests().back().target, "/api/v1/logout");
    EXPECT_EQ(lastBody(), (json{{"session", kToken}}));

    // Signed out: no token, and nothing is sent for none.
    api.server.clearRecords();
    EXPECT_EQ(client.dropSession(), "");
    client.endSessionOnServer("");
    EXPECT_TRUE(api.server.requests().empty());
}

TEST_F(ApiClientTest, InvalidUtf8IsNeverSent) {
    UserProfile profile;
    // An invalid byte in the login stops the call before any connection, with status 0.
    ApiReply reply = client.login("ann\xff", "pw", "hw", true, profile);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.message, "недопустимые символы в запросе");
    EXPECT_TRUE(api.server.requests().empty());
}

}  // namespace
}  // namespace zor
