// Everything the interactive launcher knows between frames. main owns one App for the whole
// run; every screen gets it by reference with the scale factor. Account-server calls run on
// the five task slots; the patcher, self-update and crash reporter own their threads.
#pragma once

#include "account/api_client.h"
#include "account/api_reply.h"
#include "app/task_slot.h"
#include "crash/crash_reporter.h"
#include "patcher/launch.h"
#include "patcher/patcher.h"
#include "selfupdate/selfupdate.h"
#include "storage/config.h"
#include "ui/decisions.h"
#include "ui/format.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ImFont;

namespace zor {

// What the screens ask of the main window. The window backend fills the callables; tests
// put recorders in them. The title-bar numbers are written by the frame and read by the
// window's hit test.
struct WindowLink {
    std::function<void()> minimise;
    std::function<void()> close;
    // The folder picker, starting at `start`; empty when cancelled or unavailable.
    std::function<std::filesystem::path(const std::filesystem::path& start)> pickFolder;
    // Starts the game's settings tool; 0 or the system's error code.
    std::function<int(const std::filesystem::path& program, const std::filesystem::path& workDir)>
        startTool;
    std::atomic<int> titleBarHeight{0};
    std::atomic<int> dragLimit{0};
    // The background picture as the renderer's texture; 0 when it could not be loaded.
    std::uintptr_t background = 0;
    int backgroundWidth = 0;
    int backgroundHeight = 0;
};

// This frame's copy of the patcher's counters and texts.
PatcherView patcherView(const Patcher& patcher);

enum Screen : int {
    ScreenChecking = 0,  // the stored sign-in is being checked
    ScreenForm = 1,      // sign-in and registration
    ScreenSignedIn = 2,  // account box
};

struct App {
    App();
    // `launcher` and `selfUpdateOptions` go to the self-update: tests give a copy of a
    // launcher in a folder of their own.
    explicit App(std::filesystem::path launcher, SelfUpdateOptions selfUpdateOptions = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::string api = kDefaultApiBase;
    std::string cdn = kDefaultCdnBase;
    std::string pin = kDefaultPin;
    std::filesystem::path gameDir;
    std::string lastLogin;

    std::unique_ptr<ApiClient> client;
    Patcher patcher;
    SelfUpdate selfUpdate;
    // Starts the freshly swapped-in launcher; replaced by tests.
    std::function<bool()> relaunch = [] { return relaunchUpdated(); };
    // Starts the game with a one-time token; empty on success, else the Russian error.
    // Replaced by tests.
    std::function<std::string(const std::filesystem::path& gameDir, const Manifest& manifest,
                              const std::string& token, const std::string& login)>
        launchGame =
            [](const std::filesystem::path& dir, const Manifest& manifest, const std::string& token,
               const std::string& login) { return zor::launchGame(dir, manifest, token, login); };
    // Reads the patcher for a frame; replaced by tests that draw a given state.
    std::function<PatcherView(const Patcher& patcher)> readPatcher = patcherView;
    std::string hwid;
    WindowLink window;

    ImFont* fontBody = nullptr;
    ImFont* fontTitle = nullptr;
    ImFont* fontBold = nullptr;

    int screen = ScreenChecking;
    int authTab = 0;
    char loginText[32] = {};
    char passwordText[80] = {};
    char password2Text[80] = {};
    char emailText[128] = {};
    bool focusPassword = false;
    bool showPassword = false;
    bool restartStarted = false;
    bool launchAfterUpdate = false;
    std::string authError;
    std::string authNotice;
    UserProfile user;

    CrashReporter crashReports;

    // Written by the status task's thread.
    std::atomic<bool> serverOnline{false};
    std::atomic<int> playersOnline{0};
    std::atomic<bool> statusKnown{false};
    double nextStatusPoll = 0;  // steady-clock seconds

    std::string mainError;
    std::string mainNotice;
    SpeedState speed;

    // Tokens of sign-outs the server has not been told of yet (UI thread only).
    std::vector<std::string> endedSessions;

    // Last, so they are destroyed first: a call still running is joined while everything
    // it may touch is still there.
    TaskSlot sessionTask;
    TaskSlot authTask;
    TaskSlot playTask;
    TaskSlot statusTask;
    TaskSlot logoutTask;
};

// Task bodies for the slots, made on the UI thread. Each copies what it reads from the App
// there and then, so a later change in the window never reaches a running call.
TaskSlot::Task sessionCheckTask(App& app);
TaskSlot::Task signInTask(App& app, std::string login, std::string password);
TaskSlot::Task registrationTask(App& app, std::string login, std::string password,
                                std::string email);
TaskSlot::Task serverStatusTask(App& app);
// The play request, then the game start with the token, which is wiped after use.
TaskSlot::Task playGameTask(App& app);

// Sign-out: the local session is forgotten and the form comes back at once; the server is
// told on logoutTask, so a slow server never holds the window.
void signOut(App& app);
// Starts telling the server of the sign-outs still waiting, when logoutTask is free, and
// empties its reply. Once a frame.
void sendEndedSessions(App& app);

// Starts a patcher run on the game folder with the configured server.
void startPatcherRun(App& app, bool install, bool fullCheck);

// Fills the login field with at most 31 bytes of `login`, cut at a letter's start.
void setLoginText(App& app, const std::string& login);

}  // namespace zor
