#include "app/app.h"

#include "platform/secret.h"

#include <algorithm>
#include <cstring>

namespace zor {

App::App() = default;
App::~App() = default;

void setLoginText(App& app, const std::string& login) {
    std::size_t n = std::min(login.size(), sizeof app.loginText - 1);
    // Never leave half a letter at the end.
    if (n < login.size())
        while (n > 0 && (static_cast<unsigned char>(login[n]) & 0xC0) == 0x80) --n;
    std::memset(app.loginText, 0, sizeof app.loginText);
    std::memcpy(app.loginText, login.data(), n);
}

TaskSlot::Task sessionCheckTask(App& app) {
    App* a = &app;
    return [a] { return a->client->checkSession(a->user); };
}

TaskSlot::Task signInTask(App& app, std::string login, std::string password) {
    App* a = &app;
    return [a, login = std::move(login), password = std::move(password)]() mutable {
        ApiReply reply = a->client->login(login, password, a->hwid, true, a->user);
        platform::wipeMemory(password.data(), password.size());
        return reply;
    };
}

TaskSlot::Task registrationTask(App& app, std::string login, std::string password,
                                std::string email) {
    App* a = &app;
    return [a, login = std::move(login), password = std::move(password),
            email = std::move(email)]() mutable {
        ApiReply reply = a->client->registerAccount(login, password, email);
        if (reply.ok) reply = a->client->login(login, password, a->hwid, true, a->user);
        platform::wipeMemory(password.data(), password.size());
        return reply;
    };
}

TaskSlot::Task serverStatusTask(App& app) {
    App* a = &app;
    return [a] {
        bool online = false;
        int players = 0;
        ApiReply reply = a->client->serverStatus(online, players);
        a->serverOnline.store(reply.ok && online);
        a->playersOnline.store(players);
        a->statusKnown.store(true);
        return reply;
    };
}

TaskSlot::Task playGameTask(App& app) {
    App* a = &app;
    return [a] {
        std::string token;
        ApiReply reply = a->client->play(a->hwid, token);
        if (reply.ok) {
            const Manifest manifest = a->patcher.manifestCopy();
            std::string error = a->launchGame(a->gameDir, manifest, token, a->user.login);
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
    view.itemsTotal = static_cast<std::uint64_t>(std::max(0, patcher.itemsTotal.load()));
    view.itemsDone = static_cast<std::uint64_t>(std::max(0, patcher.itemsDone.load()));
    view.partsFetched = static_cast<std::uint64_t>(std::max(0, patcher.partsFetched.load()));
    view.packsMode = patcher.packsMode.load() != 0;
    std::lock_guard<std::mutex> guard(patcher.lock);
    view.currentItem = patcher.currentItem;
    view.installedVersion = patcher.installedVersion;
    view.errorText = patcher.errorText;
    view.manifestVersion = patcher.manifest.version;
    view.manifestTotalSize = patcher.manifest.totalSize;
    return view;
}

void startPatcherRun(App& app, bool install, bool fullCheck) {
    app.patcher.start(app.gameDir, app.cdn, app.pin, install, fullCheck);
}

}  // namespace zor
