// The task bodies work with what the App held when they started: the window may pick another
// game folder or sign out while a call is waiting for the server.
#include "app/app.h"

#include "loopback_server.h"
#include "storage/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zor {
namespace {

namespace fs = std::filesystem;

// An account server whose "/play" answer waits until the test lets it go.
class HeldPlayServer {
public:
    HeldPlayServer() {
        server_.route("/api/v1/play", [this](const loopback::Request&) {
            std::unique_lock<std::mutex> lock(m_);
            arrived_ = true;
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
            loopback::Response answer;
            answer.body = R"({"token":"T-1"})";
            return answer;
        });
    }
    ~HeldPlayServer() { release(); }

    std::string api() const { return server_.origin() + "/api/v1"; }
    std::string pin() const { return server_.pin(); }
    bool waitForRequest() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool arrived_ = false;
    bool released_ = false;
    loopback::Server server_;  // last: its threads stop before the gate goes
};

ApiReply pollUntilReady(TaskSlot& slot) {
    ApiReply reply{false, -1, "no reply"};
    for (int i = 0; i < 5000 && !slot.poll(reply); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return reply;
}

struct Launch {
    fs::path folder;
    std::string token;
    std::string login;
};

TEST(PlayGameTask, StartsTheGameInTheFolderAndForTheAccountOfItsStart) {
    test::TempDir dir;
    HeldPlayServer server;
    App app;
    app.client = std::make_unique<ApiClient>(server.api(), server.pin());
    app.hwid = "hw-1";
    const fs::path folder = dir.path() / utf8ToPath("Игры Зорвейн/Холлоупик");
    app.gameDir = folder;
    app.user = {"hunter", "Лорд", 3};
    Launch launched;
    app.launchGame = [&launched](const fs::path& gameDir, const Manifest&, const std::string& token,
                                 const std::string& login) {
        launched = {gameDir, token, login};
        return std::string();
    };

    app.playTask.start(playGameTask(app));
    ASSERT_TRUE(server.waitForRequest());
    // While the server thinks: another folder is picked, then the player signs out.
    app.gameDir = dir.path() / utf8ToPath("другая папка");
    app.user = UserProfile{};
    server.release();

    const ApiReply reply = pollUntilReady(app.playTask);
    ASSERT_TRUE(reply.ok) << reply.message;
    EXPECT_EQ(launched.folder, folder);
    EXPECT_EQ(launched.login, "hunter");
    EXPECT_EQ(launched.token, "T-1");
}

}  // namespace
}  // namespace zor
