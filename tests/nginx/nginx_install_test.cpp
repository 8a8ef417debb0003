// The launcher must work against a standard static web server, not only against ours:
// nginx serves a release made by zor-publish over TLS on loopback, and the patcher installs
// it fresh from packed parts (four ranged connections per part), then updates it file by
// file to the next release.
#include "loopback_server.h"
#include "patcher/install_state.h"
#include "patcher/patcher.h"
#include "storage/digest.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace zor {
namespace {

namespace fs = std::filesystem;

const fs::path kNginx = "/usr/sbin/nginx";
const fs::path kPublisher = fs::path(ZOR_BUILD_DIR) / "tools" / "publish" / "zor-publish";

// Starts a program with stdout and stderr going to `log`; -1 when it cannot start.
pid_t spawnLogged(const std::vector<std::string>& words, const fs::path& log) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to `ms` for the process to end: its wait status, or nothing while it still runs.
std::optional<int> waitFor(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs a program to its end (two minutes at most); its exit code, -1 when it did not end well.
int runToEnd(const std::vector<std::string>& words, const fs::path& log) {
    pid_t pid = spawnLogged(words, log);
    if (pid < 0) return -1;
    std::optional<int> status = waitFor(pid, 120000);
    if (!status) {
        killAndReap(pid);
        return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

sockaddr_in loopbackAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopbackAddress(0);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopbackAddress(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// nginx in the foreground as the current user, serving `root` over TLS on 127.0.0.1 with
// every file it writes (pid, logs, temp files) inside `folder`. The access log has one line
// per request: method, path, status, Range header.
class Nginx {
public:
    Nginx(const fs::path& folder, const fs::path& root, const fs::path& cert, const fs::path& key)
        : folder_(folder) {
        fs::create_directories(folder);
        // The free port may be taken again before nginx binds it: a few tries.
        for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
            port = freePort();
            test::writeFile(folder / "nginx.conf", config(root, cert, key));
            pid_ = spawnLogged({kNginx.string(), "-e", (folder / "error.log").string(), "-p",
                                folder.string(), "-c", (folder / "nginx.conf").string()},
                               folder / "output.log");
            if (pid_ < 0) return;
            for (int i = 0; i < 1000 && !accepts(port); ++i) {
                if (waitFor(pid_, 10)) {  // it ended: no server on this try
                    pid_ = -1;
                    break;
                }
            }
            if (pid_ > 0 && !accepts(port)) {
                killAndReap(pid_);
                pid_ = -1;
            }
        }
    }
    ~Nginx() {
        if (pid_ < 0) return;
        kill(pid_, SIGTERM);
        if (!waitFor(pid_, 5000)) killAndReap(pid_);
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool running() const { return pid_ > 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/cdn"; }
    std::string errors() const {
        return test::readFile(folder_ / "error.log") + test::readFile(folder_ / "output.log");
    }
    std::vector<std::string> accessLines() const {
        std::vector<std::string> lines;
        std::istringstream in(test::readFile(folder_ / "access.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    int port = 0;

private:
    std::string config(const fs::path& root, const fs::path& cert, const fs::path& key) const {
        auto in = [this](const char* name) { return (folder_ / name).string(); };
        std::string temps;
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temps += "  " + std::string(kind) + "_temp_path " + in(kind) + ";\n";
        return "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               "pid " +
               in("nginx.pid") + ";\nerror_log " + in("error.log") +
               " warn;\n"
               "events { worker_connections 64; }\n"
               "http {\n"
               "  log_format requests '$request_method $uri $status $http_range';\n"
               "  access_log " +
               in("access.log") + " requests;\n" + temps +
               "  server {\n"
               "    listen 127.0.0.1:" +
               std::to_string(port) +
               " ssl;\n"
               "    ssl_certificate " +
               cert.string() +
               ";\n"
               "    ssl_certificate_key " +
               key.string() +
               ";\n"
               "    root " +
               root.string() +
               ";\n"
               "  }\n"
               "}\n";
    }

    fs::path folder_;
    pid_t pid_ = -1;
};

// Deterministic bytes: `text` ones compress well, the others hardly at all.
std::string contentOf(std::size_t size, unsigned seed, bool text) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = text ? "abcdefgh ijk\n"[(x >> 24) % 13] : static_cast<char>(x >> 24);
    }
    return out;
}

// Regular files below `root` by relative "/" path, leaving out the state folder.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_directory() && it->path().filename() == kStateFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).generic_string());
    }
    return out;
}

// The game folder holds exactly the source's files (besides its state folder), byte for byte.
::testing::AssertionResult sameTree(const fs::path& source, const fs::path& game) {
    if (!fs::is_directory(game)) return ::testing::AssertionFailure() << game << " is missing";
    const std::set<std::string> want = filesBelow(source);
    const std::set<std::string> have = filesBelow(game);
    for (const std::string& path : want) {
        if (!have.count(path)) return ::testing::AssertionFailure() << path << " is missing";
        if (test::readFile(game / path) != test::readFile(source / path))
            return ::testing::AssertionFailure() << path << " differs";
    }
    for (const std::string& path : have)
        if (!want.count(path))
            return ::testing::AssertionFailure() << path << " should not be there";
    return ::testing::AssertionSuccess();
}

// Access-log lines of the requests made since `from`, split into their words.
std::vector<std::vector<std::string>> requestsSince(const Nginx& server, std::size_t from) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> lines = server.accessLines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        out.push_back(fields);
    }
    return out;
}

struct NginxInstall : ::testing::Test {
    test::TempDir dir;
    fs::path source = dir / "source";
    fs::path cdn = dir / "www" / "cdn";
    fs::path game = dir / "game";
    fs::path cert = dir / "cert.pem";
    fs::path key = dir / "key.pem";
    std::unique_ptr<Nginx> server;
    std::string pin;

    void SetUp() override {
        if (!fs::exists(kNginx))
            GTEST_SKIP() << kNginx << " is not installed (package nginx-light)";
        test::writeFile(source / "Hollowpeak.exe", contentOf(200000, 1, false));
        test::writeFile(source / "Data/textures/world.pak", contentOf(300000, 2, false));
        test::writeFile(source / "Data/scripts.pak", contentOf(120000, 3, true));
        test::writeFile(source / "Data/empty.cfg", "");
        test::writeFile(source / "Data/Локализация/ru.txt", "Добро пожаловать\n");
        test::writeFile(source / "readme.txt", contentOf(5000, 4, true));
        publish("1.0");
        if (HasFatalFailure()) return;
        {
            // The loopback server makes a key and writes it where nginx will read it.
            loopback::Options options;
            options.certFile = cert;
            options.keyFile = key;
            loopback::Server maker(options);
        }
        pin = loopback::pinOfCertificate(test::readFile(cert));
        ASSERT_EQ(pin.size(), 64u);
        server = std::make_unique<Nginx>(dir / "nginx", dir / "www", cert, key);
        ASSERT_TRUE(server->running()) << "nginx did not start:\n" << server->errors();
    }

    void publish(const std::string& version) {
        const fs::path log = dir / "publish.log";
        ASSERT_EQ(runToEnd({kPublisher.string(), "release", source.string(), cdn.string(),
                            "--version", version, "--parts", "2", "--level", "3"},
                           log),
                  0)
            << test::readFile(log);
    }

    void install(Patcher& patcher, const fs::path& folder, const std::string& withPin) {
        patcher.options.manifestRetryMs = 1;
        patcher.options.fileRetryMs = 1;
        patcher.options.rangeRetryMs = 1;
        patcher.options.http.connectMs = 5000;
        patcher.options.http.receiveMs = 10000;
        patcher.start(folder, server->url(), withPin, true, false);
        patcher.wait();
    }
};

TEST_F(NginxInstall, FreshInstallFromPartsThenUpdateFileByFile) {
    Patcher patcher;
    install(patcher, game, pin);
    ASSERT_EQ(patcher.texts().errorText, "") << server->errors();
    EXPECT_EQ(patcher.phase, RunPhase::Done);
    EXPECT_TRUE(sameTree(source, game));
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "1.0");

    // Each part came in four ranges, each answered 206; every file was inside a part, so no
    // object was fetched.
    const Manifest first = patcher.manifestCopy();
    ASSERT_EQ(first.parts.size(), 2u);
    EXPECT_EQ(readPacksState(game / ".zor", first.packsBase), (std::set<int>{1, 2}));
    auto requests = requestsSince(*server, 0);
    for (const ManifestPart& part : first.parts) {
        std::set<std::string> ranges;
        for (const auto& r : requests)
            if (r.size() == 4 && r[1] == "/cdn/" + part.file && r[2] == "206") ranges.insert(r[3]);
        EXPECT_EQ(ranges.size(), 4u) << part.file;
    }
    for (const auto& r : requests) EXPECT_EQ(r[1].find("/cdn/objects/"), std::string::npos) << r[1];

    // The next release: one file changed, one gone, two new (one of them empty).
    test::writeFile(source / "Data/scripts.pak", contentOf(130000, 5, true));
    fs::remove(source / "readme.txt");
    test::writeFile(source / "Data/new.bin", contentOf(70000, 6, false));
    test::writeFile(source / "Data/empty2.cfg", "");
    publish("2.0");
    const std::size_t before = server->accessLines().size();
    install(patcher, game, pin);
    ASSERT_EQ(patcher.texts().errorText, "") << server->errors();
    EXPECT_TRUE(sameTree(source, game));
    EXPECT_EQ(test::readFile(game / ".zor" / "version"), "2.0");
    EXPECT_EQ(patcher.removedFiles(), std::vector<std::string>{"readme.txt"});

    // Only the compressed objects of the changed files were asked for, whole and answered
    // 200, after one byte of the first that says the release has them.
    std::set<std::string> wanted;
    for (const char* path : {"Data/scripts.pak", "Data/new.bin"}) {
        std::string digest = sha256Hex(test::readFile(source / path));
        wanted.insert("/cdn/objects/" + digest.substr(0, 2) + "/" + digest + ".zst");
    }
    std::set<std::string> fetched;
    int probes = 0;
    for (const auto& r : requestsSince(*server, before)) {
        if (r.size() < 3 || r[1] == "/cdn/manifest.json") continue;
        if (r.size() == 4 && r[3] == "bytes=0-0") {
            EXPECT_EQ(r[2], "206") << r[1];
            ++probes;
            continue;
        }
        EXPECT_EQ(r[2], "200") << r[1];
        fetched.insert(r[1]);
    }
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(fetched, wanted);
}

// nginx as a plain static server: the table by a suffix range, then only the frames of the
// chunks the old file lacks, each answered 206.
TEST_F(NginxInstall, ABigFileUpdatesByItsMissingFrames) {
    Patcher patcher;
    const std::string big = contentOf(3 << 20, 7, true) + contentOf(1 << 20, 8, false);
    test::writeFile(source / "Data/big.pak", big);
    publish("1.1");
    install(patcher, game, pin);
    ASSERT_EQ(patcher.texts().errorText, "") << server->errors();

    std::string edited = big;
    for (std::size_t at : {100000u, 2500000u, 3900000u})
        std::memcpy(edited.data() + at, contentOf(4000, static_cast<unsigned>(at), false).data(),
                    4000);
    test::writeFile(source / "Data/big.pak", edited);
    publish("1.2");
    const std::size_t before = server->accessLines().size();
    install(patcher, game, pin);
    ASSERT_EQ(patcher.texts().errorText, "") << server->errors();
    EXPECT_TRUE(sameTree(source, game));

    const std::string digest = sha256Hex(edited);
    const std::string object = "/cdn/objects/" + digest.substr(0, 2) + "/" + digest;
    int suffixes = 0, frames = 0;
    for (const auto& r : requestsSince(*server, before)) {
        if (r.size() < 3 || r[1] == "/cdn/manifest.json") continue;
        EXPECT_EQ(r[1], object + ".zst");
        ASSERT_EQ(r.size(), 4u) << r[1] << " asked whole";
        EXPECT_EQ(r[2], "206") << r[3];
        if (r[3].rfind("bytes=-", 0) == 0)
            ++suffixes;
        else if (r[3] != "bytes=0-0")
            ++frames;
    }
    EXPECT_EQ(suffixes, 1);
    EXPECT_GE(frames, 1);
    EXPECT_LT(patcher.bytesDownloaded.load(), big.size() / 20);
}

TEST_F(NginxInstall, WrongPinSendsNothing) {
    Patcher stranger;
    install(stranger, game, std::string(64, '0'));
    EXPECT_EQ(stranger.phase, RunPhase::Failed);
    EXPECT_NE(stranger.texts().errorText, "");
    EXPECT_FALSE(fs::exists(game / "Hollowpeak.exe"));
    // The key is refused inside the handshake, before any request line.
    EXPECT_TRUE(server->accessLines().empty());
}

}  // namespace
}  // namespace zor
