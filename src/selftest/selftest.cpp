/*
 * Runs the headless self-test: configuration (with ZOR_TEST_GAMEDIR overriding the game folder),
 * server status, sign-in with credentials from the environment, a full patcher run and, when
 * signed in, a play token and optionally the game start. Each step appends one line to an
 * in-memory log, and a failed step sets the result to 1 without stopping the steps after it. The
 * log is written to the module folder only once, at the end.
 */
#include "selftest/selftest.h"

#include "account/api_client.h"
#include "account/hardware_id.h"
#include "patcher/launch.h"
#include "patcher/patcher.h"
#include "platform/clock.h"
#include "net/release_signature.h"
#include "platform/secret.h"
#include "platform/signature.h"
#include "storage/config.h"
#include "storage/data_folder.h"
#include "storage/digest.h"
#include "storage/text.h"
#include "storage/whole_file.h"
#include "storage/size_text.h"

#include <cstdlib>
#include <string>

namespace zor {

namespace {

// Gathers the report in memory; every line ends in CRLF.
class SelfTestLog {
public:
    void line(const std::string& text) {
        text_ += text;
        text_ += "\r\n";
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// At most the first 12 characters plus "...", so a pin shorter than 12 is shown whole with the
// dots; an empty pin reads "off".
std::string pinShown(const std::string& pin) {
    return pin.empty() ? "off" : pin.substr(0, 12) + "...";
}

// The first digits of the key's SHA-256 (of its DER form), or why there is none.
std::string keyShown(const std::string& releaseKey) {
    std::optional<platform::EcPublicKey> key = platform::parsePublicKeyText(releaseKey);
    if (!key) return "FAIL " + std::string(kBadReleaseKeyText);
    return sha256Hex(platform::publicKeyDer(*key)).substr(0, 12) + "...";
}

// Waits for the run, noting its progress every 30 seconds.
void waitForPatcher(Patcher& patcher, SelfTestLog& log) {
    const double started = platform::steadySeconds();
    long lastNoted = 0;
    const auto running = [&patcher] { return runActive(patcher.phase.load()); };
    while (running()) {
        // Short naps so a quick run does not keep the test waiting a whole second.
        for (int i = 0; i < 10 && running(); ++i) platform::sleepMs(100);
        const long seconds = static_cast<long>(platform::steadySeconds() - started);
        // A note is due once the elapsed seconds enter a new 30-second block: from lastNoted 0 the
        // first comes at 30 (30/30 = 1 > 0), and after a note at 31 the next comes at 60 (60/30 =
        // 2 > 1).
        if (running() && seconds / 30 > lastNoted / 30) {
            lastNoted = seconds;
            log.line("  ... " + std::to_string(seconds) + " s, checked " +
                     formatSize(patcher.bytesChecked) + " / " + formatSize(patcher.bytesToCheck) +
                     ", downloaded " + formatSize(patcher.bytesDownloaded) + " / " +
                     formatSize(patcher.bytesToDownload));
        }
    }
    // Reached once the phase leaves the active range; waiting on the patcher here comes before any
    // of its results are read.
    patcher.wait();
}

}  // namespace

int runSelfTest(bool install, bool launch, bool remember) {
    int result = 0;
    SelfTestLog log;

    LauncherConfig cfg = loadConfig();
    // A non-empty ZOR_TEST_GAMEDIR replaces the configured game folder for this run only; the text
    // is UTF-8 and converted to a path.
    if (std::string dir = readEnvVar("ZOR_TEST_GAMEDIR"); !dir.empty())
        cfg.gameDir = utf8ToPath(dir);
    // Which key releases are checked with shows only when there is one.
    log.line("api " + cfg.api + " | cdn " + cfg.cdn + " | pin " + pinShown(cfg.pin) + " | game " +
             pathToUtf8(cfg.gameDir) +
             (cfg.releaseKey.empty() ? "" : " | key " + keyShown(cfg.releaseKey)));

    ApiClient client(cfg.api, cfg.pin);
    const std::string hwid = hardwareId();

    bool online = false;
    int players = 0;
    ApiReply status = client.serverStatus(online, players);
    log.line("status: " +
             (status.ok ? std::string(online ? "online" : "offline") : "FAIL " + status.message) +
             ", players " + std::to_string(players));
    // A failed status check only marks the result; sign-in and the rest still run.
    if (!status.ok) result = 1;

    UserProfile profile;
    ApiReply signIn = client.login(readEnvVar("ZOR_TEST_LOGIN"), readEnvVar("ZOR_TEST_PASSWORD"),
                                   hwid, remember, profile);
    if (signIn.ok) {
        // The login is saved only when remember is set and sign-in succeeded.
        if (remember) saveLastLogin(profile.login);
        log.line("login: ok " + profile.login + " nick='" + profile.nickname + "'");
        // Checks that the fresh session is accepted; its failure also fails the test.
        ApiReply me = client.checkSession(profile);
        log.line("me: " + (me.ok ? std::string("ok") : "FAIL " + me.message));
        if (!me.ok) result = 1;
    } else {
        log.line("login: FAIL " + std::to_string(signIn.status) + " " + signIn.message);
        result = 1;
    }

    Patcher patcher;
    patcher.releaseKey = cfg.releaseKey;
    patcher.start(cfg.gameDir, cfg.cdn, cfg.pin, install, false);
    waitForPatcher(patcher, log);

    const Manifest manifest = patcher.manifestCopy();
    const Patcher::Texts texts = patcher.texts();
    // Only Done counts as ready; any other phase after the run ended is a failure, explained by
    // texts.errorText.
    const bool ready = patcher.phase.load() == RunPhase::Done;
    log.line("patcher: " + (ready ? std::string("ready") : "FAIL " + texts.errorText) +
             ", manifest " + manifest.version + " (" + std::to_string(manifest.files.size()) +
             " files, " + formatSize(manifest.totalSize) + "), to download " +
             std::to_string(patcher.itemsTotal.load()) + " files / " +
             (patcher.downloadIsUpperBound ? "at most " : "") +
             formatSize(patcher.bytesToDownload) + ", installed " + texts.installedVersion +
             ", downloaded " + formatSize(patcher.bytesDownloaded));
    if (!ready) result = 1;
    // Each file the run removed gets its own line.
    for (const std::string& removed : patcher.removedFiles()) log.line("removed: " + removed);

    // Play and launch need a session, so they run only while the client is signed in.
    if (client.signedIn()) {
        std::string token;
        ApiReply play = client.play(hwid, token);
        if (!play.ok) {
            log.line("play: FAIL " + play.message);
            result = 1;
        } else {
            // The token itself never goes into the log.
            log.line("play: ok, token " + std::to_string(token.size()) + " chars");
            if (launch) {
                // itemsTotal is the count of files still to download; the game starts only when it
                // is zero or less, and otherwise the launch step fails the test.
                if (patcher.itemsTotal.load() <= 0) {
                    std::string error = launchGame(cfg.gameDir, manifest, token, profile.login);
                    log.line("launch: " + (error.empty() ? "started " + manifest.launchExe + " " +
                                                               manifest.launchArgs
                                                         : "FAIL " + error));
                    if (!error.empty()) result = 1;
                } else {
                    log.line("launch: skipped, the game is not up to date");
                    result = 1;
                }
            }
        }
        // Wiped whether play succeeded or not, before the string goes out of scope.
        platform::wipeMemory(token.data(), token.size());
        // Without remember the session is closed, so the test leaves no sign-in behind.
        if (!remember) client.logout();
    }

    log.line(result == 0 ? "SELFTEST OK" : "SELFTEST FAILED");
    // The log is written whatever the result, and the same result is the exit code.
    writeFileAtomic(moduleFolder() / "selftest.log", log.text());
    return result;
}

}  // namespace zor
