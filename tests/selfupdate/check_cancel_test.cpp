// A launcher that closes while its self-update is still asking for the description: the
// worker ends on the cancel, wherever it waits, without waiting out a timeout or a pause.
#include "selfupdate/selfupdate.h"

#include "loopback_server.h"
#include "selfupdate/launcher_files.h"
#include "support/temp_dir.h"
#include "support/wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zor {
namespace {

using namespace std::chrono_literals;
using loopback::Response;

TEST(SelfUpdateCancel, EndsTheDescriptionFetchWhereverItWaits) {
    Response stalled;
    stalled.stallAfter = 0;  // the request is read, no answer comes
    Response refused;
    refused.status = 500;
    struct Case {
        const char* name;
        Response answer;
        bool signedDescription;
    };
    const Case cases[] = {
        {"no answer to the description", stalled, false},
        {"in the pause after a refused description", refused, false},
        {"no answer to the signature", stalled, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        loopback::Server server;
        const std::string description = std::string("/cdn") + launcherFiles().description;
        if (c.signedDescription) {
            Response published;
            published.body = R"({"version":"9.0","sha256":"","file":"x"})";
            server.route(description, [published](const loopback::Request&) { return published; });
            server.route(description + ".sig", [&c](const loopback::Request&) { return c.answer; });
        } else {
            server.route(description, [&c](const loopback::Request&) { return c.answer; });
        }
        SelfUpdateOptions options;
        options.descriptionPause = 10min;
        // Wine's WinHTTP does not end a waiting call when another thread closes its request:
        // there only the receive timeout ends the wait, and the cancel still gives the outcome.
        options.timeouts.receiveMs = test::underWine() ? 3000 : 60000;
        SelfUpdate update(dir / "ZorLauncher", options);
        // Any key: the signature is asked for before the key is read.
        if (c.signedDescription) update.releaseKey = "a2V5";
        update.start(server.origin() + "/cdn", server.pin());

        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const std::size_t asked = c.signedDescription ? 2 : 1;
        while (server.requests().size() < asked && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(server.requests().size(), asked);
        update.cancelRequested = true;
        auto ended = std::async(std::launch::async, [&] { update.wait(); });
        ASSERT_EQ(ended.wait_until(deadline), std::future_status::ready);
        EXPECT_EQ(update.state, SelfUpdateState::Failed);
        EXPECT_EQ(update.error(), "отменено");
        EXPECT_EQ(server.requests().size(), asked);
    }
}

}  // namespace
}  // namespace zor
