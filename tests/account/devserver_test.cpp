// The real development server process with the real client.
#include "account/api_client.h"
#include "account/session_store.h"
#include "support/devserver_process.h"
#include "net/http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace zor {
namespace {

namespace fs = std::filesystem;

// Same four limits as the client tests.
HttpTimeouts shortTimeouts() { return {2000, 2000, 5000, 5000}; }

// Points XDG_DATA_HOME at a temporary folder while it exists, so sessionFilePath() lands there.
struct UserData {
    test::TempDir home;
    test::ScopedEnv env{"XDG_DATA_HOME", home.path().string()};
};

TEST(DevServer, SignInSurvivesARestart) {
    UserData user;
    test::TempDir crashes;
    // Starts the server with one account and a crash folder; pin, origin and port are read from
    // it.
    test::DevServer server({"--user", "ann:secret1", "--crash-dir", crashes.path().string()});
    ASSERT_EQ(server.pin.size(), 64u);
    EXPECT_EQ(server.origin, "https://127.0.0.1:" + std::to_string(server.port));
    const std::string api = server.origin + "/api/v1";

    UserProfile profile;
    ApiClient first(api, server.pin, shortTimeouts());
    ApiReply reply = first.login("ann", "secret1", "hw", true, profile);
    ASSERT_TRUE(reply.ok) << reply.message;
    // The real server's token has the client's expected size.
    EXPECT_EQ(first.session().size(), kSessionTokenSize);
    EXPECT_EQ(profile.login, "ann");
    struct stat st {};
    ASSERT_EQ(::stat(sessionFilePath().c_str(), &st), 0);
    // Only the owner may read or write the session file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The next start.
    ApiClient second(api, server.pin, shortTimeouts());
    // A fresh client restores the session from disk, and the server still accepts it with the same
    // profile.
    ASSERT_TRUE(second.loadSession());
    UserProfile again;
    reply = second.checkSession(again);
    ASSERT_TRUE(reply.ok) << reply.message;
    EXPECT_EQ(again.login, "ann");
    EXPECT_EQ(again.nickname, profile.nickname);
    EXPECT_EQ(again.rank, profile.rank);

    // The same file does not open for another user.
    std::string blob = test::readFile(sessionFilePath());
    {
        // A second UserData for this block gives another home, so the copied bytes sit where a
        // different user's file would be, and loading them fails.
        UserData other;
        test::writeFile(sessionFilePath(), blob);
        ApiClient foreign(api, server.pin, shortTimeouts());
        EXPECT_FALSE(foreign.loadSession());
    }

    std::string token;
    ASSERT_TRUE(second.play("hw", token).ok);
    // The server logs each issued game token on its output as play-token, login, token.
    EXPECT_EQ(server.nextLine(), "play-token ann " + token);

    EXPECT_EQ(second.sendCrash("отчёт о сбое", "1.1.6"), 200);
    fs::path stored = crashes / "crash-0001.txt";
    // An empty crash folder starts numbering at 0001.
    EXPECT_EQ(server.nextLine(), "crash " + stored.string() + " ann 1.1.6");
    EXPECT_EQ(test::readFile(stored), "отчёт о сбое");

    // Signing out ends the session on the server for every copy of the token.
    second.logout();
    // The first client holds a copy of the same token. After the second logs out, the server
    // answers 401 and the first forgets it too.
    reply = first.checkSession(again);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.message, "сессия истекла, войдите снова");
    EXPECT_FALSE(first.signedIn());

    // Exit status 0 after SIGTERM; the next test checks SIGINT.
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(DevServer, AccountsStatusAndRefusals) {
    UserData user;
    test::DevServer server({"--user", "ann:secret1"});
    ApiClient client(server.origin + "/api/v1", server.pin, shortTimeouts());
    UserProfile profile;
    ApiReply reply = client.login("ann", "wrong", "hw", true, profile);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.message, "неверный логин или пароль");
    EXPECT_EQ(client.registerAccount("ann", "secret2", "a@b.c").message, "этот логин уже занят");
    // A Cyrillic login breaks the login character rule and is refused with 400.
    EXPECT_EQ(client.registerAccount("Борис", "secret2", "b@b.c").status, 400);
    ASSERT_TRUE(client.registerAccount("boris", "secret2", "b@b.c").ok);
    ASSERT_TRUE(client.login("boris", "secret2", "hw", false, profile).ok);
    EXPECT_EQ(profile.nickname, "");

    bool online = false;
    int players = -1;
    ASSERT_TRUE(client.serverStatus(online, players).ok);
    EXPECT_TRUE(online);
    // One player is counted, from the single successful sign-in.
    EXPECT_EQ(players, 1);
    EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(DevServer, ServesTheContentTree) {
    test::TempDir content;
    test::writeFile(content / "manifest.json", "{\"version\":\"1\"}");
    test::TempDir keys;
    std::vector<std::string> args = {"--content", content.path().string(),
                                     "--cert",    (keys / "cert.pem").string(),
                                     "--key",     (keys / "key.pem").string()};
    std::string pin;
    {
        test::DevServer server(args);
        pin = server.pin;
        Http http(server.origin, server.pin, shortTimeouts());
        // Files in the content folder are served under /cdn.
        HttpReply whole = http.get("/cdn/manifest.json");
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.body, "{\"version\":\"1\"}");
        // Bytes 2 to 8 inclusive are the seven letters of the key name inside the JSON, answered
        // as a 206 partial reply.
        HttpReply part = http.request("GET", "/cdn/manifest.json", "", "Range: bytes=2-8\r\n");
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.body, "version");
        EXPECT_EQ(http.get("/cdn/missing").status, 404);
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
    // The saved key comes back with the same pin.
    test::DevServer again(args);
    EXPECT_EQ(again.pin, pin);
}

TEST(DevServer, BadCommandLinesAreRefused) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                          {"--user", "nopassword"},
                                          {"--cert", "only-cert.pem"},
                                          {"--unknown"}}) {
        SCOPED_TRACE(args[0]);
        // Each of these exits with code 2: a port over 65535, a user without a password part, a
        // cert without a key, and an unknown option.
        EXPECT_EQ(test::runDevServer(args), 2);
    }
}

}  // namespace
}  // namespace zor
