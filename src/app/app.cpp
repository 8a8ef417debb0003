/*
 * Ties the launcher's App state to its background work. Each task factory captures what it needs
 * and returns a body for a TaskSlot. signOut and sendEndedSessions hand ended tokens to a single
 * logout slot, and patcherView snapshots the patcher's atomics and texts for drawing. Passwords
 * and tokens held by these bodies are wiped once used, and tokens still queued in endedSessions
 * are wiped when the App ends.
 */
#include "app/app.h"

#include "platform/secret.h"

#include <algorithm>
#include <cstring>

namespace zor {

App::App() = default;
App::App(std::filesystem::path launcher, SelfUpdateOptions selfUpdateOptions)
    : selfUpdate(std::move(launcher), selfUpdateOptions) {}
App::~App() {
    for (std::string& token : endedSessions) platform::wipeMemory(token.data(), token.size());
}

void setLoginText(App& app, const std::string& login) {
    // One byte is kept free, so the zero-filled buffer always ends in a terminator.
    std::size_t n = std::min(login.size(), sizeof app.loginText - 1);
    // Never leave half a letter at the end.
    if (n < login.size())
        while (n > 0 && (static_cast<unsigned char>(login[n]) & 0xC0) == 0x80) --n;
    std::memset(app.loginText, 0, sizeof app.loginText);
    std::memcpy(app.loginText, login.data(), n);
}

// Each body gets, when it starts on the UI thread, copies of the App values it reads: the
// window may change them (folder picker, sign-out) while the call runs. The client lives
// as long as the App and guards its own session. A profile travels back in the reply and
// is stored by the UI thread when it polls.

TaskSlot::Task sessionCheckTask(App& app) {
    return [client = app.client.get()]() -> TaskReply {
        UserProfile user;
        ApiReply reply = client->checkSession(user);
        // On failure the reply goes back alone, without the untouched profile.
        if (!reply.ok) return reply;
        return {std::move(reply), std::move(user)};
    };
}

TaskSlot::Task signInTask(App& app, std::string login, std::string password) {
    return [client = app.client.get(), hwid = app.hwid, login = std::move(login),
            password = std::move(password)]() mutable -> TaskReply {
        UserProfile user;
        // Always remembers the session, so a successful sign-in writes the session file.
        ApiReply reply = client->login(login, password, hwid, true, user);
        platform::wipeMemory(password.data(), password.size());
        if (!reply.ok) return reply;
        return {std::move(reply), std::move(user)};
    };
}

TaskSlot::Task registrationTask(App& app, std::string login, std::string password,
                                std::string email) {
    return [client = app.client.get(), hwid = app.hwid, login = std::move(login),
            password = std::move(password), email = std::move(email)]() mutable -> TaskReply {
        UserProfile user;
        ApiReply reply = client->registerAccount(login, password, email);
        // A new account is signed in at once with the same password; a refused registration skips
        // the login and returns its own reply.
        if (reply.ok) reply = client->login(login, password, hwid, true, user);
        platform::wipeMemory(password.data(), password.size());
        if (!reply.ok) return reply;
        return {std::move(reply), std::move(user)};
    };
}

TaskSlot::Task serverStatusTask(App& app) {
    // Writes the status straight into the App's atomics from the worker thread; online is set only
    // when the whole query succeeded, and players stays 0 on failure.
    return [client = app.client.get(), a = &app]() -> TaskReply {
        bool online = false;
        int players = 0;
        ApiReply reply = client->serverStatus(online, players);
        a->serverOnline.store(reply.ok && online);
        a->playersOnline.store(players);
        a->statusKnown.store(true);
        return reply;
    };
}

TaskSlot::Task playGameTask(App& app) {
    return
        [client = app.client.get(), launch = app.launchGame, hwid = app.hwid, gameDir = app.gameDir,
         login = app.user.login, manifest = app.patcher.manifestCopy()]() -> TaskReply {
            std::string token;
            ApiReply reply = client->play(hwid, token);
            if (reply.ok) {
                // A launch error replaces the successful play reply, so the screen shows why the
                // game did not start; the token is wiped either way.
                std::string error = launch(gameDir, manifest, token, login);
                platform::wipeMemory(token.data(), token.size());
                if (!error.empty()) {
                    reply.ok = false;
                    reply.message = std::move(error);
                }
            }
            return reply;
        };
}

PatcherView patcherView(const Patcher& patcher) {
    PatcherView view;
    view.phase = patcher.phase.load();
    view.bytesChecked = patcher.bytesChecked.load();
    view.bytesToCheck = patcher.bytesToCheck.load();
    view.bytesDownloaded = patcher.bytesDownloaded.load();
    view.bytesToDownload = patcher.bytesToDownload.load();
    view.downloadIsUpperBound = patcher.downloadIsUpperBound.load();
    // Negative counts clamp to 0 before widening, so -1 shows as 0 rather than as a huge unsigned
    // number.
    view.itemsTotal = static_cast<std::uint64_t>(std::max(0, patcher.itemsTotal.load()));
    view.itemsDone = static_cast<std::uint64_t>(std::max(0, patcher.itemsDone.load()));
    view.partsFetched = static_cast<std::uint64_t>(std::max(0, patcher.partsFetched.load()));
    view.packsMode = patcher.packsMode.load() != 0;
    Patcher::Texts texts = patcher.texts();
    view.currentItem = std::move(texts.currentItem);
    view.installedVersion = std::move(texts.installedVersion);
    view.errorText = std::move(texts.errorText);
    view.manifestVersion = std::move(texts.manifestVersion);
    view.manifestTotalSize = texts.manifestTotalSize;
    return view;
}

void signOut(App& app) {
    if (app.client) {
        // The token is queued rather than sent here, so signing out never waits on the server.
        std::string token = app.client->dropSession();
        if (!token.empty()) app.endedSessions.push_back(std::move(token));
    }
    sendEndedSessions(app);
    // The login goes back into the form, so the user need only retype the password.
    setLoginText(app, app.user.login);
    app.user = UserProfile{};
    app.screen = ScreenForm;
    app.authTab = 0;
    app.focusPassword = true;
}

void sendEndedSessions(App& app) {
    TaskReply ignored;
    // Polling first frees the slot if the previous logout has finished; while it is still busy,
    // the tokens stay queued for a later call.
    app.logoutTask.poll(ignored);
    if (app.endedSessions.empty() || app.logoutTask.isBusy() || !app.client) return;
    app.logoutTask.start(
        [client = app.client.get(), tokens = std::move(app.endedSessions)]() mutable -> TaskReply {
            for (std::string& token : tokens) {
                client->endSessionOnServer(token);
                platform::wipeMemory(token.data(), token.size());
            }
            return ApiReply{true, 200, ""};
        });
    // The moved-from vector is cleared, leaving it in a known empty state.
    app.endedSessions.clear();
}

void startPatcherRun(App& app, bool install, bool fullCheck) {
    app.patcher.start(app.gameDir, app.cdn, app.pin, install, fullCheck);
}

}  // namespace zor
