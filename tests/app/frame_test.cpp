/*
 * Drives the launcher's frame function through Headless and checks what it draws and what it does
 * to App. FrameTest gives each test an App whose client and CDN point at an address where nothing
 * listens, and whose game folder, HOME and data folder are all in a temporary folder. Window
 * callbacks count minimise and close calls. A test sets App fields or starts a task, then runs
 * frames until the state it waits for. It checks both App's fields and the text decoded from the
 * drawn glyphs.
 */
#include "headless.h"
#include "held_server.h"

#include "account/session_store.h"
#include "storage/config.h"
#include "storage/text.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace zor {
namespace {

// Nothing listens on port 1: every request ends at once without an answer.
constexpr const char* kNoServer = "https://127.0.0.1:1/api/v1";

class FrameTest : public ::testing::Test {
protected:
    // Members are built in declaration order. dir_ comes first so home_ can point HOME inside it.
    // ui_ comes after app_ because it keeps a reference to it and loads fonts from it.
    FrameTest() : home_("HOME", (dir_ / "home").string()), ui_(app_) {
        // Every call of this client fails at once, so sign-in, status and logout end in errors
        // without a real server.
        app_.client = std::make_unique<ApiClient>(kNoServer, kDefaultPin, HttpTimeouts{},
                                                  std::chrono::milliseconds(1));
        app_.cdn = "https://127.0.0.1:1/cdn";
        app_.gameDir = dir_ / "game";
        // A short retry delay lets patcher runs against the missing CDN reach RunPhase::Failed
        // quickly, as the install and folder tests wait for.
        app_.patcher.options.manifestRetryMs = 1;
        app_.window.minimise = [this] { ++minimised_; };
        app_.window.close = [this] { ++closed_; };
    }

    // Frames see the patcher's own counters with texts `fill` sets.
    void showPatcherTexts(std::function<void(PatcherView&)> fill) {
        // Each call builds the view from the live patcher first, so only the texts set by fill
        // differ from what the app would show.
        app_.readPatcher = [fill = std::move(fill)](const Patcher& patcher) {
            PatcherView view = patcherView(patcher);
            fill(view);
            return view;
        };
    }

    // The reply arrives once `answer` is set.
    void startSessionCheck(ApiReply reply) {
        // The checking screen must be set first, or the frame would not show the waiting text
        // while the task runs.
        app_.screen = ScreenChecking;
        // The task thread polls answer_ every millisecond, so the test decides which frame sees
        // the reply. The reply is captured by copy, so it outlives the argument.
        app_.sessionTask.start([this, reply] {
            while (!answer_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return reply;
        });
    }

    test::TempDir dir_;
    // Settings and the session file land in a private folder, so loadConfig and sessionFilePath
    // read what these frames wrote.
    test::OwnDataFolder data_;
    test::ScopedEnv home_;
    App app_;
    test::Headless ui_;
    int minimised_ = 0;
    int closed_ = 0;
    // Atomic because the session task's thread reads it while the test thread sets it.
    std::atomic<bool> answer_{false};
};

TEST_F(FrameTest, StoredSessionWithoutConnectionStaysSignedInAsTheLastAccount) {
    app_.lastLogin = "hunter";
    // Status 0 stands for no answer at all, which keeps the stored session signed in. The 401 in
    // the next test ends it instead.
    startSessionCheck({false, 0, "нет связи с сервером"});
    ui_.settle();
    EXPECT_TRUE(ui_.shows("проверяем сохранённый вход..."));
    EXPECT_EQ(app_.screen, ScreenChecking);  // nothing happens until the answer
    answer_ = true;
    // runUntil keeps running frames until the condition holds and fails if it never does. ASSERT
    // stops the test there, since the later checks need the signed-in screen.
    ASSERT_TRUE(ui_.runUntil([&] { return app_.screen == ScreenSignedIn; }));
    ui_.settle();
    EXPECT_TRUE(ui_.shows("аккаунт"));
    EXPECT_TRUE(ui_.shows("hunter"));
    EXPECT_TRUE(ui_.shows("ник выберете при первом входе в игру"));
    EXPECT_TRUE(ui_.shows("Выйти из аккаунта"));
    // The first frame started the status query; with no server it ends as unreachable.
    ASSERT_TRUE(ui_.runUntil([&] { return app_.statusKnown.load(); }));
    ui_.run();
    EXPECT_TRUE(ui_.shows("сервер недоступен"));
    EXPECT_FALSE(app_.serverOnline.load());
}

TEST_F(FrameTest, RejectedSessionShowsTheFormWithTheNoticeAndPasswordFocusOnce) {
    app_.lastLogin = "hunter";
    setLoginText(app_, app_.lastLogin);
    startSessionCheck({false, 401, "сессия не найдена"});
    ui_.settle();
    answer_ = true;
    ASSERT_TRUE(ui_.runUntil([&] { return app_.screen == ScreenForm; }));
    // The reply sets the flag; the next frames clear it once the password field has taken the
    // focus.
    EXPECT_TRUE(app_.focusPassword);
    ui_.settle();
    EXPECT_FALSE(app_.focusPassword);  // taken once the field was on screen
    EXPECT_TRUE(ui_.shows("Прошло больше месяца с последнего входа: введите пароль ещё раз."));
    EXPECT_TRUE(ui_.shows("ВОЙТИ"));
    ui_.type("secret");
    ui_.settle();
    EXPECT_STREQ(app_.passwordText, "secret");
    EXPECT_STREQ(app_.loginText, "hunter");
    EXPECT_TRUE(ui_.shows("******"));  // masked
    EXPECT_FALSE(ui_.shows("secret"));

    // Once: after the user moves to the login field, the password field does not take the
    // focus back.
    ASSERT_TRUE(ui_.click("hunter"));
    ui_.type("x");
    ui_.settle();
    EXPECT_NE(std::strchr(app_.loginText, 'x'), nullptr);
    EXPECT_STREQ(app_.passwordText, "secret");
}

TEST_F(FrameTest, SignInFailureShowsTheServersMessageAndKeepsThePassword) {
    app_.screen = ScreenForm;
    setLoginText(app_, "hunter");
    app_.focusPassword = true;
    ui_.settle();
    ui_.type("secret");
    // A frame between typing and Enter lets the characters reach the field before the Enter frame
    // submits the form.
    ui_.run();
    ui_.pressEnter();
    ui_.run();
    // Against kNoServer the sign-in task ends with the client's error text, which the form then
    // shows.
    ASSERT_TRUE(ui_.runUntil([&] { return !app_.authError.empty(); }));
    ui_.settle();
    EXPECT_TRUE(ui_.shows(app_.authError));
    EXPECT_EQ(app_.screen, ScreenForm);
    EXPECT_STREQ(app_.passwordText, "secret");
}

TEST_F(FrameTest, SuccessfulSignInWipesPasswordsAndShowsTheAccount) {
    app_.screen = ScreenForm;
    std::strcpy(app_.passwordText, "secret");
    std::strcpy(app_.password2Text, "secret");
    app_.authNotice = "старое";
    app_.authTask.start([] { return TaskReply{{true, 200, ""}, {"hunter", "Лорд", 3}}; });
    ASSERT_TRUE(ui_.runUntil([&] { return app_.screen == ScreenSignedIn; }));
    // Every byte of both buffers must be zero, not just the first one.
    for (char c : app_.passwordText) EXPECT_EQ(c, 0);
    for (char c : app_.password2Text) EXPECT_EQ(c, 0);
    EXPECT_EQ(app_.lastLogin, "hunter");
    // The login of a successful sign-in is also written to the settings file.
    EXPECT_EQ(loadConfig(dir_.path(), settingsPath()).lastLogin, "hunter");
    EXPECT_TRUE(app_.authNotice.empty());
    ui_.run();
    EXPECT_TRUE(ui_.shows("Лорд"));
    EXPECT_TRUE(ui_.shows("логин: hunter"));
}

TEST_F(FrameTest, RegistrationRefusesDifferentPasswordsAndTabSwitchKeepsTheNotice) {
    app_.screen = ScreenForm;
    app_.authNotice = "зелёная заметка";
    ui_.settle();
    ASSERT_TRUE(ui_.click("Регистрация"));
    ui_.settle();
    ASSERT_TRUE(ui_.shows("повторите пароль"));
    ASSERT_TRUE(ui_.click("пароль (от 8 символов)"));
    // The password field keeps the blank, while the login field below drops it: "new hero" becomes
    // "newhero".
    ui_.type("one two");  // blanks are fine in passwords
    ui_.run();
    ASSERT_TRUE(ui_.click("повторите пароль"));
    ui_.type("other");
    ui_.run();
    ASSERT_TRUE(ui_.click("логин (4-16"));
    ui_.type("new hero");  // no blanks in logins
    ui_.run();
    EXPECT_STREQ(app_.loginText, "newhero");
    EXPECT_STREQ(app_.passwordText, "one two");
    ASSERT_TRUE(ui_.click("СОЗДАТЬ АККАУНТ"));
    ui_.run();
    EXPECT_EQ(app_.authError, "пароли не совпадают");
    EXPECT_TRUE(ui_.shows("пароли не совпадают"));
    // The mismatch is caught in the frame itself, so no sign-up task starts.
    EXPECT_FALSE(app_.authTask.isBusy());
    EXPECT_TRUE(app_.authNotice.empty());  // a press clears the notice

    // Switching tabs clears the error but keeps a notice set after the press.
    app_.authNotice = "зелёная заметка";
    ASSERT_TRUE(ui_.click("Вход"));
    ui_.run();
    EXPECT_TRUE(app_.authError.empty());
    EXPECT_TRUE(ui_.shows("зелёная заметка"));
}

TEST_F(FrameTest, SignOutRefillsTheLoginAndFocusesThePassword) {
    app_.screen = ScreenSignedIn;
    app_.user = {"hunter", "Лорд", 1};
    ui_.settle();
    ASSERT_TRUE(ui_.click("Выйти из аккаунта"));
    EXPECT_EQ(app_.screen, ScreenForm);
    EXPECT_STREQ(app_.loginText, "hunter");
    EXPECT_TRUE(app_.user.login.empty());
    ui_.settle();
    EXPECT_TRUE(ui_.shows("hunter"));
    ui_.type("pw");
    ui_.settle();
    EXPECT_STREQ(app_.passwordText, "pw");
}

// The server is told of a sign-out in the background: the frame that takes the press ends
// while the server still holds the request, the form is there at once, and a new sign-in made
// meanwhile is not undone when the old session's end reaches the server.
TEST_F(FrameTest, SignOutDoesNotWaitForTheServer) {
    test::HeldServer server("/logout");
    const std::string user = R"("user":{"login":"hunter","nickname":"Лорд","rank":3})";
    server.answer("/login", R"({"session":"S-1",)" + user + "}");
    app_.client = std::make_unique<ApiClient>(server.api(), server.pin());
    UserProfile profile;
    // Signing in directly through the client stores session S-1 and writes the session file before
    // any frame runs.
    ASSERT_TRUE(app_.client->login("hunter", "pw", "hw", true, profile).ok);
    app_.user = profile;
    app_.screen = ScreenSignedIn;
    ui_.settle();

    ASSERT_TRUE(ui_.click("Выйти из аккаунта"));
    // The server has the logout request but does not answer it yet.
    ASSERT_TRUE(server.waitForRequest());
    EXPECT_TRUE(server.holding());  // the frames above ended without its answer
    EXPECT_EQ(app_.screen, ScreenForm);
    EXPECT_STREQ(app_.loginText, "hunter");
    EXPECT_FALSE(app_.client->signedIn());
    // The client and the session file are cleared at the press, without waiting for the logout's
    // answer.
    EXPECT_FALSE(std::filesystem::exists(sessionFilePath()));
    ui_.settle();
    EXPECT_TRUE(ui_.shows("ВОЙТИ"));

    // A second sign-in made while the old logout is still held gives session S-2.
    server.answer("/login", R"({"session":"S-2",)" + user + "}");
    ASSERT_TRUE(app_.client->login("hunter", "pw", "hw", true, profile).ok);
    server.release();
    ASSERT_TRUE(ui_.runUntil([&] { return !app_.logoutTask.isBusy(); }));
    // The held logout carries only the old session S-1. Its answer therefore leaves S-2 and its
    // file in place.
    EXPECT_EQ(server.heldBodies(), std::vector<std::string>{R"({"session":"S-1"})"});
    EXPECT_EQ(app_.client->session(), "S-2");
    EXPECT_TRUE(std::filesystem::exists(sessionFilePath()));
    EXPECT_FALSE(server.timedOut());
}

TEST_F(FrameTest, PlayRefusedWith401SendsTheUserBackToTheForm) {
    app_.screen = ScreenSignedIn;
    app_.user = {"hunter", "", 0};
    // A 401 from play ends the session. The same message goes to both the main error and the form
    // error, so it appears twice.
    app_.playTask.start([] { return ApiReply{false, 401, "войдите снова"}; });
    ASSERT_TRUE(ui_.runUntil([&] { return app_.screen == ScreenForm; }));
    EXPECT_EQ(app_.mainError, "войдите снова");
    EXPECT_EQ(app_.authError, "войдите снова");
    ui_.settle();
    EXPECT_EQ(ui_.count("войдите снова"), 2);
}

TEST_F(FrameTest, PlayStartedShowsTheNoticeAndMinimises) {
    app_.screen = ScreenSignedIn;
    app_.playTask.start([] { return ApiReply{true, 200, ""}; });
    ASSERT_TRUE(ui_.runUntil([&] { return !app_.mainNotice.empty(); }));
    EXPECT_EQ(app_.mainNotice, "игра запускается...");
    EXPECT_EQ(minimised_, 1);
}

TEST_F(FrameTest, UpToDateGameSignedOutOffersADisabledPlayButton) {
    app_.screen = ScreenForm;
    app_.patcher.phase = RunPhase::Done;
    showPatcherTexts(
        [](PatcherView& view) { view.manifestVersion = view.installedVersion = "2.4.1"; });
    ui_.settle();
    EXPECT_TRUE(ui_.shows("игра готова, версия 2.4.1"));
    EXPECT_TRUE(ui_.shows("ИГРАТЬ"));
    EXPECT_TRUE(ui_.shows("войдите, чтобы играть"));
    ASSERT_TRUE(ui_.click("ИГРАТЬ"));
    // Signed out, the play button does nothing: no pending launch and no new patcher run.
    EXPECT_FALSE(app_.launchAfterUpdate);
    EXPECT_EQ(app_.patcher.phase.load(), RunPhase::Done);  // no run started
}

TEST_F(FrameTest, InstallAgainstNoServerEndsInAnErrorWithRetry) {
    app_.screen = ScreenForm;
    app_.patcher.phase = RunPhase::Done;
    app_.patcher.itemsTotal = 3;
    ui_.settle();
    ASSERT_TRUE(ui_.click("УСТАНОВИТЬ"));
    // The run targets the CDN at port 1, so it can only end in Failed, which brings the retry
    // button.
    ASSERT_TRUE(ui_.runUntil([&] { return app_.patcher.phase.load() == RunPhase::Failed; }));
    ui_.settle();
    EXPECT_TRUE(ui_.shows("ошибка:"));
    EXPECT_TRUE(ui_.shows("ПОВТОРИТЬ"));
}

TEST_F(FrameTest, SelfUpdateNoticeReplacesThePanelsAndRelaunchesOnce) {
    app_.screen = ScreenForm;
    int relaunches = 0;
    bool relaunchWorks = false;
    app_.relaunch = [&] {
        ++relaunches;
        return relaunchWorks;
    };
    app_.selfUpdate.state = SelfUpdateState::Downloading;
    // 2 × 1048576 bytes and 1048576 bytes are shown as 2.0 and 1.0 megabytes.
    app_.selfUpdate.total = 2 * 1048576;
    app_.selfUpdate.downloaded = 1048576;
    ui_.settle();
    EXPECT_TRUE(ui_.shows("Обновление лоадера до"));
    EXPECT_TRUE(ui_.shows("1.0 МБ из 2.0 МБ"));
    EXPECT_FALSE(ui_.shows("ВОЙТИ"));
    EXPECT_FALSE(ui_.shows("папка игры:"));

    app_.selfUpdate.state = SelfUpdateState::Ready;
    // Three frames still give a single relaunch attempt; restartStarted stays set after the first
    // one.
    for (int i = 0; i < 3; ++i) ui_.run();
    EXPECT_TRUE(ui_.shows("перезапускаем..."));
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(closed_, 0);  // a failed relaunch leaves the notice

    // Clearing the flag allows one more attempt. This time relaunch returns true, and the window
    // is closed.
    app_.restartStarted = false;
    relaunchWorks = true;
    ui_.run();
    ui_.run();
    EXPECT_EQ(relaunches, 2);
    EXPECT_EQ(closed_, 1);
}

TEST_F(FrameTest, CloseAndMinimiseButtonsOfTheTitleBar) {
    app_.screen = ScreenForm;
    ImGuiIO& io = ImGui::GetIO();
    ui_.run();
    EXPECT_EQ(app_.window.titleBarHeight.load(), 38);
    // The display is 1000 px wide (set in Headless). Dragging is allowed up to 92 px short of the
    // right edge, where the two title-bar buttons sit.
    EXPECT_EQ(app_.window.dragLimit.load(), 1000 - 92);
    EXPECT_TRUE(ui_.shows("Zorvane KL v1.1.6"));
    // Points inside the minimise and close buttons, halfway down the 38 px bar. Each click takes
    // three frames: hover, press, release.
    for (float x : {1000 - 69.0f, 1000 - 23.0f}) {
        io.MousePos = ImVec2(x, 19);
        ui_.run();
        io.MouseDown[0] = true;
        ui_.run();
        io.MouseDown[0] = false;
        ui_.run();
    }
    EXPECT_EQ(minimised_, 1);
    EXPECT_EQ(closed_, 1);
}

TEST_F(FrameTest, BottomBarFollowsTheRunningPhase) {
    app_.screen = ScreenSignedIn;
    app_.user = {"hunter", "", 0};
    struct Row {
        RunPhase phase;
        bool launchAfterUpdate;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {RunPhase::Manifest,
         true,
         {"получаем список файлов...", "ПРОВЕРКА...",
          "проверяем версию клиента перед запуском..."}},
        {RunPhase::Checking, false, {"проверка файлов игры", "ПРОВЕРКА...", "data/x.pak"}},
        {RunPhase::Downloading,
         true,
         {"загрузка 2 КБ из 4 КБ  (1 / 2 файлов)", "ОТМЕНА",
          "после обновления игра запустится сама"}},
    };
    showPatcherTexts([](PatcherView& view) { view.currentItem = "data/x.pak"; });
    for (const Row& row : rows) {
        // The same counters in each row give "2 КБ из 4 КБ" from 2048 of 4096 bytes and "1 / 2"
        // files.
        app_.patcher.phase = row.phase;
        app_.patcher.bytesDownloaded = 2048;
        app_.patcher.bytesToDownload = 4096;
        app_.patcher.itemsDone = 1;
        app_.patcher.itemsTotal = 2;
        app_.launchAfterUpdate = row.launchAfterUpdate;
        ui_.settle();
        for (const std::string& text : row.shown) EXPECT_TRUE(ui_.shows(text)) << text;
        // While a run is in progress the pending launch is neither taken nor dropped.
        EXPECT_EQ(app_.launchAfterUpdate, row.launchAfterUpdate);  // still waiting
    }
    // While checking, the button cannot be pressed; while downloading it cancels.
    app_.patcher.phase = RunPhase::Checking;
    ui_.settle();
    ASSERT_TRUE(ui_.click("ПРОВЕРКА..."));
    EXPECT_FALSE(app_.patcher.cancelRequested.load());
    app_.patcher.phase = RunPhase::Downloading;
    ui_.settle();
    ASSERT_TRUE(ui_.click("ОТМЕНА"));
    EXPECT_TRUE(app_.patcher.cancelRequested.load());
    // A run that fails drops the pending game start.
    app_.patcher.phase = RunPhase::Failed;
    ui_.settle();
    EXPECT_FALSE(app_.launchAfterUpdate);
}

TEST_F(FrameTest, ChosenFolderIsSavedAndCheckedACancelledPickerChangesNothing) {
    app_.screen = ScreenForm;
    app_.patcher.phase = RunPhase::Done;
    // A Cyrillic name with a blank, converted from UTF-8, so the path is built the same way on
    // every system.
    const std::filesystem::path chosen = dir_.path() / utf8ToPath("Другая папка");
    std::filesystem::path offered;
    std::filesystem::path answer;
    // The first answer is an empty path, which acts like a cancelled picker.
    app_.window.pickFolder = [&](const std::filesystem::path& start) {
        offered = start;
        return answer;
    };
    ui_.settle();
    ASSERT_TRUE(ui_.click("Изменить..."));
    // The picker opens at the current game folder.
    EXPECT_EQ(offered, dir_ / "game");
    EXPECT_EQ(app_.gameDir, dir_ / "game");
    EXPECT_EQ(app_.patcher.phase.load(), RunPhase::Done);  // no run

    answer = chosen;
    ui_.settle();
    ASSERT_TRUE(ui_.click("Изменить..."));
    EXPECT_EQ(app_.gameDir, chosen);
    EXPECT_EQ(loadConfig(dir_.path(), settingsPath()).gameDir, chosen);
    // A new folder is saved and starts a check run at once. The run then fails against the missing
    // CDN.
    EXPECT_NE(app_.patcher.phase.load(), RunPhase::Done);  // a check run started
    ASSERT_TRUE(ui_.runUntil([&] { return app_.patcher.phase.load() == RunPhase::Failed; }));
}

TEST_F(FrameTest, EnterWhileSigningInStartsNothingMoreAndFieldsKeepTheirLimits) {
    app_.screen = ScreenForm;
    std::atomic<bool> release{false};
    // The task is held until release, so the form stays in its signing-in state for the Enter
    // below.
    app_.authTask.start([&release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ApiReply{false, 403, "первый вход"};
    });
    app_.focusPassword = true;
    ui_.settle();
    EXPECT_TRUE(ui_.shows("ВХОДИМ..."));
    ui_.type(std::string(100, 'p').c_str());
    ui_.settle();
    // Only the first 79 of the 100 typed characters are kept.
    EXPECT_EQ(std::strlen(app_.passwordText), 79u);
    ui_.pressEnter();
    ui_.settle();
    release = true;
    ASSERT_TRUE(ui_.runUntil([&] { return !app_.authError.empty(); }));
    EXPECT_EQ(app_.authError, "первый вход");
    ui_.settle();
    // A second task started by Enter would still be busy here.
    EXPECT_FALSE(app_.authTask.isBusy());  // Enter during the call started no second one
    EXPECT_TRUE(ui_.shows("ВОЙТИ"));

    ASSERT_TRUE(ui_.click("логин"));
    ui_.type(std::string(40, 'l').c_str());
    ui_.settle();
    // Only the first 31 of the 40 typed characters are kept in the login field.
    EXPECT_EQ(std::strlen(app_.loginText), 31u);
}

TEST_F(FrameTest, GameFolderWithCyrillicAndBlanksIsShownByItsLastNames) {
    app_.gameDir = dir_.path() / utf8ToPath("Игры Зорвейн") / utf8ToPath("Холлоупик");
    ui_.settle();
    // Too long for the bar: leading folders give way, whole letters and names stay; the
    // separators are the system's.
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_TRUE(ui_.shows("папка игры: ..." + sep + "Игры Зорвейн" + sep + "Холлоупик"))
        << ui_.text();
}

}  // namespace
}  // namespace zor
