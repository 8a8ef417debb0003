// The self-test run for real: the launcher executable against the development server and a
// release made by the publisher.
#include "storage/text.h"
#include "support/devserver_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zor {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ZOR_BUILD_DIR is set at compile time and names the build folder holding the launcher and the
// publish tool.
const fs::path kBuild = ZOR_BUILD_DIR;

// Every line must end in CR LF. Text after the last CR LF is reported as a test failure and
// dropped, so "a\r\nb" gives {"a"} plus one failure.
std::vector<std::string> logLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF: " << text.substr(pos);
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// rfind with position 0 can only match at the start, so this is a starts-with test.
bool hasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// Each test gets a fresh temporary folder, a published release, a development server serving it,
// and a copied launcher whose launcher.json points at that server. selfTest() runs the launcher in
// --selftest mode and loads its log.
class SelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A small game whose program notes how it was started.
        fs::path game = dir / "release-src";
        writeFile(game / "Data/a.pak", std::string(70000, 'a'));
        writeFile(game / "Data/b.pak", "bbbb");
        writeFile(game / "readme.txt", "hello");
        // The game is a shell script that writes its working folder, then each argument on its own
        // line, into game-ran.txt. The launch tests read that file to check the folder and the
        // filled-in token and login.
        writeFile(game / "game.sh",
                  "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                      (dir / "game-ran.txt").string() + "\"\n");
        // Publishes version 1.0.0 into content, with the script as the executable and an argument
        // template whose {token} and {login} the launcher fills in.
        ASSERT_EQ(runProgram(kBuild / "tools/publish/zor-publish",
                             {"release", game.string(), (dir / "content").string(), "--version",
                              "1.0.0", "--exe", "game.sh", "--args",
                              "--token {token} --user {login}", "--parts", "0"}),
                  0);
        // Port 0 lets the server choose a free port; origin and pin are read from it afterwards.
        // anna is the account the tests sign in with.
        server = std::make_unique<test::DevServer>(std::vector<std::string>{
            "--port", "0", "--content", (dir / "content").string(), "--user", "anna:secret-pass"});
        ASSERT_FALSE(server->pin.empty());

        fs::create_directories(dir / "launcher");
        // The copy puts launcher.json and selftest.log in this test's own launcher folder.
        fs::copy_file(kBuild / "ZorLauncher", launcher());
        writeFile(dir / "launcher/launcher.json", "{\"api\":\"" + server->origin +
                                                      "/api/v1\",\"cdn\":\"" + server->origin +
                                                      "/cdn\",\"pin\":\"" + server->pin + "\"}");
    }

    fs::path launcher() const { return dir / "launcher/ZorLauncher"; }
    // This returns the member, so a test can change gameFolder before its first selfTest call, as
    // the Cyrillic test does.
    fs::path gameDir() const { return gameFolder; }
    fs::path dataDir() const { return dir / "data/Zorvane/KL Launcher"; }

    int selfTest(const std::vector<std::string>& options, bool credentials = true) {
        // XDG_DATA_HOME moves the per-user data under the temporary folder, where dataDir() looks,
        // and ZOR_TEST_GAMEDIR names the install folder.
        std::vector<std::string> env{"XDG_DATA_HOME=" + (dir / "data").string(),
                                     "ZOR_TEST_GAMEDIR=" + pathToUtf8(gameDir())};
        if (credentials) {
            env.push_back("ZOR_TEST_LOGIN=anna");
            env.push_back("ZOR_TEST_PASSWORD=secret-pass");
        } else {
            // The variables are set to empty values rather than left unset.
            env.push_back("ZOR_TEST_LOGIN=");
            env.push_back("ZOR_TEST_PASSWORD=");
        }
        std::vector<std::string> args{"--selftest"};
        args.insert(args.end(), options.begin(), options.end());
        int rc = runProgram(launcher(), args, env);
        // Each run replaces log with that run's lines, so a test checks only the latest run.
        log = logLines(readFile(dir / "launcher/selftest.log"));
        return rc;
    }

    // The game token the server issued last, from its "play-token <login> <token>" lines.
    std::string lastToken() {
        // The first line may take up to 2000 ms and each later one up to 300 ms; reading stops on
        // an empty line. substr(16) skips the 16 characters of "play-token anna ", and the last
        // such line wins.
        std::string token;
        for (std::string line = server->nextLine(2000); !line.empty(); line = server->nextLine(300))
            if (line.rfind("play-token anna ", 0) == 0) token = line.substr(16);
        return token;
    }

    TempDir dir;
    // This is initialised from dir, which is declared above it and so is already built.
    fs::path gameFolder = dir / "game";
    std::unique_ptr<test::DevServer> server;
    std::vector<std::string> log;
};

TEST_F(SelfTest, InstallsThenLaunchesAnUpToDateFolder) {
    ASSERT_EQ(selfTest({"--install"}), 0);
    ASSERT_GE(log.size(), 6u);
    // Only the first 12 characters of the pin are logged.
    EXPECT_EQ(log[0], "api " + server->origin + "/api/v1 | cdn " + server->origin + "/cdn | pin " +
                          server->pin.substr(0, 12) + "... | game " + gameDir().string());
    EXPECT_THAT(log[1], StartsWith("status: online, players "));
    EXPECT_THAT(log[2], StartsWith("login: ok anna nick='"));
    EXPECT_EQ(log[3], "me: ok");
    EXPECT_THAT(log[4], StartsWith("patcher: ready, manifest 1.0.0 (4 files, "));
    EXPECT_THAT(log[4], HasSubstr("installed 1.0.0"));
    EXPECT_EQ(log.back(), "SELFTEST OK");
    EXPECT_FALSE(hasLineStarting(log, "  ... "));  // a short run notes no progress
    EXPECT_EQ(readFile(gameDir() / "Data/b.pak"), "bbbb");
    // This drains the server lines from the install run, so the launch run's token is the next one
    // read.
    lastToken();

    // Up to date now: the game starts from its folder with the fresh token.
    ASSERT_EQ(selfTest({"--launch"}), 0);
    EXPECT_THAT(log[4], HasSubstr("to download 0 files"));
    std::string token = lastToken();
    ASSERT_FALSE(token.empty());
    // The log gives only the token's length, and the loop below checks that the token itself never
    // appears.
    EXPECT_TRUE(hasLineStarting(log, "play: ok, token " + std::to_string(token.size()) + " chars"));
    // The launch line shows the template unfilled.
    EXPECT_TRUE(hasLineStarting(log, "launch: started game.sh --token {token} --user {login}"));
    for (const auto& line : log) EXPECT_THAT(line, ::testing::Not(HasSubstr(token)));
    std::string ran;
    // The game runs apart from the launcher, so the file is polled up to 50 times at 100 ms, five
    // seconds in all.
    for (int i = 0; i < 50 && (ran = readFile(dir / "game-ran.txt")).empty(); ++i) usleep(100000);
    // The first line is the pwd output, then each argument follows in order.
    EXPECT_EQ(ran, gameDir().string() + "\n--token\n" + token + "\n--user\nanna\n");
}

TEST_F(SelfTest, GameFolderWithCyrillicAndBlanksIsLoggedInstalledAndStartedIn) {
    gameFolder = dir.path() / utf8ToPath("Игры Зорвейн/Холлоупик");
    ASSERT_EQ(selfTest({"--install"}), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log[0], ::testing::EndsWith(" | game " + pathToUtf8(gameDir())));
    EXPECT_THAT(log[0], HasSubstr("/Игры Зорвейн/Холлоупик"));
    EXPECT_EQ(readFile(gameDir() / "Data/b.pak"), "bbbb");
    lastToken();

    ASSERT_EQ(selfTest({"--launch"}), 0);
    std::string ran;
    for (int i = 0; i < 50 && (ran = readFile(dir / "game-ran.txt")).empty(); ++i) usleep(100000);
    // The first line of game-ran.txt is the folder the game was started in.
    EXPECT_EQ(ran.substr(0, ran.find('\n')), pathToUtf8(gameDir()));
}

TEST_F(SelfTest, LaunchIsSkippedWhenTheFolderNeedsFiles) {
    // Without --install the folder is empty, so all 4 files still need downloading, the launch is
    // skipped and the run exits with 1.
    EXPECT_EQ(selfTest({"--launch"}), 1);
    EXPECT_THAT(log[4], StartsWith("patcher: ready, manifest 1.0.0"));
    EXPECT_THAT(log[4], HasSubstr("to download 4 files"));
    EXPECT_TRUE(hasLineStarting(log, "launch: skipped, the game is not up to date"));
    EXPECT_EQ(log.back(), "SELFTEST FAILED");
    EXPECT_FALSE(fs::exists(dir / "game-ran.txt"));
}

TEST_F(SelfTest, WithoutCredentialsNothingNeedsASignIn) {
    // A failed login must stop every step that needs a session.
    EXPECT_EQ(selfTest({"--install", "--launch"}, false), 1);
    EXPECT_THAT(log[2], StartsWith("login: FAIL "));
    for (const char* prefix : {"me: ", "play: ", "launch: "})
        EXPECT_FALSE(hasLineStarting(log, prefix)) << prefix;
    EXPECT_EQ(log.back(), "SELFTEST FAILED");
}

TEST_F(SelfTest, SignInSurvivesOnlyWithRemember) {
    writeFile(dataDir() / "settings.json", "{\"last_login\":\"before\"}");
    // Without --remember, no session.bin is written and last_login keeps its old value.
    selfTest({});
    EXPECT_FALSE(fs::exists(dataDir() / "session.bin"));
    EXPECT_THAT(readFile(dataDir() / "settings.json"), HasSubstr("\"before\""));
    EXPECT_THAT(readFile(dataDir() / "settings.json"), ::testing::Not(HasSubstr("game")));

    selfTest({"--remember"});
    EXPECT_TRUE(fs::exists(dataDir() / "session.bin"));
    EXPECT_THAT(readFile(dataDir() / "settings.json"), HasSubstr("\"anna\""));
}

TEST_F(SelfTest, ReplacesThePreviousLog) {
    // The old log has no CR LF. If it were kept, the first line would start with x's rather than
    // "api ".
    writeFile(dir / "launcher/selftest.log", std::string(100000, 'x'));
    selfTest({}, false);
    EXPECT_THAT(log[0], StartsWith("api "));
    EXPECT_EQ(log.back(), "SELFTEST FAILED");
}

// A launcher.json with a release key: the signed release installs, the key's fingerprint is
// in the first line, and a manifest changed on the server fails the run with nothing changed.
TEST_F(SelfTest, ChecksTheReleaseSignatureWithTheKeyOfLauncherJson) {
    const fs::path publish = kBuild / "tools/publish/zor-publish";
    const fs::path key = dir / "keys/release.key", pub = dir / "keys/release.pub";
    fs::create_directories(dir / "keys");
    // keygen's output goes to keys/printed, and that text becomes release_key in launcher.json.
    test::ProcessHandle keygen = test::spawnProgram(publish, {"keygen", key.string(), pub.string()},
                                                    {}, dir / "keys/printed");
    ASSERT_EQ(test::waitExit(keygen), 0);
    std::string releaseKey = readFile(dir / "keys/printed");
    ASSERT_FALSE(releaseKey.empty()) << "keygen printed no key";
    // Drops the last character keygen printed, its line end, so the key fits inside the JSON
    // string.
    releaseKey.pop_back();
    ASSERT_EQ(runProgram(publish, {"release", (dir / "release-src").string(),
                                   (dir / "content").string(), "--version", "1.0.0", "--exe",
                                   "game.sh", "--parts", "0", "--sign", key.string()}),
              0);
    writeFile(dir / "launcher/launcher.json",
              "{\"api\":\"" + server->origin + "/api/v1\",\"cdn\":\"" + server->origin +
                  "/cdn\",\"pin\":\"" + server->pin + "\",\"release_key\":\"" + releaseKey + "\"}");

    ASSERT_EQ(selfTest({"--install"}), 0);
    ASSERT_GE(log.size(), 5u);
    // The first digits of the SHA-256 of the key's DER form.
    ASSERT_EQ(runProgram("/bin/sh", {"-c", "openssl pkey -pubin -in '" + pub.string() +
                                               "' -outform der | sha256sum > '" +
                                               (dir / "keys/sum").string() + "'"}),
              0);
    // The first line ends with the first 12 hex digits of sha256sum's output for the DER form of
    // the key.
    EXPECT_THAT(log[0],
                ::testing::EndsWith(" | key " + readFile(dir / "keys/sum").substr(0, 12) + "..."));
    EXPECT_THAT(log[4], StartsWith("patcher: ready, manifest 1.0.0"));
    EXPECT_EQ(readFile(gameDir() / "Data/b.pak"), "bbbb");

    std::string manifest = readFile(dir / "content/manifest.json");
    // Only the version changes and nothing is re-signed, so the signature no longer matches the
    // manifest.
    manifest.replace(manifest.find("\"1.0.0\""), 7, "\"1.0.1\"");
    writeFile(dir / "content/manifest.json", manifest);
    // Saved so the test can show the failed run left the index untouched.
    const std::string index = readFile(gameDir() / ".zor/index.json");
    EXPECT_EQ(selfTest({"--install"}), 1);
    EXPECT_TRUE(
        hasLineStarting(log, "patcher: FAIL подпись обновления не совпадает, manifest  (0 files"));
    EXPECT_EQ(log.back(), "SELFTEST FAILED");
    EXPECT_EQ(readFile(gameDir() / ".zor/version"), "1.0.0");
    EXPECT_EQ(readFile(gameDir() / ".zor/index.json"), index);
    EXPECT_EQ(readFile(gameDir() / "Data/b.pak"), "bbbb");
}

}  // namespace
}  // namespace zor
