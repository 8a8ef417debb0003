// A fresh install from a release served by a standard web server (nginx over TLS on
// loopback), not only by our own server.
#include "patcher/patcher.h"

#include "release_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so that `spawn` can pass the test's own environment on to openssl and nginx.
extern char** environ;

namespace zor {
namespace {

namespace fs = std::filesystem;

// Binds port 0 on loopback so the kernel picks a port, then reads that port back with getsockname.
// It returns 0 if either call fails. The socket is closed before returning, so nginx can bind the
// port afterwards.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Readiness probe: true once a TCP connect to the loopback port succeeds, meaning something is
// listening there.
bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// `words` is taken by value so the `data()` pointers in argv stay valid through the call.
// posix_spawn does not search PATH, so `argv[0]` must be a full path. Returns -1 if the spawn
// fails.
pid_t spawn(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The destructor sends SIGTERM and reaps the child. This stops nginx even when an ASSERT leaves
// the test early.
struct NginxServer {
    pid_t pid = -1;
    int port = 0;
    ~NginxServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(PatcherNginx, FreshInstallFromPartsOverTls) {
    const fs::path nginx = "/usr/sbin/nginx";
    const fs::path openssl = "/usr/bin/openssl";
    if (!fs::exists(nginx) || !fs::exists(openssl)) GTEST_SKIP() << "nginx or openssl is not installed";
    test::TempDir dir;
    const fs::path conf = dir / "conf";
    fs::create_directories(conf);
    pid_t keygen = spawn({openssl.string(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                          "-keyout", (conf / "key.pem").string(), "-out", (conf / "cert.pem").string()});
    int status = 0;
    ASSERT_GT(keygen, 0);
    waitpid(keygen, &status, 0);
    ASSERT_TRUE(fs::exists(conf / "cert.pem"));
    const std::string pin = loopback::pinOfCertificate(test::readFile(conf / "cert.pem"));
    // The pin must be 64 characters, the same length as the all-'0' pin used for the failing run
    // below.
    ASSERT_EQ(pin.size(), 64u);

    test::ReleaseSpec spec;
    // Twelve .pak files from 30000 up to 107000 bytes, in steps of 7000.
    for (int i = 0; i < 12; ++i)
        spec.files.push_back({"Data/f" + std::to_string(i) + ".pak", test::bytesOf(30000 + 7000 * i, i)});
    spec.files.push_back({"Hollowpeak.exe", test::bytesOf(250000, 99)});
    spec.files.push_back({"loose.txt", "not in any part"});
    spec.parts = {{}, {}};
    // Files 0 to 12 alternate between the two parts. Even indices go to part 1 (seven files, the
    // exe among them) and odd ones to part 2 (six files). `loose.txt` at index 13 stays outside
    // every part.
    for (int i = 0; i < 13; ++i) spec.parts[i % 2].push_back(spec.files[i].path);
    // Published under `www/cdn` because nginx's root is `www`, so the release is served at
    // `/cdn/`.
    test::publishRelease(dir / "www" / "cdn", spec);

    NginxServer server;
    server.port = freePort();
    // `daemon off` and `master_process off` keep nginx as the spawned process itself, so the
    // destructor's SIGTERM and waitpid reach it. The pid file, logs and temp paths all sit inside
    // `conf`.
    test::writeFile(conf / "nginx.conf",
                    "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\npid " +
                        (conf / "nginx.pid").string() + ";\nerror_log " + (conf / "error.log").string() +
                        ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                        "  client_body_temp_path " + (conf / "body").string() + ";\n"
                        "  proxy_temp_path " + (conf / "proxy").string() + ";\n"
                        "  fastcgi_temp_path " + (conf / "fastcgi").string() + ";\n"
                        "  uwsgi_temp_path " + (conf / "uwsgi").string() + ";\n"
                        "  scgi_temp_path " + (conf / "scgi").string() + ";\n"
                        "  server {\n    listen 127.0.0.1:" + std::to_string(server.port) + " ssl;\n"
                        "    ssl_certificate " + (conf / "cert.pem").string() + ";\n"
                        "    ssl_certificate_key " + (conf / "key.pem").string() + ";\n"
                        "    root " + (dir / "www").string() + ";\n  }\n}\n");
    // `-p` sets nginx's prefix to `conf`, so relative paths resolve inside the temp directory.
    server.pid = spawn({nginx.string(), "-p", conf.string(), "-c", (conf / "nginx.conf").string()});
    ASSERT_GT(server.pid, 0);
    if (!test::eventually([&] { return accepts(server.port); }))
        GTEST_SKIP() << "nginx did not start: " << test::readFile(conf / "error.log");

    Patcher patcher;
    test::shorten(patcher);
    const fs::path game = dir / "game";
    patcher.start(game, "https://127.0.0.1:" + std::to_string(server.port) + "/cdn/", pin, true, false);
    patcher.wait();
    EXPECT_EQ(patcher.texts().errorText, "");
    EXPECT_EQ(patcher.phase, kPhaseDone);
    EXPECT_TRUE(test::folderMatches(game, spec));
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");
    // Both parts, 1 and 2, are recorded as unpacked for base "base-1".
    EXPECT_EQ(readPacksState(game / ".zor", "base-1"), (std::set<int>{1, 2}));

    // A wrong pin reaches nothing.
    Patcher stranger;
    test::shorten(stranger);
    stranger.start(dir / "other", "https://127.0.0.1:" + std::to_string(server.port) + "/cdn",
                   std::string(64, '0'), true, false);
    stranger.wait();
    // With a pin that does not match the certificate, the run ends Failed before any release file
    // is written.
    EXPECT_EQ(stranger.phase, kPhaseFailed);
    EXPECT_FALSE(fs::exists(dir / "other" / "Hollowpeak.exe"));
}

}  // namespace
}  // namespace zor
