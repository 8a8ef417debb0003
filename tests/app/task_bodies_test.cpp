// The task bodies work with what the App held when they started: the window may pick another
// game folder or sign out while a call is waiting for the server.
#include "app/app.h"

#include "held_server.h"
#include "storage/text.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace zor {
namespace {

namespace fs = std::filesystem;

ApiReply pollUntilReady(TaskSlot& slot, std::optional<UserProfile>* profile = nullptr) {
    TaskReply polled{{false, -1, "no reply"}};
    for (int i = 0; i < 5000 && !slot.poll(polled); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (profile) *profile = polled.profile;
    return polled.reply;
}

// True once the slot's call has ended (within 5 s).
bool waitUntilIdle(const TaskSlot& slot) {
    for (int i = 0; i < 5000 && slot.isBusy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !slot.isBusy();
}

struct Launch {
    fs::path folder;
    std::string token;
    std::string login;
};

TEST(PlayGameTask, StartsTheGameInTheFolderAndForTheAccountOfItsStart) {
    test::TempDir dir;
    test::HeldServer server("/play", R"({"token":"T-1"})");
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

// The account reaches the App only through the reply, on the UI thread: while the call runs
// and after it has ended, the App's user is the one the screens last stored.
TEST(AccountTasks, HandTheProfileBackAndLeaveTheAppAlone) {
    test::OwnDataFolder data;
    test::HeldServer server("/unused");  // nothing is held here: every answer comes at once
    const std::string user = R"("user":{"login":"hunter","nickname":"Лорд","rank":3})";
    server.answer("/me", "{" + user + "}");
    server.answer("/login", R"({"session":"S-1",)" + user + "}");
    server.answer("/register", "{}");

    struct Case {
        const char* name;
        std::function<TaskSlot::Task(App&)> make;
    };
    const Case cases[] = {
        {"session check", [](App& app) { return sessionCheckTask(app); }},
        {"sign-in", [](App& app) { return signInTask(app, "hunter", "pw"); }},
        {"registration", [](App& app) { return registrationTask(app, "hunter", "pw", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        app.client = std::make_unique<ApiClient>(server.api(), server.pin());
        app.user = {"before", "Прежний", 1};
        app.authTask.start(c.make(app));
        ASSERT_TRUE(waitUntilIdle(app.authTask));
        EXPECT_EQ(app.user.login, "before");
        EXPECT_EQ(app.user.nickname, "Прежний");

        std::optional<UserProfile> profile;
        const ApiReply reply = pollUntilReady(app.authTask, &profile);
        ASSERT_TRUE(reply.ok) << reply.message;
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->login, "hunter");
        EXPECT_EQ(profile->nickname, "Лорд");
        EXPECT_EQ(profile->rank, 3);
    }
}

// The App may end while the status query waits for the server (the window was closed): the
// call is joined before anything it writes goes, and the App's end waits for it.
TEST(ServerStatusTask, AppEndsWhileTheQueryWaitsForTheServer) {
    test::HeldServer server("/status", R"({"server":"online","players":12})");
    auto app = std::make_unique<App>();
    app->client = std::make_unique<ApiClient>(server.api(), server.pin());
    // Members lie in declaration order and are destroyed in reverse: slots above the state
    // the status call writes are destroyed, and their calls joined, before that state goes.
    // No sanitizer sees the other order, as the state is atomics inside the App's own storage.
    const auto at = [](const auto& member) { return reinterpret_cast<std::uintptr_t>(&member); };
    for (std::uintptr_t state :
         {at(app->serverOnline), at(app->playersOnline), at(app->statusKnown)})
        for (std::uintptr_t slot : {at(app->sessionTask), at(app->authTask), at(app->playTask),
                                    at(app->statusTask), at(app->logoutTask)})
            EXPECT_LT(state, slot);

    // Under the sanitizers: the answer reaches the status thread while the App is ending.
    app->statusTask.start(serverStatusTask(*app));
    ASSERT_TRUE(server.waitForRequest());
    std::atomic<bool> ending{false};
    std::thread closing([&] {
        ending = true;
        app.reset();
    });
    while (!ending.load()) std::this_thread::yield();
    server.release();
    closing.join();
    EXPECT_FALSE(server.timedOut());
}

}  // namespace
}  // namespace zor
