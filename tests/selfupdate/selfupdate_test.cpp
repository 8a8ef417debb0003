// Whole update runs against a loopback content server, with a copy of the stand-in launcher
// in a temporary folder as the executable being replaced.
#include "selfupdate/selfupdate.h"

#include "loopback_server.h"
#include "selfupdate/launcher_files.h"
#include "net/http.h"
#include "net/release_signature.h"
#include "signing/test_signer.h"
#include "stand_in.h"
#include "storage/digest.h"
#include "support/temp_dir.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loopback::Request;
using loopback::Response;
using test::readFile;
using test::writeFile;

// The description's path as the updater asks for it, under the "/cdn" prefix that SetUp serves
// from the content folder.
const std::string kDescriptionTarget = std::string("/cdn") + launcherFiles().description;
const std::string kNewExe = launcherFiles().newExe;
const std::string kOldExe = launcherFiles().oldExe;

// Only status and body are set; the other Response fields keep their defaults.
Response withBody(int status, std::string body) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Built by plain concatenation with no escaping; sizeKey is spliced in raw after the "file" value,
// so it must start with a comma, e.g. R"(,"size":12)" gives {...,"file":"x","size":12}.
std::string describe(const std::string& version, const std::string& sha256, const std::string& file,
                     const std::string& sizeKey = "") {
    return R"({"version":")" + version + R"(","sha256":")" + sha256 + R"(","file":")" + file +
           "\"" + sizeKey + "}";
}

struct UpdateRun : ::testing::Test {
    test::TempDir dir;
    fs::path app = dir / "app";
    fs::path content = dir / "content";
    fs::path exe = app / test::kLauncherName;
    std::string oldBuild;
    // The stand-in again, with bytes after its end: a different file that still runs.
    std::string newBuild;
    loopback::Server server;

    void SetUp() override {
        fs::create_directories(app);
        fs::create_directories(content / "launcher");
        fs::copy_file(test::standInLauncher(), exe);
        oldBuild = readFile(exe);
        ASSERT_FALSE(oldBuild.empty());
        newBuild = oldBuild + "\nbuild 1.1.7\n";
        server.route("/cdn", loopback::staticFiles(content));
    }

    // Short pauses keep the retry cases quick, and timeouts of a few seconds make a hung request
    // fail the test instead of blocking it.
    SelfUpdateOptions fast() const {
        SelfUpdateOptions options;
        options.descriptionPause = 20ms;
        options.downloadPause = 20ms;
        options.timeouts = HttpTimeouts{3000, 3000, 3000, 5000};
        return options;
    }

    // Puts the build under the file name the descriptions use and the description at the path the
    // updater asks for, found by cutting "/cdn/" off kDescriptionTarget.
    void publish(const std::string& description) {
        writeFile(content / "launcher" / "ZorLauncher-1.1.7", newBuild);
        writeFile(content / kDescriptionTarget.substr(std::string("/cdn/").size()), description);
    }

    // The base here ends in a slash, while tests that call start directly pass none, so both forms
    // are used. wait() blocks until the worker ends, so state and error are final after this.
    void runUpdate(SelfUpdate& update) {
        update.start(server.origin() + "/cdn/", server.pin());
        update.wait();
    }

    // Request targets in the order the server received them.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const Request& r : server.requests()) out.push_back(r.target);
        return out;
    }

    std::vector<std::string> appFiles() const { return test::namesIn(app); }
};

// The other system's description is there and announces a newer build: a launcher must not
// even ask for it.
TEST_F(UpdateRun, MissingDescriptionIsNoUpdateAtOnce) {
    // Every system's description except this one's is written, each announcing 9.0, so the run
    // sees only a missing description.
    for (const char* description : {"latest.json", "latest-linux-x86_64.json"})
        if ("/cdn/launcher/" + std::string(description) != kDescriptionTarget)
            writeFile(content / "launcher" / description,
                      describe("9.0", sha256Hex(newBuild), "ZorLauncher-1.1.7"));
    writeFile(content / "launcher" / "ZorLauncher-1.1.7", newBuild);
    // A leftover new file from an earlier run must stay untouched when no update is found, as the
    // checks below show.
    writeFile(app / kNewExe, "left from before");

    SelfUpdate update(exe, fast());
    update.start(server.origin() + "/cdn", server.pin());
    update.start(server.origin() + "/cdn", server.pin());  // a second start does nothing
    update.wait();

    EXPECT_EQ(update.state, SelfUpdateState::NoUpdate);
    EXPECT_EQ(targets(), std::vector<std::string>{kDescriptionTarget});
    EXPECT_EQ(appFiles(), (std::vector<std::string>{test::kLauncherName, kNewExe}));
    EXPECT_EQ(readFile(app / kNewExe), "left from before");
    EXPECT_EQ(readFile(exe), oldBuild);
    // No description was read, so no version is known.
    EXPECT_EQ(update.version(), "");
}

// Each case's answers are served in order and the last one repeats. Traces: 500 every time gives
// three requests, then Failed with "HTTP 500"; 500, 502, then a description that is not newer
// gives NoUpdate after three; 500 then 404 gives NoUpdate after two, so a 404 ends the attempts at
// once.
TEST_F(UpdateRun, DescriptionAttemptsAndTheirOutcome) {
    Response dropped;
    dropped.dropAfter = 0;  // no answer at all
    const Response notNewer = withBody(200, describe("1.1.6", std::string(64, 'a'), "x"));
    // What the connection itself says of a dropped answer.
    loopback::Server reference;
    reference.route("/", [&](const Request&) { return dropped; });
    // The expected error comes from a direct get on a separate server, so the case compares
    // against exactly what the transport reports instead of a fixed text.
    const std::string droppedText = Http(reference.origin(), reference.pin()).get("/x").error;
    ASSERT_FALSE(droppedText.empty());

    struct Case {
        std::vector<Response> answers;
        SelfUpdateState state;
        std::string error;
        std::size_t requests;
    };
    const Case cases[] = {
        {{withBody(500, "oops")}, SelfUpdateState::Failed, "HTTP 500", 3},
        {{withBody(503, "")}, SelfUpdateState::Failed, "HTTP 503", 3},
        {{dropped}, SelfUpdateState::Failed, droppedText, 3},
        {{withBody(500, ""), withBody(502, ""), notNewer}, SelfUpdateState::NoUpdate, "", 3},
        {{withBody(500, ""), withBody(404, "")}, SelfUpdateState::NoUpdate, "", 2},
    };
    for (const Case& c : cases) {
        server.clearRecords();
        // Counts requests to pick the answer; it is atomic because the handler runs on the
        // server's thread.
        std::atomic<std::size_t> next{0};
        server.route(kDescriptionTarget, [&](const Request&) {
            std::size_t i = next++;
            return c.answers[std::min(i, c.answers.size() - 1)];
        });
        SelfUpdate update(exe, fast());
        runUpdate(update);
        EXPECT_EQ(update.state, c.state) << c.error;
        EXPECT_EQ(update.error(), c.error);
        EXPECT_EQ(server.requests().size(), c.requests) << c.error;
        EXPECT_EQ(appFiles(), std::vector<std::string>{test::kLauncherName});
    }
}

// Nothing is downloaded for a description that is not newer or not acceptable.
TEST_F(UpdateRun, DescriptionsThatStopBeforeTheDownload) {
    // Cases: a version equal to the current one, including with a trailing ".0", gives NoUpdate
    // with that version. A file name with a path part or a 63-character digest fails after the
    // version is read. A quoted size or a body that is not JSON fails before any version is kept.
    const std::string digest(64, 'a');
    struct Case {
        std::string body;
        SelfUpdateState state;
        std::string version;
    };
    const std::string file = "ZorLauncher-1.1.7";
    const auto noUpdate = SelfUpdateState::NoUpdate, failed = SelfUpdateState::Failed;
    const Case cases[] = {
        {describe("1.1.6", digest, file), noUpdate, "1.1.6"},
        {describe("1.1.6.0", digest, file), noUpdate, "1.1.6.0"},
        {describe("1.1.7", digest, "../x"), failed, "1.1.7"},
        {describe("1.1.7", digest, "sub/x"), failed, "1.1.7"},
        {describe("1.1.7", digest.substr(1), file), failed, "1.1.7"},
        {describe("1.1.7", digest, file, R"(,"size":"12")"), failed, ""},
        {"<html>not found</html>", failed, ""},
    };
    for (const Case& c : cases) {
        server.clearRecords();
        publish(c.body);
        SelfUpdate update(exe, fast());
        runUpdate(update);
        EXPECT_EQ(update.state, c.state) << c.body;
        EXPECT_EQ(update.error(), c.state == failed ? "повреждённое описание обновления" : "")
            << c.body;
        EXPECT_EQ(update.version(), c.version) << c.body;
        // Only the description was requested, whatever the outcome.
        EXPECT_EQ(targets(), std::vector<std::string>{kDescriptionTarget}) << c.body;
        EXPECT_EQ(appFiles(), std::vector<std::string>{test::kLauncherName}) << c.body;
    }
}

// The digest is checked only after the download: uppercase hex does not match, so the whole build
// is fetched (downloaded equals its size) and then refused, and the downloaded file is not kept.
TEST_F(UpdateRun, UppercaseDigestFailsAfterTheDownload) {
    std::string upper = sha256Hex(newBuild);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    publish(describe("1.1.7", upper, "ZorLauncher-1.1.7"));

    SelfUpdate update(exe, fast());
    runUpdate(update);

    EXPECT_EQ(update.state, SelfUpdateState::Failed);
    EXPECT_EQ(update.error(), "файл обновления повреждён");
    EXPECT_EQ(targets(),
              (std::vector<std::string>{kDescriptionTarget, "/cdn/launcher/ZorLauncher-1.1.7"}));
    EXPECT_EQ(update.downloaded.load(), newBuild.size());
    EXPECT_EQ(appFiles(), std::vector<std::string>{test::kLauncherName});
    EXPECT_EQ(readFile(exe), oldBuild);
}

// While failures is positive, each download request gets the dropped answer: the head and 400
// bytes, then the connection closes.
TEST_F(UpdateRun, DownloadIsTriedThreeTimes) {
    publish(describe("1.1.7", sha256Hex(newBuild), "ZorLauncher-1.1.7"));
    std::atomic<int> failures{0};
    Response dropped = withBody(200, newBuild);
    dropped.dropAfter = 400;  // the head and part of the body
    server.route("/cdn/launcher/ZorLauncher-1.1.7", [&](const Request&) {
        // Post-decrement: with failures at 2, the first two requests are dropped and the third is
        // served whole.
        return failures-- > 0 ? dropped : withBody(200, newBuild);
    });
    // What the transport says of such a download.
    failures = 1;
    std::atomic<bool> cancel{false};
    const std::string droppedText = Http(server.origin(), server.pin())
                                        .download(
                                            "/cdn/launcher/ZorLauncher-1.1.7", dir / "probe", 0,
                                            [](const std::uint64_t&) {}, cancel);
    ASSERT_FALSE(droppedText.empty());

    struct Case {
        int failures;
        SelfUpdateState state;
        std::string error;
        std::vector<std::string> files;
    };
    // Both cases make four requests: the description plus three download attempts (two dropped and
    // one whole, or three dropped). So the download is tried three times at most.
    const Case cases[] = {
        {2, SelfUpdateState::Ready, "", {test::kLauncherName, kOldExe}},
        {3, SelfUpdateState::Failed, droppedText, {test::kLauncherName}},  // no partial file left
    };
    for (const Case& c : cases) {
        // Resets between cases: the .old file a successful swap leaves is removed and the old
        // build restored.
        fs::remove(app / kOldExe);
        writeFile(exe, oldBuild);
        server.clearRecords();
        failures = c.failures;
        SelfUpdate update(exe, fast());
        runUpdate(update);
        EXPECT_EQ(update.state, c.state) << c.failures;
        EXPECT_EQ(update.error(), c.error);
        EXPECT_EQ(server.requests().size(), 4u);
        EXPECT_EQ(appFiles(), c.files);
        EXPECT_EQ(readFile(exe), c.state == SelfUpdateState::Ready ? newBuild : oldBuild);
    }
}

// With a size key, total reports the announced size; without one, total stays 0 while downloaded
// still counts every byte.
TEST_F(UpdateRun, SwapsTheNewBuildIn) {
    struct Case {
        std::string sizeKey;
        std::uint64_t total;
    };
    const Case cases[] = {{",\"size\":" + std::to_string(newBuild.size()), newBuild.size()},
                          {"", 0}};
    for (const Case& c : cases) {
        fs::remove_all(app);
        fs::create_directories(app);
        writeFile(exe, oldBuild);
        // The launcher starts as 0755, and the swapped-in build must still be runnable by
        // everyone.
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        publish(describe("1.1.7", sha256Hex(newBuild), "ZorLauncher-1.1.7", c.sizeKey));

        SelfUpdate update(exe, fast());
        runUpdate(update);
        ASSERT_EQ(update.state, SelfUpdateState::Ready) << update.error();
        EXPECT_EQ(update.version(), "1.1.7");
        EXPECT_EQ(update.total.load(), c.total);
        EXPECT_EQ(update.downloaded.load(), newBuild.size());
        EXPECT_EQ(appFiles(), (std::vector<std::string>{test::kLauncherName, kOldExe}));
        EXPECT_EQ(readFile(exe), newBuild);
        EXPECT_EQ(readFile(app / kOldExe), oldBuild);
        EXPECT_TRUE(test::runnableByEveryone(exe));
    }
}

// The launcher is closing while the new build has stopped coming: the run ends long before
// the transport would give up, removes what it had written and leaves the launcher alone.
TEST_F(UpdateRun, CancelDuringAStalledDownloadEndsAndLeavesNothing) {
    publish(describe("1.1.7", sha256Hex(newBuild), "ZorLauncher-1.1.7"));
    Response stalled = withBody(200, newBuild);
    stalled.stallAfter = 600;  // the head and the first bytes, then nothing
    server.route("/cdn/launcher/ZorLauncher-1.1.7", [&](const Request&) { return stalled; });

    SelfUpdateOptions options = fast();
    // Only the cancel can end the stall before the deadline below. Wine's WinHTTP does not
    // end a blocked read when another thread closes the request: there the read ends by the
    // receive timeout, after the cancel, and the rest is checked as everywhere.
    options.timeouts.receiveMs = test::underWine() ? 3000 : 30000;
    SelfUpdate update(exe, options);
    update.start(server.origin() + "/cdn", server.pin());
    // Polls up to 1000 times every 10 ms, about ten seconds, then checks once more.
    const auto until = [](auto done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    };
    // Waits until the download has begun and its partial file exists, so the cancel lands
    // mid-download.
    ASSERT_TRUE(until(
        [&] { return update.state == SelfUpdateState::Downloading && fs::exists(app / kNewExe); }));

    update.cancelRequested = true;
    // Off Wine the receive timeout is 30 s, so reaching Failed within about ten seconds shows the
    // cancel itself ended the stalled read.
    ASSERT_TRUE(until([&] { return update.state == SelfUpdateState::Failed; }));
    update.wait();
    EXPECT_EQ(update.error(), "отменено");
    EXPECT_EQ(targets(),
              (std::vector<std::string>{kDescriptionTarget, "/cdn/launcher/ZorLauncher-1.1.7"}));
    // The partial new file is gone and only the launcher remains.
    EXPECT_EQ(appFiles(), std::vector<std::string>{test::kLauncherName});
    EXPECT_EQ(readFile(exe), oldBuild);
}

// With a release key the description counts only with its signature: a genuine signed one
// swaps as before; an attacker's (valid, newer, naming a file whose digest matches, but not
// signed with the key) is refused before anything is downloaded or moved.
TEST_F(UpdateRun, WithAReleaseKeyOnlyASignedDescriptionIsUsed) {
    // The description's path relative to content, used to place or remove its .sig file beside it.
    const std::string descriptionFile = kDescriptionTarget.substr(std::string("/cdn/").size());
    const std::string genuine = describe("1.1.7", sha256Hex(newBuild), "ZorLauncher-1.1.7");
    const std::string attackerBuild = oldBuild + "\nnot ours\n";
    const std::string attacker = describe("9.0", sha256Hex(attackerBuild), "ZorLauncher-9.0");
    // Every failing case offers the 9.0 description, whose digest matches a build that is also
    // published. Only the signature check stands between it and a swap. No .sig gives the missing
    // text. A wrong key, or a trusted signature over other bytes (the genuine description or a
    // manifest), gives the mismatch text.
    const struct Case {
        const char* name;
        std::string description;
        std::optional<std::string> signature;  // none: no .sig file
        std::string error;
    } cases[] = {
        {"unsigned", attacker, std::nullopt, kSignatureMissingText},
        {"signed with another key", attacker, test::signWith(test::kOtherKey, attacker),
         kSignatureMismatchText},
        {"the genuine description's signature", attacker,
         test::signWith(test::kTrustedKey, genuine), kSignatureMismatchText},
        {"the manifest's signature", attacker, test::signWith(test::kTrustedKey, R"({"format":1})"),
         kSignatureMismatchText},
        {"genuine", genuine, test::signWith(test::kTrustedKey, genuine), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app);
        fs::create_directories(app);
        writeFile(exe, oldBuild);
        publish(c.description);
        writeFile(content / "launcher" / "ZorLauncher-9.0", attackerBuild);
        // Removes the previous case's .sig so the unsigned case really has none.
        fs::remove(content / (descriptionFile + ".sig"));
        if (c.signature) writeFile(content / (descriptionFile + ".sig"), *c.signature);
        server.clearRecords();

        SelfUpdate update(exe, fast());
        // Set before start, so the worker reads the key when it checks the signature.
        update.releaseKey = test::releaseKeyOf(test::kTrustedKey);
        runUpdate(update);
        if (c.error.empty()) {
            ASSERT_EQ(update.state, SelfUpdateState::Ready) << update.error();
            EXPECT_EQ(readFile(exe), newBuild);
            continue;
        }
        EXPECT_EQ(update.state, SelfUpdateState::Failed);
        EXPECT_EQ(update.error(), c.error);
        // Nothing of it was read: no version, no download, no file beside the launcher.
        EXPECT_EQ(update.version(), "");
        // Only the description and its signature were requested; the 9.0 build was never fetched.
        EXPECT_EQ(targets(),
                  (std::vector<std::string>{kDescriptionTarget, kDescriptionTarget + ".sig"}));
        EXPECT_EQ(appFiles(), std::vector<std::string>{test::kLauncherName});
        EXPECT_EQ(readFile(exe), oldBuild);
    }
}

}  // namespace
}  // namespace zor
